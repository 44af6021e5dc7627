// Student's t probability and quantile: the quoted figures, the border of
// every branch, non-finite arguments, and the accuracy of both functions
// against an exact Student's t computed here in double precision.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <limits>
#include <memory>

#include <gtest/gtest.h>

#include "numerics/student.h"

using namespace kelvor::detail;

namespace {

// ---- Exact Student's t in double precision --------------------------------

// Continued fraction of the incomplete beta function (modified Lentz).
double beta_fraction(double a, double b, double x) {
  const double tiny = 1e-300;
  const double qab = a + b, qap = a + 1.0, qam = a - 1.0;
  double c = 1.0;
  double d = 1.0 - qab * x / qap;
  if (std::fabs(d) < tiny) d = tiny;
  d = 1.0 / d;
  double h = d;
  for (int m = 1; m <= 10000; ++m) {
    const int m2 = 2 * m;
    double aa = m * (b - m) * x / ((qam + m2) * (a + m2));
    d = 1.0 + aa * d;
    if (std::fabs(d) < tiny) d = tiny;
    c = 1.0 + aa / c;
    if (std::fabs(c) < tiny) c = tiny;
    d = 1.0 / d;
    h *= d * c;
    aa = -(a + m) * (qab + m) * x / ((a + m2) * (qap + m2));
    d = 1.0 + aa * d;
    if (std::fabs(d) < tiny) d = tiny;
    c = 1.0 + aa / c;
    if (std::fabs(c) < tiny) c = tiny;
    d = 1.0 / d;
    const double step = d * c;
    h *= step;
    if (std::fabs(step - 1.0) < 1e-16) break;
  }
  return h;
}

// Regularized incomplete beta function I_x(a, b), with y = 1 - x passed in
// so that a y near 0 keeps its digits.
double incomplete_beta(double a, double b, double x, double y) {
  if (x <= 0.0) return 0.0;
  if (y <= 0.0) return 1.0;
  const double front = std::exp(std::lgamma(a + b) - std::lgamma(a) - std::lgamma(b) +
                                a * std::log(x) + b * std::log(y));
  if (x < (a + 1.0) / (a + b + 2.0)) return front * beta_fraction(a, b, x) / a;
  return 1.0 - front * beta_fraction(b, a, y) / b;
}

// P(T <= t) for n degrees of freedom: the tail beyond |t| is
// I_{n/(n+t^2)}(n/2, 1/2) / 2.
double t_cdf(double t, int n) {
  const double t2 = t * t;
  const double tail = 0.5 * incomplete_beta(0.5 * n, 0.5, n / (n + t2), t2 / (n + t2));
  return t > 0.0 ? 1.0 - tail : tail;
}

// The t with P(T <= t) = p, by bracketing and bisection on t_cdf.
double t_quantile(double p, int n) {
  double lo = -1.0, hi = 1.0;
  while (t_cdf(lo, n) > p) lo *= 2.0;
  while (t_cdf(hi, n) < p) hi *= 2.0;
  for (int i = 0; i < 200; ++i) {
    const double mid = 0.5 * (lo + hi);
    if (t_cdf(mid, n) < p) lo = mid; else hi = mid;
  }
  return 0.5 * (lo + hi);
}

TEST(ExactStudentT, MatchesClosedFormsForOneTwoAndThreeDegrees) {
  const double pi = 3.14159265358979323846;
  for (int i = -400; i <= 400; ++i) {
    const double t = i * 0.05;
    EXPECT_NEAR(t_cdf(t, 1), 0.5 + std::atan(t) / pi, 1e-13) << t;
    EXPECT_NEAR(t_cdf(t, 2), 0.5 + t / (2.0 * std::sqrt(2.0 + t * t)), 1e-13) << t;
    const double r3 = std::sqrt(3.0);
    EXPECT_NEAR(t_cdf(t, 3), 0.5 + (std::atan(t / r3) + r3 * t / (3.0 + t * t)) / pi, 1e-13)
        << t;
  }
  EXPECT_NEAR(t_quantile(0.975, 10), 2.228138852, 1e-9);  // the tabled value
  for (int n : {1, 2, 7, 60}) {
    for (double p : {1e-7, 0.05, 0.4999, 0.835}) {
      EXPECT_NEAR(t_cdf(t_quantile(p, n), n), p, 1e-13 + 1e-12 * p) << p << ", " << n;
    }
  }
}

// ---- Quoted figures -----------------------------------------------------------

struct ProbCase {
  float t;
  int32_t n;
  float expected;
  float tolerance;  // one unit in the last quoted digit
};

TEST(Stutp, QuotedFigures) {
  const ProbCase cases[] = {
      {1.0f, 1, 0.75f, 1e-6f},        {2.0f, 2, 0.908248f, 1e-6f},
      {2.0f, 10, 0.963306f, 1e-6f},   {-2.0f, 10, 0.036694f, 1e-6f},
      {-2.0f, 30, 0.027312f, 1e-6f},  {0.0f, 20, 0.5000002f, 1e-7f},
      {0.0f, 201, 0.5000002f, 1e-7f},
  };
  for (const ProbCase& c : cases) {
    EXPECT_NEAR(stutp(c.t, c.n), c.expected, c.tolerance) << "t = " << c.t << ", n = " << c.n;
  }
}

TEST(Stutp, NoDegreesOfFreedomGivesOneHalf) {
  const float inf = std::numeric_limits<float>::infinity();
  for (int32_t n : {0, -1, -3, std::numeric_limits<int32_t>::min()}) {
    for (float t : {0.0f, 2.0f, -7.5f, 1e20f, inf, std::numeric_limits<float>::quiet_NaN()}) {
      EXPECT_EQ(stutp(t, n), 0.5f) << "t = " << t << ", n = " << n;
    }
  }
}

TEST(Stutp, ZeroIsTheExactMedianOnlyForTheSeries) {
  // The series give exactly 0.5; above 19 degrees of freedom the normal
  // approximation's offset at 0 shows.
  for (int32_t n = 1; n <= 19; ++n) EXPECT_EQ(stutp(0.0f, n), 0.5f) << "n = " << n;
  for (int32_t n : {20, 21, 60, 200, 201, 100000}) {
    EXPECT_NE(stutp(0.0f, n), 0.5f) << "n = " << n;
    EXPECT_NEAR(stutp(0.0f, n), 0.5000002f, 1e-7f) << "n = " << n;
  }
}

// ---- Branch borders -----------------------------------------------------------

// Bounds a user can rely on, found against the exact distribution (see the
// accuracy tests below for their derivation).
const double series_bound = 3e-7;

double asymptotic_bound(double t, int n) {
  return 5e-7 + 1.5e-8 * n / std::max(std::fabs(t), 1e-3 * std::sqrt((double)n));
}

TEST(Stutp, EachBranchIsAccurateAtItsBorder) {
  struct Border {
    float t;
    int32_t n;
    bool asymptotic;
    const char* what;
  };
  const Border cases[] = {
      {1.9f, 19, false, "cosine series, t^2 just under 4"},
      {-1.9f, 19, false, "cosine series, negative t"},
      {1.9999999f, 19, false, "cosine series, last float below 2"},
      {2.0f, 19, false, "tail series, t^2 = 4"},
      {-2.0f, 19, false, "tail series, negative t"},
      {4.0f, 20, true, "asymptotic, t^2 = 16 < 20"},
      {4.472f, 20, true, "asymptotic, t^2 just under 20"},
      {-4.472f, 20, true, "asymptotic, negative t"},
      {4.4722f, 20, false, "tail series, t^2 just over 20"},
      {14.14f, 200, true, "asymptotic, t^2 just under n = 200"},
      {14.15f, 200, false, "tail series, t^2 just over n = 200"},
      {3.0f, 201, true, "asymptotic for any t above 200 degrees"},
      {15.0f, 201, true, "asymptotic, t^2 above n"},
      {-15.0f, 201, true, "asymptotic, t^2 above n, negative t"},
  };
  for (const Border& c : cases) {
    const double exact = t_cdf(c.t, c.n);
    const double bound = c.asymptotic ? asymptotic_bound(c.t, c.n) : series_bound;
    EXPECT_NEAR(stutp(c.t, c.n), exact, bound) << c.what << ": t = " << c.t << ", n = " << c.n;
  }
  // The two sides of each border agree as the exact distribution does.
  EXPECT_NEAR(stutp(2.0f, 19) - stutp(1.9999999f, 19), t_cdf(2.0, 19) - t_cdf(1.9999999, 19),
              2.0 * series_bound);
  EXPECT_NEAR(stutp(4.4722f, 20) - stutp(4.472f, 20), t_cdf(4.4722, 20) - t_cdf(4.472, 20),
              series_bound + asymptotic_bound(4.472, 20));
}

// ---- Non-finite and overflowing t ---------------------------------------------

TEST(Stutp, NonFiniteOrOverflowingTReturnsNan) {
  // t * t is NaN or overflows, so the tail series' running value turns NaN and
  // never settles; every branch must still return at once.
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  for (float t : {nan, inf, -inf, 1e20f, -1e20f, 1.9e19f}) {
    for (int32_t n : {1, 2, 3, 5, 19, 20, 30, 200, 201, 1000}) {
      // A loop that never ends hangs here until the test runner's own time-out.
      const float v = stutp(t, n);
      EXPECT_TRUE(std::isnan(v)) << "t = " << t << ", n = " << n << " gave " << v;
    }
  }
}

TEST(Stutp, LargestTWhoseSquareFitsGivesCertainty) {
  // Up to the overflow of t * t the series still settle, on 1 and 0.
  for (float t : {1.8e19f, 1e10f}) {
    for (int32_t n : {1, 2, 5, 19, 20, 200, 201}) {
      EXPECT_EQ(stutp(t, n), 1.0f) << "t = " << t << ", n = " << n;
      EXPECT_NEAR(stutp(-t, n), 0.0f, 1e-9f) << "t = " << -t << ", n = " << n;
    }
  }
}

// ---- stutx figures and special values ----------------------------------------

struct QuantCase {
  float p;
  int32_t n;
  float expected;
  float tolerance;  // one unit in the last quoted digit
};

TEST(Stutx, QuotedFigures) {
  const QuantCase cases[] = {
      {0.95f, 1, 6.31375f, 1e-5f},   {0.95f, 2, 2.91999f, 1e-5f},
      {0.95f, 10, 1.81291f, 1e-5f},  {0.95f, 30, 1.69765f, 1e-5f},
      {0.835f, 30, 0.99014f, 1e-5f}, {0.75f, 30, 0.68245f, 1e-5f},
  };
  for (const QuantCase& c : cases) {
    EXPECT_NEAR(stutx(c.p, c.n), c.expected, c.tolerance) << "p = " << c.p << ", n = " << c.n;
  }
}

TEST(Stutx, LowerTailMirrorsUpperTail) {
  // 1 - 0.95 is not exactly 0.05 in 32 bits, so the magnitudes may differ in
  // the last places (3 units at one degree of freedom, where 1/tan magnifies).
  for (int32_t n = 1; n <= 60; ++n) {
    const float up = stutx(0.95f, n);
    const float down = stutx(0.05f, n);
    EXPECT_GT(up, 0.0f) << "n = " << n;
    EXPECT_LT(down, 0.0f) << "n = " << n;
    EXPECT_NEAR(-down, up, 4.0f * (std::nextafter(up, 1e30f) - up)) << "n = " << n;
  }
}

TEST(Stutx, SpecialValues) {
  const float inf = std::numeric_limits<float>::infinity();
  const QuantCase cases[] = {
      {0.5f, 10, 0.0f, 0.0f},     {0.5f, 1, 0.0f, 0.0f},     {0.5f, 0, 0.0f, 0.0f},
      {0.0f, 10, -1e38f, 0.0f},   {1.0f, 10, 1e38f, 0.0f},   {0.7f, 0, 1e38f, 0.0f},
      {0.3f, -4, -1e38f, 0.0f},   {-0.2f, 5, -1e38f, 0.0f},  {1.5f, 5, 1e38f, 0.0f},
      {-inf, 5, -1e38f, 0.0f},    {inf, 5, 1e38f, 0.0f},     {0.0f, 1, -1e38f, 0.0f},
      {1.0f, 2, 1e38f, 0.0f},
  };
  for (const QuantCase& c : cases) {
    EXPECT_EQ(stutx(c.p, c.n), c.expected) << "p = " << c.p << ", n = " << c.n;
  }
}

// ---- Accuracy against the exact distribution ----------------------------------

// stutp, 1 to 60 degrees of freedom. Where the exact series are used (n up to
// 19, or t^2 at least n) the only error is 32-bit rounding: 1.7E-7 worst,
// bound 3E-7. The asymptotic transform itself is accurate to 1E-11 in exact
// arithmetic, but b = 1 + t^2/n is rounded to 32 bits (half a unit, 6E-8)
// before its logarithm is taken; that moves the normal deviate D ~ |t| by
// about (n - 0.5) * 6E-8 / (2 D) and the probability by the density (at most
// 0.4) times that: 1.2E-8 n / |t|, largest just above the switch to the
// series for ln(b) at t^2/n = 1E-6, where it reaches about 1E-4 at 60 degrees
// of freedom. On top comes gauscf's 5E-7. For |t| of 1 or more that is about
// 1E-6; near t = 0 up to 1E-4.
TEST(StutpAccuracy, WithinBoundsForOneToSixtyDegrees) {
  double worst_series = 0.0;
  double worst_ratio = 0.0;
  double worst_asym_beyond_one = 0.0;
  auto check = [&](float t, int32_t n) {
    const double exact = t_cdf((double)t, n);
    const double err = std::fabs((double)stutp(t, n) - exact);
    const bool asymptotic = n > 19 && (double)t * t < n;
    if (!asymptotic) {
      worst_series = std::max(worst_series, err);
      EXPECT_LE(err, series_bound) << "t = " << t << ", n = " << n;
    } else {
      const double bound = asymptotic_bound(t, n);
      worst_ratio = std::max(worst_ratio, err / bound);
      if (std::fabs(t) >= 1.0f) worst_asym_beyond_one = std::max(worst_asym_beyond_one, err);
      EXPECT_LE(err, bound) << "t = " << t << ", n = " << n;
    }
  };
  for (int32_t n = 1; n <= 60; ++n) {
    for (int i = -800; i <= 800; ++i) check((float)i * 0.01f, n);
    // Around the switch to ln(b), where the rounding of b hurts most.
    const float knee = (float)std::sqrt(n * 1e-6);
    for (int k = 0; k <= 400; ++k) check(knee * (0.9f + (float)k * 0.005f), n);
  }
  std::printf("stutp worst error: series %.3g; asymptotic %.2f of its bound, %.3g for |t| >= 1\n",
              worst_series, worst_ratio, worst_asym_beyond_one);
  EXPECT_LE(worst_asym_beyond_one, 1.5e-6);
}

// stutx, 1 to 60 degrees of freedom, measured as the error of the probability
// that the returned quantile stands for. From 3 degrees on the quantile
// inherits gausab's 4.5E-4 error in the normal deviate, which shifts the
// probability by at most 4.5E-4 times the normal density, 1.8E-4. One degree
// of freedom is a closed form, good to 1E-7. Two degrees of freedom is a closed
// form too, but 2 / ((2 - P) P) - 2 cancels as p nears 0.5: one unit of 2 in
// the last place (2^-22) gives a quantile of 2^-11 instead of nearly 0, a
// probability error of 1.7E-4, so the same 1.8E-4 bound applies.
TEST(StutxAccuracy, ProbabilityErrorWithinGausabBound) {
  const double gausab_bound = 4.5e-4 * 0.3989422804014327;
  float probabilities[1000 + 10];
  int count = 0;
  for (int k = 1; k < 1000; ++k) probabilities[count++] = (float)k / 1000.0f;
  for (float p : {1e-7f, 1e-5f, 1e-4f, 0.9999f}) probabilities[count++] = p;
  probabilities[count++] = std::nextafter(0.5f, 0.0f);
  probabilities[count++] = std::nextafter(0.5f, 1.0f);
  double worst[3] = {0.0, 0.0, 0.0};  // n = 1, n = 2, n >= 3
  for (int32_t n = 1; n <= 60; ++n) {
    const double bound = n == 1 ? 1e-7 : gausab_bound;
    for (int i = 0; i < count; ++i) {
      const float p = probabilities[i];
      const float x = stutx(p, n);
      const double err = std::fabs(t_cdf((double)x, n) - (double)p);
      double& w = worst[n < 3 ? n - 1 : 2];
      w = std::max(w, err);
      EXPECT_LE(err, bound) << "p = " << p << ", n = " << n << ", x = " << x;
    }
  }
  std::printf("stutx worst probability error: n=1 %.3g, n=2 %.3g, n>=3 %.3g\n", worst[0],
              worst[1], worst[2]);
}

// The report's limits use the one-sided probabilities of the 90-, 67- and
// 50-percent intervals. Their quantiles carry gausab's error at those points
// (3.0E-4 at the 0.75 deviate 0.674, 0.045 percent): within 5E-4 relative.
TEST(StutxAccuracy, ReportLimitsWithinHalfAPermille) {
  for (int32_t n = 1; n <= 60; ++n) {
    for (float p : {0.95f, 0.835f, 0.75f, 0.25f, 0.165f, 0.05f}) {
      const double exact = t_quantile((double)p, n);
      EXPECT_NEAR(stutx(p, n) / exact, 1.0, 5e-4) << "p = " << p << ", n = " << n;
    }
  }
}

}  // namespace
