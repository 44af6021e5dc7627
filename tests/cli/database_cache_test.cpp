// The database image cache of the command line: a second run reads the image
// and prints what the first printed; an image is never trusted once a text
// file changes (even with its size and modification time put back), a damaged
// image is ignored and written anew, --no-cache writes none, and nothing is
// ever written into the data folder.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <fcntl.h>

#include <filesystem>
#include <chrono>
#include <string>
#include <thread>

#include "database/station_image.h"
#include "support/run_command.h"

using namespace kelvor::detail;

namespace {

namespace fs = std::filesystem;
using namespace testing_support;

const fs::path DATA = fs::path(KELVOR_SOURCE_DIR) / "data";

// Data folders whose files last changed a few seconds ago: files changed
// more recently get no image (their times could not yet tell a next change
// apart), so the copies are made once and left to settle.
class DatabaseCache : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    root_ = new ScratchDir;
    for (const char* d : {"shared", "changed"}) {
      fs::create_directories(root_->path / d);
      for (const char* f : {"mv664.dat", "rec664.txt"}) fs::copy_file(DATA / f, root_->path / d / f);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2700));
  }
  static void TearDownTestSuite() {
    delete root_;
    root_ = nullptr;
  }
  static ScratchDir* root_;

  ScratchDir cache_dir;
  fs::path cache() const { return cache_dir.path / "kelvor"; }
  CommandRun estimate(const std::string& data, const std::string& extra = "") const {
    return run_in(root_->path, "env XDG_CACHE_HOME='" + cache_dir.path.string() + "' '" KELVOR_CLI
                               "' estimate --id T --lat 43:12:30 --lon -101:05:00 --area 125.5 --shape 2.75 "
                               "--slope 12.5 --stations 40 --criterion 2 --format csv --data " + data + " " + extra);
  }
  std::vector<fs::path> images() const {
    std::vector<fs::path> out;
    if (fs::exists(cache()))
      for (const auto& e : fs::directory_iterator(cache())) out.push_back(e.path());
    return out;
  }
};
ScratchDir* DatabaseCache::root_ = nullptr;

TEST_F(DatabaseCache, ASecondRunReadsTheImageAndPrintsTheSame) {
  const CommandRun plain = estimate("shared", "--no-cache");
  ASSERT_EQ(plain.status, 0) << plain.err;
  EXPECT_TRUE(images().empty()) << "--no-cache writes no image";
  const CommandRun first = estimate("shared");
  ASSERT_EQ(images().size(), 1u);
  const fs::path image = images()[0];
  const auto written = fs::last_write_time(image);
  const CommandRun second = estimate("shared");
  EXPECT_EQ(fs::last_write_time(image), written) << "the second run read the image, it did not write one";
  EXPECT_EQ(first.out, plain.out);
  EXPECT_EQ(second.out, plain.out);
  EXPECT_EQ(second.status, 0);
  // The data folder holds the two files it held, nothing more.
  std::size_t files = 0;
  for (const auto& e : fs::directory_iterator(root_->path / "shared")) files += e.is_regular_file() ? 1 : 0;
  EXPECT_EQ(files, 2u);
}

TEST_F(DatabaseCache, ChangedFilesAreParsedAgainEvenWithTheirSizeAndTimePutBack) {
  ASSERT_EQ(estimate("changed").status, 0);
  ASSERT_EQ(images().size(), 1u);
  // Every station's log Q2 (its 14th value) changed in its last digit, the
  // file's size and modification time as they were.
  const fs::path table = root_->path / "changed" / "mv664.dat";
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
  const CommandRun cached = estimate("changed");
  const CommandRun plain = estimate("changed", "--no-cache");
  EXPECT_EQ(cached.out, plain.out);
  // The data did change the estimate, so the comparison above means something.
  EXPECT_NE(plain.out, estimate("shared", "--no-cache").out);
}

TEST_F(DatabaseCache, ADamagedImageIsIgnoredAndWrittenAnew) {
  const CommandRun plain = estimate("shared", "--no-cache");
  ASSERT_EQ(estimate("shared").status, 0);
  ASSERT_EQ(images().size(), 1u);
  const fs::path image = images()[0];
  const std::string good = slurp_file(image);
  for (const std::string& bad : {good.substr(0, good.size() / 2), std::string("not an image"),
                                 good.substr(0, 5000) + "x" + good.substr(5001)}) {
    spit_file(image, bad);
    const CommandRun r = estimate("shared");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, plain.out);
    EXPECT_EQ(slurp_file(image), good) << "the image is written anew";
  }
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
