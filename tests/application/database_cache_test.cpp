// The database image cache: a second load reads the image and gives the
// database the first gave; an image is never trusted once a text file
// changes (even with its size and modification time put back), a damaged
// image is ignored and written anew, files changed within the settle window
// get none, and nothing is ever written into the data folder. The command
// line loads through it.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <fcntl.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <string>

#include "application/database_cache.h"
#include "database/station_image.h"
#include "support/run_command.h"

using namespace kelvor::detail;

namespace {

namespace fs = std::filesystem;
using namespace testing_support;
using kelvor::app::load_database_cached;

const fs::path DATA = fs::path(KELVOR_SOURCE_DIR) / "data";

// Every value a database holds, compared exactly.
void expect_same(const kelvor::Database& a, const kelvor::Database& b) {
  ASSERT_EQ(a.size(), b.size());
  ASSERT_EQ(a.units(), b.units());
  EXPECT_EQ(a.spreads(), b.spreads());
  for (int r = 1; r <= a.size(); ++r) {
    ASSERT_EQ(a.station_number(r), b.station_number(r));
    for (int col = 1; col <= N_COLUMNS; ++col) ASSERT_EQ(a.value(r, col), b.value(r, col)) << r << "," << col;
    for (int s = 1; s <= r; ++s) ASSERT_EQ(a.concurrent_years(r, s), b.concurrent_years(r, s)) << r << "," << s;
  }
}

bool differs(const kelvor::Database& a, const kelvor::Database& b) {
  if (a.size() != b.size()) return true;
  for (int r = 1; r <= a.size(); ++r)
    for (int col = 1; col <= N_COLUMNS; ++col)
      if (a.value(r, col) != b.value(r, col)) return true;
  return false;
}

// Fresh copies of the bundled files, and a cache folder of the test's own.
// Loads here use no settle window: the copies were just made.
class DatabaseCache : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* d : {"shared", "changed"}) {
      fs::create_directories(root.path / d);
      for (const char* f : {"mv664.dat", "rec664.txt"}) fs::copy_file(DATA / f, root.path / d / f);
    }
    ::setenv("XDG_CACHE_HOME", cache_dir.path.c_str(), 1);
  }
  ScratchDir root, cache_dir;
  fs::path cache() const { return cache_dir.path / "kelvor"; }
  std::string folder(const char* name) const { return (root.path / name).string(); }
  static kelvor::Database load(const std::string& dir, bool use_cache = true,
                               std::chrono::nanoseconds settle = std::chrono::nanoseconds(0)) {
    kelvor::LoadOutcome lo = load_database_cached(dir, Units::english, use_cache, settle);
    if (lo.error) ADD_FAILURE() << lo.error->message;
    return *lo.database;
  }
  std::vector<fs::path> images() const {
    std::vector<fs::path> out;
    if (fs::exists(cache()))
      for (const auto& e : fs::directory_iterator(cache())) out.push_back(e.path());
    return out;
  }
};

TEST_F(DatabaseCache, ASecondLoadReadsTheImageAndGivesTheSameDatabase) {
  const kelvor::Database plain = load(folder("shared"), false);
  EXPECT_TRUE(images().empty()) << "a load without the cache writes no image";
  const kelvor::Database first = load(folder("shared"));
  ASSERT_EQ(images().size(), 1u);
  const fs::path image = images()[0];
  const auto written = fs::last_write_time(image);
  const kelvor::Database second = load(folder("shared"));
  EXPECT_EQ(fs::last_write_time(image), written) << "the second load read the image, it did not write one";
  expect_same(first, plain);
  expect_same(second, plain);
  // The data folder holds the two files it held, nothing more.
  std::size_t files = 0;
  for (const auto& e : fs::directory_iterator(root.path / "shared")) files += e.is_regular_file() ? 1 : 0;
  EXPECT_EQ(files, 2u);
}

TEST_F(DatabaseCache, FilesChangedWithinTheSettleWindowGetNoImage) {
  load(folder("shared"), true, std::chrono::hours(1));
  EXPECT_TRUE(images().empty()) << "files changed within the window";
  load(folder("shared"), true, kelvor::app::CACHE_SETTLE_WINDOW);
  EXPECT_TRUE(images().empty()) << "the default window: the copies are younger than it";
  load(folder("shared"));
  EXPECT_EQ(images().size(), 1u) << "the same files with no window";
}

