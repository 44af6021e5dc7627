// Text channels: records in and out of memory and files, line ends, closed channels.
#include <gtest/gtest.h>

#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

#include <cerrno>

#include "kelvor2003/console_channels.h"
#include "text/channels.h"
#include "text/diagnostics.h"
#include "text/textfmt.h"

using namespace kelvor::detail;

namespace {

std::vector<std::string> records_of(InChannel& ch) {
  std::vector<std::string> out;
  std::string line = "junk";
  while (read_record(ch, line)) out.push_back(line);
  EXPECT_EQ(line, "");             // cleared at the end of input
  EXPECT_FALSE(read_record(ch, line));  // and it stays at the end
  return out;
}

using Records = std::vector<std::string>;

struct RecordCase {
  std::string text;
  Records want;
};

const std::vector<RecordCase>& record_cases() {
  static const std::vector<RecordCase> cases = {
      {"a\nb\r\nc", {"a", "b", "c"}},  // last line without a newline still counts
      {"", {}},
      {"\n", {""}},
      {"\n\n", {"", ""}},
      {"\r\n", {""}},
      {"\r", {""}},
      {"a\r\r\n", {"a\r"}},             // only one carriage return belongs to the line end
      {"a\rb\n", {"a\rb"}},             // one inside the line stays
      {"x\n", {"x"}},
      {std::string("n\0l\n", 4), {std::string("n\0l", 3)}},
      {std::string(100000, 'z') + "\r\nend", {std::string(100000, 'z'), "end"}},
  };
  return cases;
}

class TempDir : public ::testing::Test {
 protected:
  std::string dir;
  void SetUp() override {
    std::string tmpl = ::testing::TempDir() + "kelvor_channels_XXXXXX";
    ASSERT_NE(mkdtemp(&tmpl[0]), nullptr);
    dir = tmpl + "/";
  }
  void TearDown() override {
    std::string cmd = "rm -rf '" + dir + "'";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
  }
  void write_bytes(const std::string& path, const std::string& bytes) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  }
  std::string read_bytes(const std::string& path) {
    std::string s;
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return "<missing>";
    int c;
    while ((c = std::getc(f)) != EOF) s.push_back(static_cast<char>(c));
    std::fclose(f);
    return s;
  }
};

TEST(Channels, RecordsFromMemory) {
  for (const RecordCase& c : record_cases()) {
    InChannel ch;
    ch.memory = &c.text;
    EXPECT_EQ(records_of(ch), c.want) << c.text.substr(0, 20);
  }
}

TEST_F(TempDir, RecordsFromFilesMatchMemory) {
  int k = 0;
  for (const RecordCase& c : record_cases()) {
    std::string path = dir + "in" + std::to_string(k++) + ".txt";
    write_bytes(path, c.text);
    InChannel ch;
    ASSERT_TRUE(open_in(ch, path));
    EXPECT_EQ(ch.name, path);
    EXPECT_EQ(records_of(ch), c.want) << c.text.substr(0, 20);
    close_in(ch);
    EXPECT_EQ(ch.file, nullptr);
  }
}

TEST_F(TempDir, MissingInputReadsAsEndOfInput) {
  InChannel ch;
  EXPECT_FALSE(open_in(ch, dir + "absent.dat"));
  std::string line;
  EXPECT_FALSE(read_record(ch, line));

  std::string text = "1\n";
  ch.memory = &text;  // a file opened later replaces the memory source
  write_bytes(dir + "real.dat", "2\n");
  ASSERT_TRUE(open_in(ch, dir + "real.dat"));
  ASSERT_TRUE(read_record(ch, line));
  EXPECT_EQ(line, "2");
  close_in(ch);
}

TEST_F(TempDir, OutputFilesAreCreatedReplacedAndFlushed) {
  std::string path = dir + "full.out";
  write_bytes(path, "old contents that must go\n");
  OutChannel ch;
  ASSERT_TRUE(open_out(ch, path));
  EXPECT_EQ(ch.name, path);
  emit_record(ch, "l1");
  emit_record(ch, "");
  write_laid(ch, R"("  x",I3)", {int32_t{5}});
  std::fflush(ch.file);
  EXPECT_EQ(read_bytes(path), "l1\n\n  x  5\n");
  close_out(ch);
  EXPECT_EQ(ch.file, nullptr);
  emit_record(ch, "after close");  // ignored
  EXPECT_EQ(read_bytes(path), "l1\n\n  x  5\n");

  // a report channel is flushed with the others
  OutChannel saved = std::move(g_summary);
  ASSERT_TRUE(open_out(g_summary, dir + "summary.out"));
  emit_record(g_summary, "line");
  flush_all_channels();
  EXPECT_EQ(read_bytes(dir + "summary.out"), "line\n");
  close_out(g_summary);
  g_summary = std::move(saved);
}

