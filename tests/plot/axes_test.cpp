// Axis definitions: the normal-probability axis is linear in the project's own
// normal quantile, the log axis in log10, and tick choices are round.
#include "plot/axes.h"

#include <gtest/gtest.h>

#include <cmath>

#include "numerics/normal.h"

using namespace kelvor::detail;

using namespace plot;

TEST(ProbabilityAxis, LinearInTheNormalQuantile) {
  const ProbabilityAxis ax{0.65, 0.006, 84.0, 600.0};
  // The axis ends are exceedance probabilities, so the quantiles are taken at 1 - 0.65 = 0.35 and
  // 1 - 0.006 = 0.994.
  const double z_lo = gausab(0.35f), z_hi = gausab(0.994f);
  for (int T : {2, 5, 10, 25, 50, 100}) {
    // The cast to float matters: a quantile of the unrounded double would miss the 1e-9 tolerance.
    // For T = 2, z is 0 and the position about 152.6.
    const double z = gausab(static_cast<float>(1.0 - 1.0 / T));
    EXPECT_NEAR(ax.position(1.0 / T), 84.0 + (z - z_lo) / (z_hi - z_lo) * 516.0, 1e-9) << T;
  }
  EXPECT_NEAR(normal_score(0.5), 0.0, 1e-6);
  EXPECT_NEAR(normal_score(0.01), 2.326, 1e-3);
  EXPECT_NEAR(normal_score(0.04), 1.751, 1e-3);
  EXPECT_DOUBLE_EQ(ax.position(0.65), 84.0);
  EXPECT_DOUBLE_EQ(ax.position(0.006), 600.0);
  // Rarer floods lie further right.
  EXPECT_LT(ax.position(0.1), ax.position(0.02));
}

TEST(Log10Axis, EqualRatiosAreEqualDistances) {
  const Log10Axis ax{1000.0, 50000.0, 410.0, 62.0};  // grows upwards
  EXPECT_DOUBLE_EQ(ax.position(1000.0), 410.0);
  EXPECT_NEAR(ax.position(50000.0), 62.0, 1e-9);
  // Both pairs have the ratio 2, so each step is log10(2) / log10(50) of the 348 px span, about
  // 61.7 px towards smaller coordinates.
  EXPECT_NEAR(ax.position(2000.0) - ax.position(1000.0), ax.position(20000.0) - ax.position(10000.0), 1e-9);
  EXPECT_DOUBLE_EQ(ax.position(0.0), 410.0);  // no NaN for a zero
}

TEST(LogTicks, OneTwoFiveAcrossDecades) {
  EXPECT_EQ(log_ticks(1000.0, 50000.0), (std::vector<double>{1000, 2000, 5000, 10000, 20000, 50000}));
  // Ends that are not 1, 2 or 5 times a power of ten get no tick, so 0.3 and 3 are left out; 1000
  // and 50000 above are kept.
  EXPECT_EQ(log_ticks(0.3, 3.0), (std::vector<double>{0.5, 1, 2}));
  EXPECT_TRUE(log_ticks(0.0, 10.0).empty());
  const struct {
    double v, floor, ceil;
  } cases[] = {{1771.4375, 1000, 2000}, {32927.7, 20000, 50000}, {5000.0, 5000, 5000},
               {0.512, 0.5, 1.0},       {99.0, 50, 100},         {1000.0000001, 1000, 1000}};
  // A value already on a tick is its own floor and ceiling, and 1000.0000001 counts as 1000, so
  // rounding noise does not push the ceiling to 2000.
  for (const auto& c : cases) {
    EXPECT_DOUBLE_EQ(log_floor_125(c.v), c.floor) << c.v;
    EXPECT_DOUBLE_EQ(log_ceil_125(c.v), c.ceil) << c.v;
  }
}

TEST(LinearTicks, RoundStepsCoveringTheSpan) {
  EXPECT_EQ(linear_ticks(20.0, 50.0, 4), (std::vector<double>{20, 30, 40, 50}));
  // The 4 is a target, not a limit: a step of 0.05 widened outwards to 0.1 and 0.35 gives six
  // ticks.
  const std::vector<double> small = linear_ticks(0.13, 0.31, 4);
  const std::vector<double> want = {0.1, 0.15, 0.2, 0.25, 0.3, 0.35};
  ASSERT_EQ(small.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) EXPECT_NEAR(small[i], want[i], 1e-12);
  const std::vector<double> t = linear_ticks(-101.87, -99.2, 6);
  ASSERT_GE(t.size(), 2u);
  // Below zero the first tick must still round down, away from zero, to cover -101.87.
  EXPECT_LE(t.front(), -101.87);
  EXPECT_GE(t.back(), -99.2);
  // A flat series still gets a span around its value.
  const std::vector<double> flat = linear_ticks(5.0, 5.0, 4);
  EXPECT_LT(flat.front(), 5.0);
  EXPECT_GT(flat.back(), 5.0);
}
