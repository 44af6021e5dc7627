// The text module's shortcuts must read and write exactly what the general
// path does: short decimals and whole-number fields bitwise as strtof reads
// them, layouts parsed once and found again by their text (not their address),
// and data files read in blocks record for record as a character at a time.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "text/channels.h"
#include "text/textfmt.h"

using namespace kelvor::detail;

namespace {

// Deterministic pseudo-random numbers.
struct Lcg {
  uint64_t s;
  uint32_t next() {
    s = s * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<uint32_t>(s >> 33);
  }
};

float strtof_of(const std::string& s) { return std::strtof(s.c_str(), nullptr); }

bool same_bits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

float read_one_free(const std::string& text) {
  std::string content = text + "\n";
  InChannel ch;
  ch.memory = &content;
  float v = 12345.0f;
  read_free(ch, {v}, "a real");
  return v;
}

float read_one_laid(const std::string& layout, const std::string& field) {
  std::string content = field + "\n";
  InChannel ch;
  ch.memory = &content;
  float v = 12345.0f;
  read_laid(ch, layout, {v}, "a field");
  return v;
}

// shortest_real's digits by the general search: the fewest %g digits that
// read back to v, without an exponent between 1e-4 and 1e7.
std::string shortest_by_search(float v) {
  char buf[48];
  const bool plain = std::fabs(v) >= 1e-4f && std::fabs(v) < 1e7f;
  for (int p = 1; p <= 9; ++p) {
    std::snprintf(buf, sizeof buf, "%.*g", p, static_cast<double>(v));
    if (std::strtof(buf, nullptr) == v && (!plain || !std::strchr(buf, 'e'))) break;
  }
  return buf;
}

TEST(TextFastPaths, ShortestRealWritesTheSearchsDigits) {
  std::vector<float> v = {1e-4f, -1e-4f, 9.99999975e-5f, 1e7f, 9999999.0f, 9999999.5f, 1e6f, 1200000.0f, 100.0f,
                          0.5f, 99999.99f, 9.9999999f, 43.2083321f, -101.083336f, 125.5f, 0.1f, 1.0f / 3.0f,
                          0.0f, -0.0f, 3.4028235e38f, 1.17549435e-38f};
  Lcg g{31};
  for (int k = 0; k < 20000; ++k) {
    uint32_t b = g.next();
    float f;
    std::memcpy(&f, &b, sizeof f);
    if (std::isfinite(f)) v.push_back(f);
    // As many where positions and areas lie, and across every binade of the
    // range without an exponent (2^-13 to 2^23).
    v.push_back(static_cast<float>(g.next()) / 4294967296.0f * 2e4f - 1e4f);
    const uint32_t e = (g.next() % 37u + 114u) << 23 | (g.next() & 0x7fffffu);
    std::memcpy(&f, &e, sizeof f);
    v.push_back(f);
  }
  for (float f : v) ASSERT_EQ(shortest_real(f), shortest_by_search(f)) << shortest_by_search(f);
}

TEST(TextFastPaths, FreeFormDecimalsReadAsStrtof) {
  // Edges of the shortcut: the largest exact mantissa and one past it, ten
  // decimals and eleven, minus zero, a bare point on either side.
  const char* edges[] = {"-0",         "-0.0",        "+0",          "16777216",   "16777217",
                         "1677721.6",  "0.0000000001", "1.0000000001", "0.00000000001", "123456789",
                         ".5",         "5.",          "+7",          "-1.49968",   "99999.99",
                         "0.100000001", "3.4028235",  "1.17549435", "0000000000012.5"};
  for (const char* e : edges) EXPECT_TRUE(same_bits(read_one_free(e), strtof_of(e))) << e;

  Lcg g{2024};
  for (int it = 0; it < 200000; ++it) {
    std::string t;
    uint32_t sign = g.next() % 3;
    if (sign == 1) t += '-';
    if (sign == 2) t += '+';
    int digits = 1 + static_cast<int>(g.next() % 12);
    int point = static_cast<int>(g.next() % static_cast<uint32_t>(digits + 2));
    for (int k = 0; k < digits; ++k) {
      if (k == point) t += '.';
      t += static_cast<char>('0' + g.next() % 10);
    }
    if (point == digits) t += '.';
    ASSERT_TRUE(same_bits(read_one_free(t), strtof_of(t))) << t;
  }
}

TEST(TextFastPaths, WholeNumberFieldsReadAsStrtof) {
  struct Row {
    const char* layout;
    const char* field;
    const char* as_number;  // what strtof is given
  };
  const Row rows[] = {
      {"F4.0", "  14", "14"},     {"F4.0", "   0", "0"},     {"F4.0", "  -0", "-0"},
      {"F4.0", " - 5", "-5"},     {"F4.0", "+  7", "+7"},    {"F4.0", "1 2 ", "12"},
      {"F4.0", "    ", "0"},      {"F4.0", "", "0"},         {"F8.0", "-1234567", "-1234567"},
      {"F9.0", "123456789", "123456789"},  // past the 7-digit shortcut
      {"F4.0", " 3,9", "3"},      // the field ends at the comma
      {"F5.2", " 1234", "12.34"},  // implied decimals take the general path
      {"F4.0", "12.5", "12.5"},
  };
  for (const Row& r : rows)
    EXPECT_TRUE(same_bits(read_one_laid(r.layout, r.field), strtof_of(r.as_number)))
        << r.layout << " '" << r.field << "'";
  // Integers from Iw fields.
  std::string content = "  -0  17-123\n";
  InChannel ch;
  ch.memory = &content;
  int32_t a = 9, b = 9, c = 9;
  read_laid(ch, "3I4", {a, b, c}, "integers");
  EXPECT_EQ(a, 0);
  EXPECT_EQ(b, 17);
  EXPECT_EQ(c, -123);
}

TEST(TextFastPaths, LayoutsAreKnownByTheirTextNotTheirAddress) {
  // One buffer holding different layouts in turn, and more distinct layouts
  // than any cache keeps: each write follows the layout it is given.
  char buf[32];
  for (int w = 1; w <= 700; ++w) {
    std::snprintf(buf, sizeof buf, "I%d", w % 9 + 1);
    std::string want = std::string(static_cast<std::size_t>(w % 9), ' ') + "7\n";
    ASSERT_EQ(render_laid(buf, {int32_t{7}}), want) << buf;
    std::snprintf(buf, sizeof buf, "%dX,I2", w);
    ASSERT_EQ(render_laid(buf, {int32_t{42}}), std::string(static_cast<std::size_t>(w), ' ') + "42\n") << buf;
  }
}

TEST(TextFastPaths, DataFilesReadInBlocksRecordForRecord) {
  // Records shorter and longer than a read block, a NUL and a carriage
  // return inside a record, Windows line ends, an empty record and a last
  // record without a newline.
  std::vector<std::string> records = {"first",
                                      std::string(70000, 'a') + "end",
                                      std::string("nul\0inside", 10),
                                      "cr\rinside",
                                      "",
                                      std::string(200000, 'b'),
                                      "windows"};
  std::string file_text;
  for (std::size_t k = 0; k < records.size(); ++k)
    file_text += records[k] + (records[k] == "windows" ? "\r\n" : "\n");
  file_text += "last without newline";
  records.push_back("last without newline");

  char path[] = "/tmp/kelvor_blocks_XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  std::FILE* f = fdopen(fd, "wb");
  std::fwrite(file_text.data(), 1, file_text.size(), f);
  std::fclose(f);

  InChannel ch;
  ASSERT_TRUE(open_in(ch, path));
  std::string line;
  for (const std::string& want : records) {
    ASSERT_TRUE(read_record(ch, line));
    EXPECT_EQ(line, want) << want.substr(0, 20);
  }
  EXPECT_FALSE(read_record(ch, line));
  EXPECT_FALSE(read_record(ch, line));
  close_in(ch);
  // Opened again, the channel starts from the beginning, nothing left over.
  ASSERT_TRUE(open_in(ch, path));
  ASSERT_TRUE(read_record(ch, line));
  EXPECT_EQ(line, "first");
  close_in(ch);
  std::remove(path);
}

TEST(TextFastPaths, NamesHoldingANulOpenNothing) {
  OutChannel out;
  EXPECT_FALSE(open_out(out, std::string("abc\0def", 7)));
  InChannel in;
  EXPECT_FALSE(open_in(in, std::string("abc\0def", 7)));
}

}  // namespace