TEST_F(TempDir, UnopenableOutputIsAClosedChannel) {
  OutChannel ch;
  EXPECT_FALSE(open_out(ch, dir + "no/such/folder/out.txt"));
  EXPECT_EQ(ch.name, dir + "no/such/folder/out.txt");
  emit_record(ch, "nothing");  // does not crash
  write_free(ch, {"nothing"});
  close_out(ch);
}

TEST(Channels, MemoryOutputAppendsRecords) {
  std::string text = "kept\n";
  OutChannel ch;
  ch.memory = &text;
  emit_record(ch, "a");
  emit_record(ch, "");
  emit_record(ch, std::string("b\0c", 3));
  EXPECT_EQ(text, std::string("kept\na\n\nb\0c\n", 12));
}

// A file whose reads hand out at most `chunk` bytes each and fail with EIO
// on the `fail_at`-th read only, as a flaky disk or network share does.
struct FlakySource {
  std::string text;
  std::size_t chunk;
  int fail_at;
  std::size_t pos = 0;
  int reads = 0;
};

ssize_t flaky_read(void* cookie, char* buf, std::size_t size) {
  FlakySource& s = *static_cast<FlakySource*>(cookie);
  if (++s.reads == s.fail_at) {
    errno = EIO;
    return -1;
  }
  std::size_t n = std::min({size, s.chunk, s.text.size() - s.pos});
  s.text.copy(buf, n, s.pos);
  s.pos += n;
  return static_cast<ssize_t>(n);
}

std::FILE* open_flaky(FlakySource& s) {
  cookie_io_functions_t io{};
  io.read = flaky_read;
  return fopencookie(&s, "r", io);
}

TEST(Channels, AReadThatFailsMidRecordEndsTheInputWithoutSplittingIt) {
  // Records of 9 characters and their newlines, read 4 bytes at a time: the
  // failures land at the start, inside and at the end of a record.
  std::string text;
  for (int k = 0; k < 6; ++k) text += "record " + std::to_string(k) + "a\n";
  for (int fail_at = 1; fail_at <= 12; ++fail_at) {
    FlakySource src{text, 4, fail_at};
    InChannel ch;
    ch.file = open_flaky(src);
    ch.name = "flaky.txt";
    std::vector<std::string> got;
    std::string line;
    while (read_record(ch, line)) got.push_back(line);
    EXPECT_TRUE(ch.read_failed) << fail_at;
    // Only whole records came out, and nothing after the failure, although
    // the source would read again.
    const std::size_t whole = static_cast<std::size_t>(fail_at - 1) * 4 / 10;
    ASSERT_EQ(got.size(), whole) << fail_at;
    for (std::size_t k = 0; k < got.size(); ++k) EXPECT_EQ(got[k], "record " + std::to_string(k) + "a");
    EXPECT_FALSE(read_record(ch, line));
    EXPECT_EQ(src.reads, fail_at) << "read on after the failure";

    // A read of the items then stops with a read error naming the line.
    float v = 0.0f;
    try {
      read_free(ch, {Target(v)}, "the value", RECOVER_END);
      ADD_FAILURE() << "no stop at " << fail_at;
    } catch (const StopError& e) {
      EXPECT_EQ(e.info.status, EXIT_READ_ERROR);
      EXPECT_EQ(e.info.message, "Could not read the value from 'flaky.txt': read error at line " +
                                    std::to_string(whole + 1));
    }
    std::fclose(ch.file);
  }
}

TEST(Channels, ARecordOverTheCapIsAFaultNotAnAllocation) {
  const std::string longest(MAX_RECORD_CHARS, 'x');
  const std::string text = "first\n" + longest + "\n" + longest + "y\nnever\n";
  for (bool from_file : {false, true}) {
    FlakySource src{text, 1 << 16, 0};
    InChannel ch;
    if (from_file)
      ch.file = open_flaky(src);
    else
      ch.memory = &text;
    ch.name = "big.txt";
    std::string line;
    ASSERT_TRUE(read_record(ch, line));
    ASSERT_TRUE(read_record(ch, line)) << "a record of the cap itself is a record";
    EXPECT_EQ(line.size(), MAX_RECORD_CHARS);
    EXPECT_FALSE(read_record(ch, line));
    EXPECT_TRUE(ch.line_too_long);
    EXPECT_FALSE(read_record(ch, line)) << "the channel stays failed";
    int32_t count = 0;
    try {
      read_laid(ch, "I5", {Target(count)}, "the count", RECOVER_END);
      ADD_FAILURE() << "no stop";
    } catch (const StopError& e) {
      EXPECT_EQ(e.info.status, EXIT_READ_ERROR);
      EXPECT_EQ(e.info.message, "Could not read the count from 'big.txt': line 3 is longer than 1048576 characters");
    }
    if (ch.file) std::fclose(ch.file);
  }
}

}  // namespace
