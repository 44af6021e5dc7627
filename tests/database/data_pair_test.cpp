// The data pair under imports: a reader never loads a station file of one
// import beside the matrix of another, whether the import runs beside it or
// is killed at any point (the next reader finishes or undoes it), and a
// journal someone else planted is not obeyed.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "database/data_pair.h"
#include "database/station_data.h"
#include "support/run_command.h"
#include "text/diagnostics.h"

using namespace kelvor::detail;

namespace {

namespace fs = std::filesystem;
using namespace testing_support;

struct Pair {
  std::string stations, matrix;
};

// The bundled pair, and the pair of its first 600 stations (the matrix's
// rows 1..600): two pairs whose halves mixed are a matrix with rows beyond
// the stations, or stations without their rows.
const Pair& bundled() {
  static const Pair p{slurp_file(fs::path(KELVOR_SOURCE_DIR) / "data/mv664.dat"),
                      slurp_file(fs::path(KELVOR_SOURCE_DIR) / "data/rec664.txt")};
  return p;
}
const Pair& smaller() {
  static const Pair p = [] {
    const Pair& b = bundled();
    Pair s;
    std::size_t at = 0;
    for (int line = 0; line <= 600; ++line) at = b.stations.find('\n', at) + 1;
    s.stations = b.stations.substr(0, at);
    std::size_t records = 0;
    for (int i = 1; i <= 600; ++i) records += static_cast<std::size_t>((i + 19) / 20);
    at = 0;
    for (std::size_t r = 0; r < records; ++r) at = b.matrix.find('\n', at) + 1;
    s.matrix = b.matrix.substr(0, at);
    return s;
  }();
  return p;
}

void put_pair(const fs::path& dir, const Pair& p) {
  spit_file(dir / "mv664.dat", p.stations);
  spit_file(dir / "rec664.txt", p.matrix);
}

std::vector<std::string> hidden(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().filename().string()[0] == '.') out.push_back(e.path().filename().string());
  return out;
}

// Which pair a loaded database is, bit for bit: 0 (bundled), 1 (smaller) or -1.
int which(const StationData& d) {
  static std::shared_ptr<const StationData> ref[2];
  if (!ref[0]) {
    ScratchDir a, b;
    put_pair(a.path, bundled());
    put_pair(b.path, smaller());
    int32_t n = 0;
    ref[0] = load_station_files(a.path.string(), Units::english, n);
    ref[1] = load_station_files(b.path.string(), Units::english, n);
  }
  for (int k = 0; k < 2; ++k) {
    const StationData& r = *ref[k];
    if (r.n_read != d.n_read || d.extra_matrix_rows) continue;
    bool same = std::memcmp(r.char_sd, d.char_sd, sizeof r.char_sd) == 0;
    for (int row = 1; same && row <= r.n_read; ++row) {
      for (int c = 1; c <= N_COLUMNS; ++c) same = same && r.value(row, c) == d.value(row, c);
      for (int s = 1; s <= row; ++s) same = same && r.concurrent(row, s) == d.concurrent(row, s);
    }
    if (same) return k;
  }
  return -1;
}

// Imports killed (SIGKILL, which nothing can hold) at times spread over an
// import's length: after each, the next reader loads one whole pair and
// leaves the folder holding exactly that pair and no journal.
TEST(DataPair, AnImportKilledAnywhereIsFinishedOrUndoneByTheNextReader) {
  ScratchDir dir;
  put_pair(dir.path, bundled());
  const auto t0 = std::chrono::steady_clock::now();
  replace_data_pair(dir.path.string(), smaller().stations, smaller().matrix);
  replace_data_pair(dir.path.string(), bundled().stations, bundled().matrix);
  const auto one = (std::chrono::steady_clock::now() - t0) / 2;
  std::mt19937 rng(28);
  const Pair* pairs[2] = {&bundled(), &smaller()};
  int holds = 0;  // the pair the folder holds
  int left_journal = 0, finished = 0, undone = 0;
  // At least 60 rounds, and more (bounded) until the kills have landed in
  // each part of an import often enough: on a loaded machine an import's
  // length varies too much for a fixed count to be sure of that.
  for (int round = 0; round < 60 || (round < 600 && (left_journal < 5 || finished < 5 || undone < 5)); ++round) {
    const Pair& to = *pairs[1 - holds];
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      try {
        replace_data_pair(dir.path.string(), to.stations, to.matrix);
      } catch (...) {
        ::_exit(3);
      }
      ::_exit(0);
    }
    const auto delay = std::uniform_int_distribution<long long>(0, one.count() * 5 / 4)(rng);
    std::this_thread::sleep_for(std::chrono::steady_clock::duration(delay));
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    left_journal += pair_journal_present(dir.path.string()) ? 1 : 0;

    int32_t n = 0;
    const auto d = load_station_files(dir.path.string(), Units::english, n);
    const int got = which(*d);
    ASSERT_NE(got, -1) << "round " << round << ": a mixed pair was loaded";
    const Pair& held = *pairs[got];
    ASSERT_TRUE(slurp_file(dir.path / "mv664.dat") == held.stations && slurp_file(dir.path / "rec664.txt") == held.matrix)
        << "round " << round << ": the folder is not the pair that was read";
    ASSERT_EQ(hidden(dir.path), std::vector<std::string>{}) << "round " << round;
    (got == holds ? undone : finished) += 1;
    holds = got;
  }
  // The kills landed inside the journal's life, both before and after the
  // renames, often enough for the above to mean something.
  EXPECT_GE(left_journal, 5);
  EXPECT_GE(finished, 5);
  EXPECT_GE(undone, 5);
}

