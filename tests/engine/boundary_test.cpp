// The library's boundary as a binding sees it: sites the engine must refuse
// (with a code to switch on) or warn about, units that must agree, exact
// station numbers, the defaults, and the numbering of the fits.
#include "kelvor/engine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "support/synthetic_db.h"

using namespace kelvor::detail;

namespace {

const std::string DATA = std::string(KELVOR_SOURCE_DIR) + "/data";

// The first call loads both unit systems, whichever one is asked for, and later calls hand back
// the same two objects. The tests therefore share them read-only, and a reference stays valid for
// the rest of the run.
const kelvor::Database& bundled(kelvor::Units u = kelvor::Units::english) {
  static const kelvor::Database english = *kelvor::load_database(DATA, kelvor::Units::english).database;
  static const kelvor::Database metric = *kelvor::load_database(DATA, kelvor::Units::metric).database;
  return u == kelvor::Units::metric ? metric : english;
}

// A site well inside the bundled stations (41..45 N, 97..104 W).
kelvor::Site tallow_creek() {
  // The units stay at the default, which the English database accepts; a test that needs metric
  // sets or converts them itself.
  kelvor::Site s;
  s.name = "TALLOW CREEK";
  s.lat = 43.2083f;
  s.lon_west = 101.0833f;
  s.area = 125.5f;
  s.shape = 2.75f;
  s.slope = 12.5f;
  return s;
}

TEST(Boundary, RefusesImpossibleSitesWithTheirCode) {
  using kelvor::ErrorCode;
  // Each row spoils one property of a site that is otherwise accepted, so the code that comes back
  // can only be due to that property. The change is a plain function pointer, so its lambdas
  // cannot capture anything.
  struct Case {
    const char* what;
    void (*change)(kelvor::Site&);
    ErrorCode code;
    const char* in_message;
  } cases[] = {
      {"negative western longitude", [](kelvor::Site& s) { s.lon_west = -103.6f; }, ErrorCode::position,
       "longitude"},
      {"latitude 1000", [](kelvor::Site& s) { s.lat = 1000.0f; }, ErrorCode::position, "latitude 1000"},
      {"latitude not a number", [](kelvor::Site& s) { s.lat = std::nanf(""); }, ErrorCode::position, "latitude"},
      {"south of the equator", [](kelvor::Site& s) { s.lat = -43.2f; }, ErrorCode::position, "extent"},
      {"far east of the stations", [](kelvor::Site& s) { s.lon_west = 90.0f; }, ErrorCode::position, "extent"},
      {"km2 site on an English database", [](kelvor::Site& s) { s.units = kelvor::Units::metric; },
       ErrorCode::units, "converted"},
      {"shape 1e-40", [](kelvor::Site& s) { s.shape = 1e-40f; }, ErrorCode::site, "basin-shape factor"},
      {"slope a million", [](kelvor::Site& s) { s.slope = 1e6f; }, ErrorCode::site, "stream slope"},
      {"area a million square miles", [](kelvor::Site& s) { s.area = 1e6f; }, ErrorCode::site, "drainage area"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh site for each case, so that one case's change does not carry over into the next.
    kelvor::Site site = tallow_creek();
    c.change(site);
    const kelvor::Result r = kelvor::estimate(bundled(), site, kelvor::Options{});
    ASSERT_TRUE(r.error);
    EXPECT_EQ(r.error->code, c.code) << r.error->message;
    EXPECT_NE(r.error->message.find(c.in_message), std::string::npos) << r.error->message;
    // A refusal comes before any station is chosen: neither a pool nor partial intervals may
    // accompany it.
    EXPECT_TRUE(r.pool.empty());
    EXPECT_TRUE(r.intervals.empty());
  }
}

TEST(Boundary, WarnsForSitesJustOutsideTheStations) {
  kelvor::Site near = tallow_creek();
  near.lat = bundled().extent().lat_max + 1.0f;  // between the warning and the refusal
  const kelvor::Result r = kelvor::estimate(bundled(), near, kelvor::Options{});
  // The streamed message is evaluated only when the assertion fails, so a passing result never
  // dereferences its empty error.
  ASSERT_TRUE(r.ok()) << r.error->message;
  EXPECT_TRUE(r.outside_extent());

  // The position stays inside the extent here, so the single warning expected below can only be
  // about the shape.
  kelvor::Site inside = tallow_creek();
  inside.shape = 40.0f;  // above the largest shape factor (about 15), within a factor of 10
  const kelvor::Result w = kelvor::estimate(bundled(), inside, kelvor::Options{});
  ASSERT_TRUE(w.ok()) << w.error->message;
  EXPECT_FALSE(w.outside_extent());
  ASSERT_EQ(w.warnings.size(), 1u);
  EXPECT_EQ(w.warnings[0].code, kelvor::WarningCode::outside_range);
  EXPECT_NE(w.warnings[0].message.find("basin-shape factor 40"), std::string::npos) << w.warnings[0].message;

  // The control: the unchanged site warns about nothing.
  EXPECT_TRUE(kelvor::estimate(bundled(), tallow_creek(), kelvor::Options{}).warnings.empty());
}

TEST(Boundary, ConvertedSiteEstimatesLikeTheSiteInTheDatabaseUnits) {
  kelvor::Site metric = kelvor::converted(tallow_creek(), kelvor::Units::metric);
  EXPECT_EQ(metric.units, kelvor::Units::metric);
  // 125.5 square miles become about 325.04 km2, where neighbouring 32-bit reals lie some 3e-5
  // apart; the tolerance allows about three such steps.
  EXPECT_NEAR(metric.area, 125.5 * 2.589988110336, 1e-4);  // (1.609344 km)^2
  // Feet per mile to metres per kilometre: 12.5 becomes about 2.3674.
  EXPECT_NEAR(metric.slope, 12.5 * 0.3048 / 1.609344, 1e-6);
  // The shape factor has no unit, so it must come through to the bit.
  EXPECT_EQ(metric.shape, 2.75f);
  // Refused on the English database, accepted once converted back.
  EXPECT_EQ(kelvor::estimate(bundled(), metric, kelvor::Options{}).error->code, kelvor::ErrorCode::units);
  const kelvor::Result back = kelvor::estimate(bundled(), kelvor::converted(metric, kelvor::Units::english), {});
  ASSERT_TRUE(back.ok()) << back.error->message;
  const kelvor::Result on_metric = kelvor::estimate(bundled(kelvor::Units::metric), metric, kelvor::Options{});
  ASSERT_TRUE(on_metric.ok()) << on_metric.error->message;
  // The same pool either way: the conversion moved nothing but the units.
  ASSERT_EQ(back.pool.size(), on_metric.pool.size());
  // Compared position by position, so the order of the pool has to agree as well as its members.
  for (std::size_t k = 0; k < back.pool.size(); ++k) EXPECT_EQ(back.pool[k].station, on_metric.pool[k].station);
}

TEST(Boundary, StationNumbersAreMatchedExactly) {
  // Two numbers one 32-bit real cannot tell apart (above 2^24).
  std::string text = synthetic::database(25);
  // The trailing blank keeps the pattern from matching the start of a longer number. Only the
  // first occurrence is replaced, and the text grows by one character each time.
  for (auto [from, to] : {std::pair<const char*, const char*>{"8000001 ", "17000000 "}, {"8000002 ", "17000001 "}})
    text.replace(text.find(from), std::string(from).size(), to);
  const kelvor::LoadOutcome l = kelvor::load_database_from_text(text, synthetic::matrix_text(25), kelvor::Units::english);
  ASSERT_TRUE(l.database) << l.error->message;
  const kelvor::Database& db = *l.database;
  // Reals of this size step by 2, so 17000001 held as one would round to 17000000 and both rows
  // would carry the same number.
  EXPECT_EQ(db.station_number(1), 17000000);
  EXPECT_EQ(db.station_number(2), 17000001);
  EXPECT_EQ(db.row_of(17000001), 2);
  const kelvor::Database without = db.without({17000001});
  ASSERT_EQ(without.size(), 24);
  EXPECT_EQ(without.row_of(17000000), 1);
  // Rows count from 1, which leaves 0 to mean that the station is not held.
  EXPECT_EQ(without.row_of(17000001), 0);

  // An excluded station that is not held is an error naming it, not ignored.
  kelvor::Site site = tallow_creek();
  // Moves the site in among the made-up stations, so that its position is no reason for a refusal.
  site.lat = 30.2f;
  site.lon_west = 97.5f;
  site.area = 20.0f;
  site.shape = 1.3f;
  site.slope = 7.0f;
  kelvor::Options options;
  // The default pool of 30 exceeds the 25 stations held and would itself be a selection error;
  // with 20, the unknown exclusion is the only fault.
  options.stations = 20;
  options.exclude = {17000002};
  const kelvor::Result r = kelvor::estimate(db, site, options);
  ASSERT_TRUE(r.error);
  EXPECT_EQ(r.error->code, kelvor::ErrorCode::selection);
  EXPECT_NE(r.error->message.find("17000002"), std::string::npos) << r.error->message;

  // Excluding one keeps the other in the pool, by the caller's rows.
  options.exclude = {17000001};
  // 25 stations less the excluded one leave 24, so the pool must take every one left and 17000000
  // cannot be missing merely for being dissimilar.
  options.stations = 24;
  const kelvor::Result got = kelvor::estimate(db, site, options);
  ASSERT_TRUE(got.ok()) << got.error->message;
  bool kept = false;
  for (const kelvor::PoolStation& p : got.pool) {
    EXPECT_NE(p.station, 17000001);
    // Leaving out row 2 moves the later stations up by one in a reduced database; the pool must
    // still report their rows in db.
    EXPECT_EQ(p.row, db.row_of(p.station));
    kept |= p.station == 17000000;
  }
  EXPECT_TRUE(kept);
}

TEST(Boundary, DefaultOptionsServeASiteWithoutShapeAndSlope) {
  kelvor::Site site = tallow_creek();
  // Zero marks both values as unknown.
  site.shape = site.slope = 0.0f;
  const kelvor::Options defaults;
  EXPECT_EQ(defaults.criterion, 1);
  EXPECT_EQ(defaults.stations, 30);
  const kelvor::Result r = kelvor::estimate(bundled(), site, defaults);
  ASSERT_TRUE(r.ok()) << r.error->message;
  EXPECT_EQ(r.pool.size(), 30u);
  // The constant and the drainage area.
  EXPECT_EQ(r.n_regressors, 2);
}

TEST(Boundary, FitsAreNumberedFromOneAndTheFinalOneIsFlagged) {
  // Stepwise drops variables; one set for all T refits the 100-year equation in one step.
  for (kelvor::Variables v : {kelvor::Variables::stepwise, kelvor::Variables::same}) {
    kelvor::Options o;
    o.variables = v;
    const kelvor::Result r = kelvor::estimate(bundled(), tallow_creek(), o);
    ASSERT_TRUE(r.ok()) << r.error->message;
    bool dropped = false;
    for (const kelvor::IntervalResult& t : r.intervals) {
      // Stops here on an empty list, because back() below needs at least one step.
      ASSERT_FALSE(t.steps.empty());
      for (std::size_t k = 0; k < t.steps.size(); ++k) {
        EXPECT_EQ(t.steps[k].step, static_cast<int>(k) + 1);
        // The flag belongs to the separate final fit alone; even the last step, whose number it
        // shares, stays unflagged.
        EXPECT_FALSE(t.steps[k].is_final);
      }
      ASSERT_TRUE(t.final_fit);
      const kelvor::Fit& fin = t.final_fit->fit;
      EXPECT_TRUE(fin.is_final);
      EXPECT_EQ(fin.step, t.steps.back().step);
      EXPECT_EQ(fin.coefficients.size(), t.steps.back().coefficients.size());
      dropped |= t.steps.size() > 1;
    }
    // Only stepwise has to show a drop, and one interval is enough. Without it each list could
    // hold a single step and the numbering check would pass trivially.
    if (v == kelvor::Variables::stepwise) {
      EXPECT_TRUE(dropped) << "no interval dropped a variable: the numbering past step 1 went untested";
    }
  }
}

}  // namespace
