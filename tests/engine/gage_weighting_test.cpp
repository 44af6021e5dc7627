// The weighting and transfer formulas against hand-worked figures.
#include <gtest/gtest.h>

#include <cmath>

#include "kelvor/gaged.h"

namespace {

using kelvor::combine_correlated;
using kelvor::combine_independent;
using kelvor::transfer_factor;

// The variance of a ys + (1 - a) yr for estimates of variances vs, vr and covariance c.
double variance_at(double a, double vs, double vr, double c) {
  return a * a * vs + (1 - a) * (1 - a) * vr + 2 * a * (1 - a) * c;
}

TEST(GageWeighting, TwoStationToyCaseByHand) {
  // A regional estimate from two pool stations with GLS weights 0.6 and 0.4,
  // whose sampling covariances with the gage are 0.003 and 0.002:
  // C = 0.6 * 0.003 + 0.4 * 0.002 = 0.0026. With Vs = 0.010 and Vr = 0.006,
  // Vs + Vr - 2C = 0.0108, a = 0.0034 / 0.0108 = 0.314815 and
  // Vw = (0.00006 - 0.00000676) / 0.0108 = 0.00492963.
  const double c = 0.6 * 0.003 + 0.4 * 0.002;
  const auto w = combine_correlated(3.0, 0.010, 3.2, 0.006, c);
  ASSERT_TRUE(w);
  EXPECT_NEAR(w->weight_at_site, 0.314815, 1e-6);
  EXPECT_NEAR(w->variance, 0.00492963, 1e-8);
  EXPECT_NEAR(w->log_estimate, 0.314815 * 3.0 + 0.685185 * 3.2, 1e-6);
  // The independent weights on the same figures: 0.375 and 0.00375.
  const auto i = combine_independent(3.0, 0.010, 3.2, 0.006);
  EXPECT_NEAR(i.weight_at_site, 0.375, 1e-12);
  EXPECT_NEAR(i.variance, 0.00375, 1e-12);
  EXPECT_NEAR(i.log_estimate, 3.125, 1e-12);
}

TEST(GageWeighting, WeightsMinimiseTheVarianceAndStateIt) {
  // For each case, no weight on a fine grid gives a smaller variance than the
  // formula's, and the formula's variance is that of its own weight.
  const double cases[][3] = {{0.010, 0.006, 0.0026}, {0.02, 0.004, 0.0}, {0.004, 0.03, 0.003},
                             {0.01, 0.01, -0.002}, {0.015, 0.005, 0.0049}};
  for (const auto& k : cases) {
    const auto w = combine_correlated(0.0, k[0], 1.0, k[1], k[2]);
    ASSERT_TRUE(w) << k[0] << " " << k[1] << " " << k[2];
    EXPECT_NEAR(w->variance, variance_at(w->weight_at_site, k[0], k[1], k[2]), 1e-14);
    for (double a = 0.0; a <= 1.0; a += 0.001)
      EXPECT_GE(variance_at(a, k[0], k[1], k[2]), w->variance - 1e-15) << "a = " << a;
  }
}

TEST(GageWeighting, VarianceOfAnyWeights) {
  // a = 0.5, Vs = 0.01, Vr = 0.02, C = 0.002: 0.0025 + 0.005 + 0.001 = 0.0085.
  EXPECT_NEAR(kelvor::combination_variance(0.5, 0.01, 0.02, 0.002), 0.0085, 1e-15);
  // At the weights' own optimum it is the stated minimum; with C = 0 and the
  // independent weight it is Vs Vr / (Vs + Vr).
  const auto w = combine_correlated(0, 0.010, 0, 0.006, 0.0026);
  EXPECT_NEAR(kelvor::combination_variance(w->weight_at_site, 0.010, 0.006, 0.0026), w->variance, 1e-15);
  EXPECT_NEAR(kelvor::combination_variance(0.375, 0.010, 0.006, 0.0), 0.00375, 1e-15);
}

TEST(GageWeighting, NoCovarianceIsTheIndependentFormula) {
  for (double vs : {0.001, 0.012, 0.05})
    for (double vr : {0.003, 0.02}) {
      const auto w = combine_correlated(3.1, vs, 2.9, vr, 0.0);
      const auto i = combine_independent(3.1, vs, 2.9, vr);
      ASSERT_TRUE(w);
      EXPECT_DOUBLE_EQ(w->weight_at_site, i.weight_at_site);
      EXPECT_DOUBLE_EQ(w->log_estimate, i.log_estimate);
      EXPECT_DOUBLE_EQ(w->variance, i.variance);
    }
}

TEST(GageWeighting, UnsupportedCovariancesGiveNoCombination) {
  // Vs + Vr - 2C <= 0 (at zero and below), and weights below 0 (C > Vr) or
  // above 1 (C > Vs): the caller falls back to the independent weights.
  EXPECT_FALSE(combine_correlated(0, 0.01, 0, 0.01, 0.01));
  EXPECT_FALSE(combine_correlated(0, 0.01, 0, 0.01, 0.011));
  EXPECT_FALSE(combine_correlated(0, 0.02, 0, 0.004, 0.005));
  EXPECT_FALSE(combine_correlated(0, 0.004, 0, 0.02, 0.005));
  EXPECT_FALSE(combine_correlated(0, 0.01, 0, 0.01, std::nan("")));
  // The bounds themselves are usable: C = Vr puts all the weight on the regional estimate.
  const auto edge = combine_correlated(1, 0.02, 2, 0.004, 0.004);
  ASSERT_TRUE(edge);
  EXPECT_DOUBLE_EQ(edge->weight_at_site, 0.0);
  EXPECT_DOUBLE_EQ(edge->log_estimate, 2.0);
}

TEST(GageTransfer, AreaRatioRule) {
  // R = 1.2 at a gage of 100 mi2: the full correction at the gage's size,
  // none at half or one and a half times it, halfway between at 0.75 and 1.25.
  struct Case {
    double au, expected;
  } cases[] = {{100, 1.2}, {50, 1.0}, {150, 1.0}, {75, 1.1}, {125, 1.1}, {90, 1.16}};
  for (const Case& c : cases) {
    const auto f = transfer_factor(1.2, c.au, 100);
    ASSERT_TRUE(f) << c.au;
    EXPECT_NEAR(*f, c.expected, 1e-12) << c.au;
  }
  // A gage estimate below its regional one is carried the same way.
  EXPECT_NEAR(*transfer_factor(0.8, 120, 100), 0.8 + 0.4 * 0.2, 1e-12);
  // Outside the ratio range the rule does not apply.
  for (double au : {49.99, 150.01, 10.0, 1000.0}) EXPECT_FALSE(transfer_factor(1.2, au, 100)) << au;
  // The bounds are not lost to the rounding of a stored area.
  EXPECT_NEAR(*transfer_factor(1.2, 150.0, 99.99999), 1.0, 1e-6);
  EXPECT_NEAR(*transfer_factor(1.2, 50.0, 100.00001), 1.0, 1e-6);
}

}  // namespace