// A reader in a loop beside imports that keep replacing the pair loads one
// whole pair every time, never a mix.
TEST(DataPair, AReaderBesideImportsNeverLoadsAMixedPair) {
  ScratchDir dir;
  put_pair(dir.path, bundled());
  int32_t n0 = 0;
  ASSERT_EQ(which(*load_station_files(dir.path.string(), Units::english, n0)), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    for (int k = 0; k < 5000; ++k) {
      const Pair& p = k % 2 ? bundled() : smaller();
      try {
        replace_data_pair(dir.path.string(), p.stations, p.matrix);
      } catch (...) {
        ::_exit(3);
      }
    }
    ::_exit(0);
  }
  int seen[2] = {0, 0}, reads = 0;
  // Until each pair was read a few times (bounded: the imports go on).
  for (; reads < 600 && (reads < 40 || seen[0] < 5 || seen[1] < 5); ++reads) {
    int32_t n = 0;
    std::shared_ptr<const StationData> d;
    try {
      d = load_station_files(dir.path.string(), Units::english, n);
    } catch (const StopError& e) {
      // Imports back to back can outrun a slow reader's bounded retries
      // (a sanitizer build): it then stops saying so, which is no mix.
      if (e.info.message.find("kept changing while they were read") == std::string::npos)
        ADD_FAILURE() << "read " << reads << ": " << e.info.message;
      continue;
    }
    const int got = which(*d);
    ASSERT_NE(got, -1) << "read " << reads << " loaded a mixed pair";
    ++seen[got];
  }
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_GE(seen[0], 5);
  EXPECT_GE(seen[1], 5);
}

// Half a reader's wait for a live import: a run that waited takes at least
// the whole wait, one that did not is far below this even on a loaded machine.
constexpr std::chrono::milliseconds NOT_WAITED{PAIR_WAIT_MS / 2};

// A journal that neither the folder's owner nor the reader wrote (another
// user's, in a folder anyone may write) is not obeyed: not waited on, not
// acted on, and said.
TEST(DataPair, AJournalOfAnotherUserIsNotObeyed) {
  ScratchDir dir;
  fs::permissions(dir.path, fs::perms(01777));
  put_pair(dir.path, bundled());
  const CommandRun planted =
      run_in(dir.path, "setpriv --reuid=65534 --regid=65534 --clear-groups sh -c "
                       "'printf \"kelvor-import 1\\nmv664.dat 1 0 - -\\nrec664.txt 1 0 - -\\n\" > .kelvor-import'");
  ASSERT_EQ(planted.status, 0) << planted.err;
  std::vector<std::string> warnings;
  const auto t0 = std::chrono::steady_clock::now();
  settle_data_pair(dir.path.string(), warnings);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, NOT_WAITED) << "not waited on";
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].find("belongs to neither the folder's owner nor this user"), std::string::npos) << warnings[0];
  EXPECT_TRUE(fs::exists(dir.path / ".kelvor-import"));
  int32_t n = 0;
  EXPECT_EQ(which(*load_station_files(dir.path.string(), Units::english, n)), 0);
}

// Whatever else sits at the journal's name is not obeyed and not waited on:
// a FIFO, a link, text that is no journal, a huge file.
TEST(DataPair, WhatIsNoJournalIsNotObeyed) {
  struct Case {
    const char* what;
    std::string plant;  // shell, in the data folder
    const char* says;
  };
  const Case cases[] = {
      {"a FIFO", "mkfifo .kelvor-import", "not a regular file"},
      {"a link", "echo x > target && ln -s target .kelvor-import", "not a regular file"},
      {"text that is no journal", "printf 'kelvor-import 1\\nmv664.dat 12\\n' > .kelvor-import", "not a journal"},
      {"a huge sparse file", "truncate -s 2G .kelvor-import", "not a journal"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    put_pair(dir.path, bundled());
    ASSERT_EQ(run_in(dir.path, c.plant).status, 0);
    std::vector<std::string> warnings;
    const auto t0 = std::chrono::steady_clock::now();
    int32_t n = 0;
    std::shared_ptr<const StationData> d;
    EXPECT_NO_THROW(d = load_station_files(dir.path.string(), Units::english, n));
    EXPECT_LT(std::chrono::steady_clock::now() - t0, NOT_WAITED) << "not waited on";
    ASSERT_TRUE(d);
    EXPECT_EQ(which(*d), 0);
    ASSERT_EQ(d->warnings.size(), 1u);
    EXPECT_NE(d->warnings[0].find(c.says), std::string::npos) << d->warnings[0];
  }
}

}  // namespace