TEST_F(DatabaseCache, ChangedFilesAreParsedAgainEvenWithTheirSizeAndTimePutBack) {
  const kelvor::Database original = load(folder("changed"));
  ASSERT_EQ(images().size(), 1u);
  // Every station's log Q2 (its 14th value) changed in its last digit, the
  // file's size and modification time as they were.
  const fs::path table = root.path / "changed" / "mv664.dat";
  struct stat before {};
  ASSERT_EQ(::stat(table.c_str(), &before), 0);
  std::string text = slurp_file(table);
  std::size_t line = text.find('\n') + 1;  // after the header
  while (line < text.size()) {
    std::size_t p = line;
    for (int token = 0; token < 14; ++token) {
      while (text[p] == ' ') ++p;
      while (text[p] != ' ' && text[p] != '\n') ++p;
    }
    char& last = text[p - 1];
    last = last == '9' ? '8' : static_cast<char>(last + 1);
    line = text.find('\n', p) + 1;
    if (line == 0) break;
  }
  spit_file(table, text);
  const struct timespec times[2] = {before.st_atim, before.st_mtim};  // to the nanosecond
  ASSERT_EQ(::utimensat(AT_FDCWD, table.c_str(), times, 0), 0);
  struct stat after {};
  ASSERT_EQ(::stat(table.c_str(), &after), 0);
  ASSERT_EQ(after.st_size, before.st_size);
  ASSERT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
  ASSERT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  const kelvor::Database cached = load(folder("changed"));
  const kelvor::Database plain = load(folder("changed"), false);
  expect_same(cached, plain);
  // The data did change, so the comparison above means something.
  EXPECT_TRUE(differs(plain, original));
}

TEST_F(DatabaseCache, ADamagedImageIsIgnoredAndWrittenAnew) {
  const kelvor::Database plain = load(folder("shared"), false);
  load(folder("shared"));
  ASSERT_EQ(images().size(), 1u);
  const fs::path image = images()[0];
  const std::string good = slurp_file(image);
  for (const std::string& bad : {good.substr(0, good.size() / 2), std::string("not an image"),
                                 good.substr(0, 5000) + "x" + good.substr(5001)}) {
    spit_file(image, bad);
    expect_same(load(folder("shared")), plain);
    EXPECT_EQ(slurp_file(image), good) << "the image is written anew";
  }
}

// The command line loads through the cache: on the bundled data (settled
// long ago) a second run reads the image the first wrote and prints what a
// run without the cache prints, and the data folder gains nothing.
TEST(CommandLineCache, ASecondRunReadsTheImage) {
  ScratchDir cache_dir, work;
  auto estimate = [&](const std::string& extra) {
    return run_in(work.path, "env XDG_CACHE_HOME='" + cache_dir.path.string() + "' '" KELVOR_CLI
                             "' estimate --id T --lat 43:12:30 --lon -101:05:00 --area 125.5 --shape 2.75 "
                             "--slope 12.5 --stations 40 --criterion 2 --format csv --data '" + DATA.string() +
                             "' " + extra);
  };
  std::set<fs::path> data_files;
  for (const auto& e : fs::directory_iterator(DATA)) data_files.insert(e.path());
  const CommandRun plain = estimate("--no-cache");
  ASSERT_EQ(plain.status, 0) << plain.err;
  EXPECT_FALSE(fs::exists(cache_dir.path / "kelvor") && !fs::is_empty(cache_dir.path / "kelvor"));
  const CommandRun first = estimate("");
  std::vector<fs::path> images;
  for (const auto& e : fs::directory_iterator(cache_dir.path / "kelvor")) images.push_back(e.path());
  ASSERT_EQ(images.size(), 1u);
  const auto written = fs::last_write_time(images[0]);
  const CommandRun second = estimate("");
  EXPECT_EQ(fs::last_write_time(images[0]), written);
  EXPECT_EQ(first.out, plain.out);
  EXPECT_EQ(second.out, plain.out);
  std::set<fs::path> after;
  for (const auto& e : fs::directory_iterator(DATA)) after.insert(e.path());
  EXPECT_EQ(after, data_files);
}

// The image format on its own: a round trip is bit for bit, and an image of
// another key, of one byte changed anywhere in a sample, or cut, is refused.
TEST(DatabaseImage, RoundTripAndRefusals) {
  int32_t read = 0;
  for (Units u : {Units::english, Units::metric}) {
    const auto d = load_station_files(DATA.string(), u, read);
    ImageKey key;
    key.stations.size = 1;
    key.concurrent.inode = 42;
    key.units = u == Units::metric ? 1 : 0;
    const std::string img = image_of(*d, key);
    const auto back = database_of_image(img, key);
    ASSERT_TRUE(back);
    ASSERT_EQ(back->n_read, d->n_read);
    EXPECT_EQ(back->units, d->units);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(back->char_sd[k], d->char_sd[k]);
    for (int r = 1; r <= d->n_read; ++r) {
      ASSERT_EQ(back->number_of(r), d->number_of(r));
      for (int col = 1; col <= N_COLUMNS; ++col) ASSERT_EQ(back->value(r, col), d->value(r, col));
      for (int s = 1; s <= r; ++s) ASSERT_EQ(back->concurrent(r, s), d->concurrent(r, s));
    }
    ImageKey other = key;
    other.concurrent.inode = 43;
    EXPECT_FALSE(database_of_image(img, other));
    for (std::size_t at = 0; at < img.size(); at += 997) {
      std::string bad = img;
      bad[at] = static_cast<char>(bad[at] ^ 0x10);
      EXPECT_FALSE(database_of_image(bad, key)) << "byte " << at;
    }
    EXPECT_FALSE(database_of_image(img.substr(0, img.size() - 1), key));
  }
}

}  // namespace
