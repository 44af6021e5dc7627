// The six intervals fitted side by side, one per lane, give the estimate the
// intervals fitted one after another give: every field of the result and
// every console line, over the bundled stations' own sites and every option
// that changes the pool or the model, and when a middle interval stops.
#include "engine/intervals.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/console_run.h"
#include "engine/ranked_site.h"
#include "kelvor/engine.h"
#include "kelvor/gaged.h"
#include "numerics/kernels.h"
#include "support/result_text.h"
#include "support/synthetic_db.h"

using namespace kelvor::detail;

namespace {

// A sanitizer build runs about ten times slower: it takes every twelfth site.
#ifdef __SANITIZE_ADDRESS__
constexpr int SAMPLE = 12;
#else
constexpr int SAMPLE = 1;
#endif

std::string console_text(const engine::ConsoleDetail& d) {
  std::string out;
  for (std::size_t t = 0; t < d.interval_warnings.size(); ++t)
    for (const Diagnostic& w : d.interval_warnings[t]) {
      out += std::to_string(t + 1) + " " + w.stage + ": " + w.message + "\n";
      for (const std::string& line : w.console_lines) out += "  |" + line + "\n";
    }
  if (d.stop) {
    out += "stop " + std::to_string(d.stop->status) + " " + d.stop->stage + ": " + d.stop->message + "\n";
    for (const std::string& line : d.stop->console_lines) out += "  |" + line + "\n";
  }
  return out;
}

// The estimate in lanes against the one in order; `lane_counts` beyond the
// path's own (0) put intervals into lanes freed by others in other orders.
// Returns the estimate.
kelvor::Result expect_same(const kelvor::Database& db, const kelvor::Site& site, const kelvor::Options& o,
                           std::initializer_list<int> lane_counts = {0},
                           const engine::RankedSite* ranked = nullptr, bool check_site = true) {
  engine::ConsoleDetail in_order;
  kelvor::Result one = engine::run_estimate(db, site, o, check_site, &in_order, ranked, 1);
  const std::string want = every_field(one), want_console = console_text(in_order);
  for (int lanes : lane_counts) {
    engine::ConsoleDetail side_by_side;
    const kelvor::Result many = engine::run_estimate(db, site, o, check_site, &side_by_side, ranked, lanes);
    if (every_field(many) != want) {
      EXPECT_EQ(every_field(many, true), every_field(one, true));
      ADD_FAILURE() << site.name << ": the estimate in " << lanes << " lanes differs";
    }
    EXPECT_EQ(console_text(side_by_side), want_console) << site.name << ", " << lanes << " lanes";
  }
  return one;
}

kelvor::Database bundled(kelvor::Units units) {
  kelvor::LoadOutcome l = kelvor::load_database(std::string(KELVOR_SOURCE_DIR) + "/data", units);
  EXPECT_TRUE(l.database);
  return *l.database;
}

TEST(IntervalLanes, EveryStationsOwnSiteGivesTheSameEstimateInLanes) {
  ASSERT_GE(lane_count(kernel_path()), 2);  // else nothing here is side by side
  const kelvor::Database db = bundled(kelvor::Units::english);
  for (int row = 1; row <= db.size(); row += SAMPLE) {
    const kelvor::Site site = kelvor::site_of_station(db, row);
    for (int criterion : {2, 3}) {
      kelvor::Options o;
      o.criterion = criterion;
      o.stations = 50;
      o.variables = row % 2 ? kelvor::Variables::stepwise : kelvor::Variables::same;
      // Every ninth site also with two and three lanes, which interleave the intervals otherwise.
      const kelvor::Result r = row % 9 == 0 ? expect_same(db, site, o, {0, 2, 3}) : expect_same(db, site, o);
      ASSERT_TRUE(r.ok()) << site.name << ": " << r.error->message;
      if (HasFailure()) return;
    }
  }
}

TEST(IntervalLanes, PoolSizesCriteriaAndStationOptionsGiveTheSameEstimateInLanes) {
  for (kelvor::Units units : {kelvor::Units::english, kelvor::Units::metric}) {
    const kelvor::Database db = bundled(units);
    for (int row = 5; row <= db.size(); row += SAMPLE == 1 ? 23 : 97) {
      const kelvor::Site site = kelvor::site_of_station(db, row);
      const long long self = db.station_number(row);
      const long long neighbour = db.station_number(row % db.size() + 1);
      for (int criterion = 1; criterion <= 3; ++criterion) {
        for (int stations : {20, 27, 44}) {
          kelvor::Options o;
          o.criterion = criterion;
          o.stations = stations;
          o.area_only = stations == 27;
          if (stations == 20) o.exclude = {self};
          if (stations == 44) o.include = {neighbour};
          const kelvor::Result r = expect_same(db, site, o, {0, 2});
          ASSERT_TRUE(r.ok()) << site.name << ": " << r.error->message;
          if (HasFailure()) return;
        }
        // The correlations of a shared ranking, as the cross-validation uses them.
        const engine::RankedSite ranked = engine::rank_site(db, site, criterion, 50);
        kelvor::Options o;
        o.criterion = criterion;
        o.stations = 35;
        const kelvor::Result r = expect_same(db, site, o, {0}, &ranked);
        ASSERT_TRUE(r.ok()) << site.name << ": " << r.error->message;
      }
    }
  }
}

// A pool of 30 stations whose floods lie exactly on a line in log area, one
// year of record each and no concurrent years, so that the error covariance
// is diagonal: each interval fits at 2 * mean_sd_squared and at 0 only, its
// largest diagonal entry mean_sd_squared (3 + k(T)^2 / 2). log Q100 - log Q2
// is `spread`; 9.01 (mean_sd_squared 15) puts the determinant's guard between
// two intervals at a place the pool size moves: 20 stations pass, 21 stop at
// T = 50, 22 at T = 25, 23 at T = 10, 24 at T = 2.
// `twins`: stations 1 and 2 stand at one place with 2 concurrent years, more
// than their own: the covariance is not positive definite at gamma2 = 0, and
// from T = 25 on at the first trial too.
kelvor::Database fabricated_pool(float spread, bool twins) {
  const float c[6] = {1.0f, 1.0f + spread / 4.0f, 1.0f + spread / 3.0f, 1.0f + spread / 2.0f,
                      1.0f + 0.8f * spread, 1.0f + spread};
  std::string stations = "STATION  LAT  LONG  YEARS  CDA  MAP  P224  SLOPE  SHAPE  Q2..Q100  C2 C25 C100\n";
  std::string matrix;
  for (int s = 1; s <= 30; ++s) {
    std::vector<std::string> v = synthetic::station_values(twins && s == 2 ? 1 : s);
    v[0] = std::to_string(8000000 + s);
    const float log_area = 1.0f + 0.037f * static_cast<float>(s);
    v[7] = "1";
    v[8] = std::to_string(log_area);
    for (int t = 0; t < 6; ++t) v[static_cast<std::size_t>(13 + t)] = std::to_string(c[t] + 0.5f * log_area);
    stations += synthetic::join(v, 0, 22) + "\n";
    for (int j = 1; j <= s; ++j) {
      matrix += format_i(j == s ? 1 : (twins && s == 2 ? 2 : 0), 4);
      if (j % 20 == 0 || j == s) matrix += "\n";
    }
  }
  kelvor::LoadOutcome l = kelvor::load_database_from_text(stations, matrix, kelvor::Units::english);
  EXPECT_TRUE(l.database) << (l.error ? l.error->message : "");
  return *l.database;
}

kelvor::Site fabricated_site() {
  kelvor::Site site;
  site.name = "FABRICATED";
  site.lat = 30.3f;
  site.lon_west = 97.4f;
  site.area = 25.0f;
  return site;
}

TEST(IntervalLanes, AStopInOneIntervalKeepsTheOnesBeforeItAndDropsTheRest) {
  struct Case {
    float spread;
    int stations;
    int kept;           // intervals in the result, the last the one that stopped (0: no stop)
    const char* stage;  // of the stop
  };
  // A spread of 0 leaves no sampling variance: the first trial, 0, gives a
  // zero diagonal and a stop before the inverse.
  for (const Case& k : {Case{9.01f, 20, 0, ""}, Case{9.01f, 21, 5, "invert"}, Case{9.01f, 22, 4, "invert"},
                        Case{9.01f, 23, 3, "invert"}, Case{9.01f, 24, 1, "invert"}, Case{0.0f, 20, 1, "wls"}}) {
    SCOPED_TRACE(std::to_string(k.spread) + ", " + std::to_string(k.stations) + " stations");
    const kelvor::Database db = fabricated_pool(k.spread, false);
    kelvor::Options o;
    o.stations = k.stations;
    const kelvor::Result r = engine::run_estimate(db, fabricated_site(), o, false, nullptr, nullptr, 1);
    if (k.kept == 0) {
      EXPECT_FALSE(r.error);
      EXPECT_EQ(r.intervals.size(), 6u);
    } else {
      ASSERT_TRUE(r.error);
      EXPECT_EQ(r.error->stage, k.stage);
      ASSERT_EQ(r.intervals.size(), static_cast<std::size_t>(k.kept));
      for (int t = 0; t + 1 < k.kept; ++t) EXPECT_TRUE(r.intervals[static_cast<std::size_t>(t)].final_fit);
      EXPECT_FALSE(r.intervals.back().final_fit);
    }
    expect_same(db, fabricated_site(), o, {0, 2, 3, 4, 5, 6}, nullptr, false);
  }
}

TEST(IntervalLanes, EachIntervalKeepsItsOwnWarningsInLanes) {
  const kelvor::Database db = fabricated_pool(0.7f, true);
  kelvor::Options o;
  o.stations = 30;
  engine::ConsoleDetail detail;
  const kelvor::Result r = engine::run_estimate(db, fabricated_site(), o, false, &detail, nullptr, 1);
  ASSERT_EQ(detail.interval_warnings.size(), 6u);
  EXPECT_EQ(detail.interval_warnings[0].size(), 1u);
  EXPECT_EQ(detail.interval_warnings[5].size(), 2u);
  expect_same(db, fabricated_site(), o, {0, 2, 3, 4, 5, 6}, nullptr, false);
}

}  // namespace
