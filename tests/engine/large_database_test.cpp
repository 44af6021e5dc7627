// A database beyond the interactive program's 700 stations, from the
// generator: the library loads it whole, estimates pool stations past the
// 700th with the pool the full sort gives, and the command line gives the
// same digits from the text and from its cached image.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <utime.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "application/database_cache.h"
#include "database/station_image.h"
#include "kelvor/engine.h"
#include "support/result_bits.h"
#include "support/run_command.h"

namespace {

using namespace testing_support;

constexpr int STATIONS = 900;

class LargeDatabase : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new ScratchDir;
    const fs::path gen = fs::path(KELVOR_BINARY).parent_path() / "gen_morva_data";
    const std::string cmd =
        "'" + gen.string() + "' '" + dir_->path.string() + "' --stations " + std::to_string(STATIONS) + " > /dev/null";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    // Files that changed a moment ago get no image: these last changed an hour ago.
    for (const char* name : {"mv664.dat", "rec664.txt"}) {
      struct utimbuf t {};
      t.actime = t.modtime = ::time(nullptr) - 3600;
      ASSERT_EQ(::utime((dir_->path / name).c_str(), &t), 0);
    }
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  static fs::path dir() { return dir_->path; }

  // A site beside station row `row` with its basin.
  static kelvor::Site near_station(const kelvor::Database& db, int row) {
    kelvor::Site s;
    s.name = "near row " + std::to_string(row);
    s.lat = db.value(row, kelvor::LAT) + 0.01f;
    s.lon_west = db.value(row, kelvor::LON_WEST) - 0.01f;
    s.area = std::pow(10.0f, db.value(row, kelvor::LOG_AREA)) * 1.3f;
    s.slope = std::pow(10.0f, db.value(row, kelvor::LOG_SLOPE));
    s.shape = std::pow(10.0f, db.value(row, kelvor::LOG_SHAPE));
    return s;
  }

 private:
  static ScratchDir* dir_;
};
ScratchDir* LargeDatabase::dir_ = nullptr;

TEST_F(LargeDatabase, EstimatesPoolStationsBeyondThe700thAsTheFullSortWould) {
  const kelvor::LoadOutcome loaded = kelvor::load_database(dir().string(), kelvor::Units::english);
  ASSERT_TRUE(loaded.database) << loaded.error->message;
  const kelvor::Database& db = *loaded.database;
  ASSERT_EQ(db.size(), STATIONS);
  int beyond = 0;
  for (int row : {40, 705, 850, 899}) {
    for (int criterion : {1, 2, 3}) {
      for (int stations : {20, 50}) {
        SCOPED_TRACE("row " + std::to_string(row) + " criterion " + std::to_string(criterion) + " stations " +
                     std::to_string(stations));
        const kelvor::Site site = near_station(db, row);
        kelvor::Options o;
        o.criterion = criterion;
        o.stations = stations;
        const kelvor::Result r = kelvor::estimate(db, site, o);
        ASSERT_FALSE(r.error) << r.error->message;
        ASSERT_EQ(r.pool.size(), static_cast<std::size_t>(stations));
        for (std::size_t k = 1; k < r.pool.size(); ++k) ASSERT_LE(r.pool[k - 1].similarity, r.pool[k].similarity);
        beyond += std::count_if(r.pool.begin(), r.pool.end(), [](const kelvor::PoolStation& p) { return p.row > 700; });
        // Forcing in the station that ranks first anyway changes no place,
        // and ranks every station by the full sort.
        kelvor::Options full = o;
        full.include = {r.pool[0].station};
        EXPECT_EQ(bits_of(kelvor::estimate(db, site, full)), bits_of(r));
      }
    }
  }
  EXPECT_GT(beyond, 100) << "pooled stations beyond row 700";
}

