// Standard normal quantile and cumulative distribution: the figures the
// regression report depends on, the guard values, and the accuracy of both
// approximations against the exact normal computed here in double precision.
#include <cmath>
#include <cstdio>
#include <initializer_list>
#include <limits>

#include <gtest/gtest.h>

#include "numerics/normal.h"

using namespace kelvor::detail;

namespace {

// Exact standard normal distribution in double precision.
double normal_cdf(double x) { return 0.5 * std::erfc(-x / std::sqrt(2.0)); }

// Exact standard normal quantile by bisection on normal_cdf (to 1E-15).
double normal_quantile(double p) {
  double lo = -40.0, hi = 40.0;
  for (int i = 0; i < 200; ++i) {
    const double mid = 0.5 * (lo + hi);
    if (normal_cdf(mid) < p) lo = mid; else hi = mid;
  }
  return 0.5 * (lo + hi);
}

// 1 / sqrt(2 pi): the normal density at its peak.
const double peak_density = 0.3989422804014327;

struct Figure {
  float arg;
  float expected;
  float tolerance;  // one unit in the last quoted digit
};

TEST(Gausab, QuotedFigures) {
  const Figure cases[] = {
      {0.05f, -1.64521f, 1e-5f}, {0.95f, 1.64521f, 1e-5f}, {0.975f, 1.96039f, 1e-5f},
      {0.835f, 0.97406f, 1e-5f}, {0.75f, 0.67419f, 1e-5f},
  };
  for (const Figure& c : cases) {
    EXPECT_NEAR(gausab(c.arg), c.expected, c.tolerance) << "p = " << c.arg;
  }
}

TEST(Gausab, MedianIsZero) {
  // The approximation's residual at 0.5 is below one unit in the last place.
  EXPECT_EQ(gausab(0.5f), 0.0f);
}

TEST(Gausab, GuardValuesStandInForInfiniteQuantiles) {
  const Figure cases[] = {
      {0.0f, -10.0f, 0.0f},   {1.0f, 10.0f, 0.0f},
      {-0.25f, -10.0f, 0.0f}, {1.5f, 10.0f, 0.0f},
      {-std::numeric_limits<float>::infinity(), -10.0f, 0.0f},
      {std::numeric_limits<float>::infinity(), 10.0f, 0.0f},
  };
  for (const Figure& c : cases) {
    EXPECT_EQ(gausab(c.arg), c.expected) << "p = " << c.arg;
  }
}

// The rational approximation errs by less than 4.5E-4 in the deviate. For p
// below 0.5 the upper-tail probability 1 - p is rounded to 32 bits first,
// which moves the tail probability by up to 2^-25 and so the deviate by up to
// 2^-25 / density; that term dominates far out in the lower tail (about 0.05
// at p = 1E-7). 1E-6 covers the rounding of the rational function itself.
TEST(Gausab, AccuracyAgainstExactQuantile) {
  double worst_central = 0.0;
  for (int k = 1; k < 10000; ++k) {
    const float p = (float)k / 10000.0f;
    const double exact = normal_quantile((double)p);
    const double density = peak_density * std::exp(-0.5 * exact * exact);
    const double bound = 4.5e-4 + std::ldexp(1.0, -25) / density + 1e-6;
    const double err = std::fabs((double)gausab(p) - exact);
    EXPECT_LE(err, bound) << "p = " << p;
    if (p >= 0.001f && p <= 0.999f && err > worst_central) worst_central = err;
  }
  // Between 0.001 and 0.999 the handbook bound holds as it stands.
  EXPECT_LE(worst_central, 4.5e-4 + 1e-6);
  for (float p : {1e-7f, 1e-6f, 1e-5f, 1e-4f}) {
    const double exact = normal_quantile((double)p);
    const double density = peak_density * std::exp(-0.5 * exact * exact);
    EXPECT_LE(std::fabs((double)gausab(p) - exact), 4.5e-4 + std::ldexp(1.0, -25) / density)
        << "p = " << p;
  }
}

TEST(Gauscf, QuotedFigures) {
  const Figure cases[] = {
      {0.0f, 0.5000002f, 1e-7f}, {1.96f, 0.975002f, 1e-6f}, {-1.96f, 0.024998f, 1e-6f},
  };
  for (const Figure& c : cases) {
    EXPECT_NEAR(gauscf(c.arg), c.expected, c.tolerance) << "x = " << c.arg;
  }
  // The approximation does not pass through the median exactly.
  EXPECT_NE(gauscf(0.0f), 0.5f);
}

TEST(Gauscf, ExactlyZeroOrOneAtAndBeyondTheLimit) {
  const float inf = std::numeric_limits<float>::infinity();
  const Figure cases[] = {
      // 18.3 itself goes through the formula, whose tail underflows to 0.
      {18.3f, 1.0f, 0.0f}, {-18.3f, 0.0f, 0.0f},
      {18.4f, 1.0f, 0.0f}, {-18.4f, 0.0f, 0.0f},
      {1e30f, 1.0f, 0.0f}, {-1e30f, 0.0f, 0.0f},
      {inf, 1.0f, 0.0f},   {-inf, 0.0f, 0.0f},
  };
  for (const Figure& c : cases) {
    EXPECT_EQ(gauscf(c.arg), c.expected) << "x = " << c.arg;
  }
}

TEST(Gauscf, NanGivesNan) {
  EXPECT_TRUE(std::isnan(gauscf(std::numeric_limits<float>::quiet_NaN())));
}

// The handbook formula errs by under 7.5E-8 with its full coefficients; with
// the seven-digit coefficients and 0.3989423 it errs by up to 2.1E-7 near 0
// even in double precision, and the 32-bit evaluation adds about as much
// again (4.1E-7 worst, at |x| = 0.034). 5E-7 is the bound a user can rely on.
TEST(Gauscf, AccuracyAgainstExactDistribution) {
  double worst = 0.0;
  for (int i = -40000; i <= 40000; ++i) {
    const float x = (float)i * 0.00025f;
    const double err = std::fabs((double)gauscf(x) - normal_cdf((double)x));
    if (err > worst) worst = err;
    ASSERT_LE(err, 5e-7) << "x = " << x;
  }
  std::printf("gauscf worst absolute error on [-10, 10]: %.3g\n", worst);
}

// The double-precision deviate the gage limits use, against bisection on
// erfc, over the body and both tails; and NaN where no deviate exists.
TEST(NormalDeviate, AgreesWithTheExactQuantile) {
  for (double p : {1e-12, 1e-6, 0.001, 0.02425, 0.05, 0.165, 0.25, 0.5, 0.75, 0.835, 0.95, 0.97575, 0.999})
    EXPECT_NEAR(normal_deviate(p), normal_quantile(p), 1e-12 * (1 + std::fabs(normal_quantile(p)))) << p;
  EXPECT_NEAR(normal_deviate(0.95), 1.6448536269514722, 1e-14);
  // Where bisection on the cdf cannot resolve the tail: the figure of an
  // outside library for the same double 1 - 1E-9.
  EXPECT_NEAR(normal_deviate(1 - 1e-9), 5.997807019601637, 1e-11);
  for (double p : {0.0, 1.0, -0.5, std::nan("")}) EXPECT_TRUE(std::isnan(normal_deviate(p))) << p;
}

}  // namespace
