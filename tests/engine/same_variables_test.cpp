// One set of variables for all six T: the rule that picks the set, and the
// refit of the intervals whose stepwise equation kept another set.
#include "engine/same_variables.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace kelvor::detail;

namespace {

// An interval whose final equation kept the given variables.
kelvor::IntervalResult kept(int T, bool slope, bool shape) {
  kelvor::IntervalResult t;
  t.T = T;
  kelvor::FinalFit f;
  f.fit.coefficients.push_back({"Constant", 1.0f, 0, 0, 0});
  f.fit.coefficients.push_back({"log(A)  ", 0.5f, 0, 0, 0});
  if (slope) f.fit.coefficients.push_back({"log(SL) ", 0.3f, 0, 0, 0});
  if (shape) f.fit.coefficients.push_back({"log(SH) ", -0.2f, 0, 0, 0});
  t.final_fit = f;
  return t;
}

TEST(SameVariables, TheSetKeptForMostIntervalsTiesToTheLongerT) {
  const int Ts[6] = {2, 5, 10, 25, 50, 100};
  struct Case {
    const char* sets;  // per T: a all three, s area and slope, h area and shape, o area only
    unsigned expected;  // bit 0 slope, bit 1 shape
  };
  const Case cases[] = {
      {"aaaaaa", 3u}, {"aaaaas", 3u}, {"sssssa", 1u}, {"aaasss", 1u},
      {"sssaaa", 3u}, {"aahhoo", 0u}, {"oohhaa", 3u}, {"ahsoah", 2u},
  };
  for (const Case& c : cases) {
    std::vector<kelvor::IntervalResult> in;
    for (int k = 0; k < 6; ++k) {
      const char s = c.sets[k];
      in.push_back(kept(Ts[k], s == 'a' || s == 's', s == 'a' || s == 'h'));
    }
    EXPECT_EQ(engine::common_variables(in), c.expected) << c.sets;
  }
}

// The --help example, where the stepwise procedure drops shape at 100 years only.
TEST(SameVariables, RefitsOnlyTheIntervalsThatKeptAnotherSet) {
  const kelvor::LoadOutcome l = kelvor::load_database(std::string(KELVOR_SOURCE_DIR) + "/data", kelvor::Units::english);
  ASSERT_TRUE(l.database);
  kelvor::Site site;
  site.name = "TALLOW CREEK";
  site.lat = kelvor::degrees_from_dms(43, 12, 30);
  site.lon_west = kelvor::degrees_from_dms(101, 5, 0);
  site.area = 125.5f;
  site.shape = 2.75f;
  site.slope = 12.5f;
  kelvor::Options o;
  o.stations = 30;
  o.criterion = 1;
  o.variables = kelvor::Variables::stepwise;
  const kelvor::Result step = kelvor::estimate(*l.database, site, o);
  o.variables = kelvor::Variables::same;
  const kelvor::Result same = kelvor::estimate(*l.database, site, o);
  ASSERT_TRUE(step.ok() && same.ok());
  ASSERT_EQ(step.intervals.size(), 6u);
  ASSERT_EQ(same.intervals.size(), 6u);
  ASSERT_EQ(engine::variables_of(step.intervals[5]), 1u);  // slope only at 100 years
  ASSERT_EQ(kelvor::curve_warnings(step).size(), 1u);
  EXPECT_EQ(kelvor::curve_warnings(step)[0].message.rfind("the 100-year estimate is below the 50-year estimate", 0), 0u);
  EXPECT_TRUE(kelvor::curve_warnings(same).empty());
  for (std::size_t k = 0; k < 6; ++k) {
    SCOPED_TRACE("T " + std::to_string(step.intervals[k].T));
    EXPECT_EQ(engine::variables_of(same.intervals[k]), 3u);
    if (k < 5) {
      // Kept the common set: the very same fit.
      EXPECT_EQ(same.intervals[k].estimate, step.intervals[k].estimate);
      EXPECT_EQ(same.intervals[k].var_prediction, step.intervals[k].var_prediction);
      EXPECT_EQ(same.intervals[k].steps.size(), step.intervals[k].steps.size());
    } else {
      // Refitted with shape: the first stepwise fit (all three variables) at
      // this T is that model's GLS fit, so its coefficients come back.
      ASSERT_EQ(same.intervals[k].steps.size(), 1u);
      const kelvor::Fit& first = step.intervals[k].steps.front();
      const kelvor::Fit& refit = same.intervals[k].final_fit->fit;
      ASSERT_EQ(refit.coefficients.size(), first.coefficients.size());
      for (std::size_t c = 0; c < first.coefficients.size(); ++c)
        EXPECT_EQ(refit.coefficients[c].beta, first.coefficients[c].beta) << first.coefficients[c].label;
      EXPECT_GT(same.intervals[k].estimate, same.intervals[k - 1].estimate);
    }
  }
  // Area only: nothing to choose, the same result.
  o.area_only = true;
  const kelvor::Result a_same = kelvor::estimate(*l.database, site, o);
  o.variables = kelvor::Variables::stepwise;
  const kelvor::Result a_step = kelvor::estimate(*l.database, site, o);
  for (std::size_t k = 0; k < 6; ++k) EXPECT_EQ(a_same.intervals[k].estimate, a_step.intervals[k].estimate);
}

}  // namespace