// The image of the database (written here without the wait for the files'
// times to settle) gives the digits of the text, in the library and to the
// command line, which finds it in the same cache.
TEST_F(LargeDatabase, TheImageGivesTheDigitsOfTheText) {
  ScratchDir cache;
  ::setenv("XDG_CACHE_HOME", cache.path.c_str(), 1);
  const kelvor::LoadOutcome text = kelvor::load_database(dir().string(), kelvor::Units::english);
  const kelvor::LoadOutcome first = kelvor::app::load_database_cached(dir().string(), kelvor::Units::english, true,
                                                                      std::chrono::nanoseconds(0));
  std::vector<fs::path> images;
  for (const auto& e : fs::directory_iterator(cache.path / "kelvor")) images.push_back(e.path());
  ASSERT_EQ(images.size(), 1u);
  // Header, table and numbers (80 bytes a station), a byte a pair, checksum.
  EXPECT_EQ(fs::file_size(images[0]), 128u + 80u * STATIONS + STATIONS * (STATIONS + 1) / 2 + 8u);
  const kelvor::LoadOutcome image = kelvor::app::load_database_cached(dir().string(), kelvor::Units::english, true,
                                                                      std::chrono::nanoseconds(0));
  ASSERT_TRUE(text.database && first.database && image.database);
  const kelvor::Site site = near_station(*text.database, 820);
  for (int criterion : {1, 2}) {
    kelvor::Options o;
    o.criterion = criterion;
    o.stations = 50;
    const auto want = bits_of(kelvor::estimate(*text.database, site, o));
    EXPECT_EQ(bits_of(kelvor::estimate(*image.database, site, o)), want);
  }
  const std::string estimate = "env XDG_CACHE_HOME='" + cache.path.string() + "' '" KELVOR_CLI
                               "' estimate --lat 43:12:30 --lon -101:05:00 --area 125.5 --shape 2.75 --slope 12.5 "
                               "--stations 50 --criterion 2 --format csv --data '" + dir().string() + "' ";
  const auto written = fs::last_write_time(images[0]);
  const CommandRun parsed = run_in(cache.path, estimate + "--no-cache");
  const CommandRun cached = run_in(cache.path, estimate);
  ASSERT_EQ(parsed.status, 0) << parsed.err;
  EXPECT_EQ(cached.out, parsed.out);
  EXPECT_EQ(fs::last_write_time(images[0]), written);
  // The command line reads the image: one with every log Q2 raised (its
  // checksum made good) shows in its digits.
  std::string img = slurp_file(images[0]);
  for (int r = 0; r < STATIONS; ++r) {
    float v;
    const std::size_t at = kelvor::detail::IMAGE_HEADER_SIZE + ((kelvor::LOG_Q2 - 1) * STATIONS + r) * sizeof v;
    std::memcpy(&v, img.data() + at, sizeof v);
    v += 0.2f;
    std::memcpy(img.data() + at, &v, sizeof v);
  }
  const uint64_t sum = kelvor::detail::content_hash(std::string_view(img).substr(0, img.size() - 8));
  std::memcpy(img.data() + img.size() - 8, &sum, sizeof sum);
  spit_file(images[0], img);
  EXPECT_NE(run_in(cache.path, estimate).out, parsed.out);
  ::unsetenv("XDG_CACHE_HOME");
}

// The data tools take every station, not the interactive program's 700:
// export then import gives back the generator's files byte for byte, and
// check reads records past the 700th (a fault planted in one is found)
// while saying that kelvor2003 reads only the first 700.
TEST_F(LargeDatabase, ExportImportAndCheckTakeEveryStation) {
  ScratchDir work;
  const std::string cli = "'" KELVOR_CLI "' ";
  const CommandRun exported =
      run_in(work.path, cli + "export --data '" + dir().string() + "' -o stations.csv --concurrent matrix.csv");
  ASSERT_EQ(exported.status, 0) << exported.err;
  const CommandRun imported = run_in(work.path, cli + "import stations.csv --concurrent matrix.csv --out again");
  ASSERT_EQ(imported.status, 0) << imported.err;
  for (const char* name : {"mv664.dat", "rec664.txt"})
    EXPECT_TRUE(slurp_file(work.path / "again" / name) == slurp_file(dir() / name)) << name;

  const CommandRun checked = run_in(work.path, cli + "check --data again");
  EXPECT_EQ(checked.status, 0) << checked.out << checked.err;
  EXPECT_NE(checked.out.find("usable: " + std::to_string(STATIONS) + " stations"), std::string::npos) << checked.out;
  EXPECT_NE(checked.out.find("mv664.dat, line 702: warning: more than 700 station records: kelvor2003 reads the first"),
            std::string::npos)
      << checked.out;
  // Record 850 (line 851) given latitude degrees 99.
  std::string db = slurp_file(work.path / "again" / "mv664.dat");
  std::size_t at = 0;
  for (int line = 1; line < 851; ++line) at = db.find('\n', at) + 1;
  const std::size_t lat = db.find_first_not_of(' ', db.find(' ', db.find_first_not_of(' ', at)));
  ASSERT_LT(lat, db.find('\n', at));
  db.replace(lat, 2, "99");
  spit_file(work.path / "again" / "mv664.dat", db);
  const CommandRun faulty = run_in(work.path, cli + "check --data again");
  EXPECT_EQ(faulty.status, 1);
  EXPECT_NE(faulty.out.find("mv664.dat, line 851, field 2 (LAT): error: latitude degrees 99"), std::string::npos)
      << faulty.out;
}

}  // namespace
