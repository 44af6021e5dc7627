// Stations forced into the pool: ranked first among themselves as the
// ranking orders them, the rest of the pool the ranking's next stations, the
// pool size unchanged; refusals name the station.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "kelvor/gaged.h"

namespace {

const kelvor::Database& bundled() {
  static const kelvor::Database db =
      *kelvor::load_database(std::string(KELVOR_SOURCE_DIR) + "/data", kelvor::Units::english).database;
  return db;
}

kelvor::Site tallow_creek() {
  kelvor::Site s;
  s.name = "TALLOW CREEK";
  s.lat = kelvor::degrees_from_dms(43, 12, 30);
  s.lon_west = kelvor::degrees_from_dms(101, 5, 0);
  s.area = 125.5f;
  s.shape = 2.75f;
  s.slope = 12.5f;
  return s;
}

std::vector<long long> pool_of(const kelvor::Result& r) {
  std::vector<long long> out;
  for (const kelvor::PoolStation& p : r.pool) out.push_back(static_cast<long long>(p.station));
  return out;
}

TEST(IncludedStations, RankedFirstThePoolSizeHolds) {
  const kelvor::Database& db = bundled();
  for (int criterion : {1, 2, 3}) {
    SCOPED_TRACE("criterion " + std::to_string(criterion));
    kelvor::Options o;
    o.criterion = criterion;
    o.stations = 20;
    // The whole ranking, from a pool of every station the options allow.
    kelvor::Options all = o;
    all.stations = 50;
    const std::vector<long long> ranking = pool_of(kelvor::estimate(db, tallow_creek(), all));
    // Two stations far down the ranking (or outside it), named in reverse,
    // one twice, and one that would be in the pool anyway.
    const long long far_a = db.station_number(1), far_b = db.station_number(db.size());
    o.include = {far_b, ranking[3], far_a, far_b};
    const kelvor::Result r = kelvor::estimate(db, tallow_creek(), o);
    ASSERT_TRUE(r.ok()) << r.error->message;
    const std::vector<long long> pool = pool_of(r);
    ASSERT_EQ(pool.size(), 20u);
    // The included first, in the ranking's order among themselves.
    const std::vector<long long> first(pool.begin(), pool.begin() + 3);
    EXPECT_EQ(std::count(first.begin(), first.end(), far_a), 1);
    EXPECT_EQ(std::count(first.begin(), first.end(), far_b), 1);
    EXPECT_EQ(first[0], ranking[3]);
    // Then the ranking's own order, skipping them.
    std::vector<long long> rest;
    for (long long s : ranking)
      if (s != ranking[3] && s != far_a && s != far_b && rest.size() < 17) rest.push_back(s);
    EXPECT_EQ(std::vector<long long>(pool.begin() + 3, pool.end()), rest);
    // Without inclusions the pool is the ranking's head.
    o.include.clear();
    EXPECT_EQ(pool_of(kelvor::estimate(db, tallow_creek(), o)),
              std::vector<long long>(ranking.begin(), ranking.begin() + 20));
  }
}

TEST(IncludedStations, RefusalsNameTheStation) {
  const kelvor::Database& db = bundled();
  struct Case {
    std::vector<long long> include, exclude;
    const char* says;
  };
  std::vector<long long> twenty_one;
  for (int r = 1; r <= 21; ++r) twenty_one.push_back(db.station_number(r));
  const Case cases[] = {
      {{1234567}, {}, "station 1234567 is not in the database and cannot be included"},
      {{db.station_number(5)}, {db.station_number(5)}, "is both included and excluded"},
      {twenty_one, {}, "21 stations are included, more than the pool of 20"},
  };
  for (const Case& c : cases) {
    kelvor::Options o;
    o.stations = 20;
    o.include = c.include;
    o.exclude = c.exclude;
    const kelvor::Result r = kelvor::estimate(db, tallow_creek(), o);
    ASSERT_FALSE(r.ok()) << c.says;
    EXPECT_EQ(r.error->code, kelvor::ErrorCode::selection);
    EXPECT_EQ(r.error->stage, "include");  // for a caller to point at the option
    EXPECT_NE(r.error->message.find(c.says), std::string::npos) << r.error->message;
  }
  // A gage's regional estimate is made without it: it cannot be forced in.
  kelvor::GageOptions g;
  g.regional.include = {db.station_number(7)};
  const kelvor::GageResult at = kelvor::estimate_at_gage(db, db.station_number(7), g);
  ASSERT_FALSE(at.ok());
  EXPECT_NE(at.error->message.find("cannot be included in the pool of its own regional estimate"), std::string::npos);
  EXPECT_EQ(at.error->stage, "include");
  // Another station forced into a gage's regional pool is there.
  g.regional.include = {db.station_number(9)};
  const kelvor::GageResult other = kelvor::estimate_at_gage(db, db.station_number(7), g);
  ASSERT_TRUE(other.ok());
  EXPECT_EQ(static_cast<long long>(other.regional.pool[0].station), db.station_number(9));
}

}  // namespace
