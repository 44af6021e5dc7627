// A station's frequency curve recovered from its six quantiles, and the
// at-site variance of its quantiles with the skew's own error, against
// curves built by hand, the generator's own fits, an independent
// recomputation and a simulation.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "kelvor/at_site.h"
#include "kelvor/gaged.h"
#include "numerics/normal.h"
#include "support/run_command.h"

using namespace testing_support;

namespace {

const double Z[6] = {0.0, 0.8416212335729143, 1.2815515655446004, 1.7506860712521692, 2.0537489106318225,
                     2.3263478740408408};

// The Wilson-Hilferty factor as the generator writes it, with the division.
double wh(double g, double z) {
  if (std::fabs(g) < 1e-9) return z;
  const double b = 1.0 + g * z / 6.0 - g * g / 36.0;
  return 2.0 / g * (b * b * b - 1.0);
}

TEST(StationCurve, AbscissaeAreTheNormalQuantiles) {
  for (int t = 0; t < 6; ++t)
    EXPECT_NEAR(Z[t], kelvor::detail::normal_deviate(1.0 - 1.0 / kelvor::RECURRENCE_INTERVALS[t]), 2e-15) << t;
}

double round5(double v) { return std::round(v * 1e5) / 1e5; }

TEST(StationCurve, RecoversHandBuiltCurvesFromFiveDecimals) {
  const double cases[][3] = {{2.9, 0.16, -1.0}, {3.4, 0.30, -0.5}, {2.1, 0.45, -0.1}, {3.0, 0.25, 0.0},
                             {3.8, 0.35, 0.3}, {1.7, 0.50, 0.9}, {4.2, 0.20, 1.8}, {2.5, 0.40, -1.9}};
  for (const auto& c : cases) {
    std::array<double, 6> y{};
    for (int t = 0; t < 6; ++t) y[t] = round5(c[0] + c[1] * wh(c[2], Z[t]));
    const kelvor::FrequencyCurve f = kelvor::frequency_curve(y);
    SCOPED_TRACE("mean " + std::to_string(c[0]) + " sd " + std::to_string(c[1]) + " skew " + std::to_string(c[2]));
    ASSERT_TRUE(f.ok());
    // Rounding to 5 decimals moves each value by up to 5e-6.
    EXPECT_NEAR(f.mean, c[0], 2e-5);
    EXPECT_NEAR(f.sd / c[1], 1.0, 1e-4);
    EXPECT_NEAR(f.skew, c[2], 2e-4);
    EXPECT_LT(f.misfit, 1e-5);
  }
  // Values that lie on no such curve show it in the misfit, and a flat or
  // falling set gives no curve with a positive spread.
  const kelvor::FrequencyCurve bent = kelvor::frequency_curve({3.0, 3.2, 3.5, 3.55, 3.9, 3.92});
  EXPECT_GT(bent.misfit, kelvor::CURVE_MISFIT_WARN);
  EXPECT_FALSE(kelvor::frequency_curve({3.0, 3.0, 3.0, 3.0, 3.0, 3.0}).ok());
  EXPECT_FALSE(kelvor::frequency_curve({3.9, 3.8, 3.5, 3.3, 3.2, 3.1}).ok());
  EXPECT_FALSE(kelvor::frequency_curve({3.0, 3.2, NAN, 3.5, 3.6, 3.7}).ok());
}

// Columns of the generator's truth file by name, per station.
std::map<long long, std::map<std::string, double>> read_truth(const fs::path& csv) {
  std::ifstream in(csv);
  std::string line;
  std::getline(in, line);
  std::vector<std::string> names;
  std::istringstream h(line);
  for (std::string v; std::getline(h, v, ',');) names.push_back(v);
  std::map<long long, std::map<std::string, double>> out;
  while (std::getline(in, line)) {
    std::istringstream f(line);
    std::map<std::string, double> row;
    std::string v;
    for (const std::string& n : names)
      if (std::getline(f, v, ',')) row[n] = std::stod(v);
    out[static_cast<long long>(row["station"])] = row;
  }
  return out;
}

TEST(StationCurve, RecoversTheGeneratorsOwnFitsOfTheBundledData) {
  ScratchDir dir;
  const fs::path generator = fs::path(KELVOR_BINARY).parent_path() / "gen_morva_data";
  const std::string cmd = "'" + generator.string() + "' '" + dir.path.string() + "' --truth '" +
                          (dir.path / "truth.csv").string() + "' > /dev/null";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  const auto truth = read_truth(dir.path / "truth.csv");
  const kelvor::LoadOutcome l = kelvor::load_database(std::string(KELVOR_SOURCE_DIR) + "/data", kelvor::Units::english);
  ASSERT_TRUE(l.database);
  const kelvor::Database& db = *l.database;
  ASSERT_EQ(truth.size(), static_cast<std::size_t>(db.size()));
  double worst_sd = 0.0, worst_skew = 0.0;
  for (int r = 1; r <= db.size(); ++r) {
    const auto& t = truth.at(db.station_number(r));
    const kelvor::FrequencyCurve c = kelvor::frequency_curve_of(db, r);
    ASSERT_TRUE(c.ok());
    worst_sd = std::max(worst_sd, std::fabs(c.sd / t.at("fit_sd") - 1.0));
    worst_skew = std::max(worst_skew, std::fabs(c.skew - t.at("fit_skew")));
    EXPECT_EQ(db.concurrent_years(r, r), static_cast<float>(t.at("years")));
  }
  EXPECT_LT(worst_sd, 1e-4);
  EXPECT_LT(worst_skew, 2e-4);
}

// Vs recomputed apart from the library: the factor with its division and
// its slope by a central difference.
double reference_vs(double s, double g, double n, double z, double mse) {
  const double h = 1e-5;
  const double k = wh(g, z);
  const double dk = (wh(g + h, z) - wh(g - h, z)) / (2.0 * h);
  return s * s / n * (1.0 + g * k + k * k / 2.0 * (1.0 + 0.75 * g * g)) + s * s * dk * dk * mse;
}

TEST(AtSiteVariance, EqualsAnIndependentRecomputation) {
  const double cases[][4] = {{0.30, -0.30, 40, 0.302}, {0.16, -0.9, 12, 0.302}, {0.45, 0.6, 85, 0.1},
                             {0.25, 0.05, 25, 0.0},    {0.35, 0.30, 60, 1e30}};
  for (const auto& c : cases)
    for (double z : Z) {
      const double mse = kelvor::weighted_skew_mse(c[2], c[3]);
      const double v = kelvor::quantile_variance(c[0], c[1], c[2], z, mse);
      EXPECT_NEAR(v / reference_vs(c[0], c[1], c[2], z, mse), 1.0, 1e-8) << c[0] << " " << c[1] << " z " << z;
    }
  // The skew's mean square errors: 6 (n - 2) / ((n + 1)(n + 3)) alone, and
  // weighted with a regional one by inverse mean square errors.
  EXPECT_NEAR(kelvor::station_skew_mse(40), 6.0 * 38 / (41.0 * 43.0), 1e-15);
  EXPECT_NEAR(kelvor::weighted_skew_mse(40, 0.302), 1.0 / (41.0 * 43.0 / 228.0 + 1.0 / 0.302), 1e-15);
  EXPECT_EQ(kelvor::weighted_skew_mse(40, INFINITY), kelvor::station_skew_mse(40));
  EXPECT_EQ(kelvor::weighted_skew_mse(40, 0.0), 0.0);
  // At zero skew and a known skew the variance is the normal one, s^2 (1 + z^2/2) / n.
  EXPECT_NEAR(kelvor::quantile_variance(0.3, 0.0, 30, Z[5], 0.0), 0.09 * (1 + Z[5] * Z[5] / 2) / 30, 1e-15);
}

// The limit's offset recomputed apart from the library: c = zc sqrt(v(K + c))
// solved by bisection, v the first-order variance with the limit's own
// factor K + c multiplying the error of s.
double reference_offset(double g, double n, double z, double mse, double zc) {
  const double h = 1e-5;
  const double k = wh(g, z), dk = (wh(g + h, z) - wh(g - h, z)) / (2.0 * h);
  auto gap = [&](double c) {
    const double f = k + c;
    return c * c - zc * zc * ((1.0 + g * f + f * f / 2.0 * (1.0 + 0.75 * g * g)) / n + dk * dk * mse);
  };
  double lo = 0.0, hi = zc > 0.0 ? 50.0 : -50.0;  // gap(0) < 0 < gap(hi)
  for (int i = 0; i < 200; ++i) {
    const double mid = 0.5 * (lo + hi);
    (gap(mid) < 0.0 ? lo : hi) = mid;
  }
  return 0.5 * (lo + hi);
}

TEST(AtSiteLimits, OffsetsEqualAnIndependentSolution) {
  const double cases[][3] = {{-0.30, 40, 0.302}, {-0.9, 12, 0.302}, {0.6, 85, 0.1}, {0.05, 25, 0.0}, {-0.1, 9, 0.2}};
  for (const auto& c : cases)
    for (double zc : {1.6448536269514722, 0.6744897501960817})
      for (double z : Z) {
        SCOPED_TRACE(std::to_string(c[0]) + " n " + std::to_string(c[1]) + " z " + std::to_string(z));
        const double mse = kelvor::weighted_skew_mse(c[1], c[2]);
        const kelvor::QuantileLimits o = kelvor::quantile_limit_offsets(c[0], c[1], z, mse, zc);
        ASSERT_TRUE(o.ok());
        EXPECT_NEAR(o.upper, reference_offset(c[0], c[1], z, mse, zc), 1e-7);
        EXPECT_NEAR(o.lower, reference_offset(c[0], c[1], z, mse, -zc), 1e-7);
        // Wider above than below wherever the error of s counts (K + c > 0 above).
        if (z > 0.5) {
          EXPECT_GT(o.upper, -o.lower);
        }
      }
  // Zero skew, known: the approximate noncentral-t factor of a normal
  // quantile, (K + sqrt(K^2 - a b)) / a with a = 1 - zc^2 / (2n), b = K^2 - zc^2 / n.
  const double n = 30, k = Z[5], zc = 1.6448536269514722;
  const double a = 1.0 - zc * zc / (2.0 * n), b = k * k - zc * zc / n;
  const kelvor::QuantileLimits o = kelvor::quantile_limit_offsets(0.0, n, k, 0.0, zc);
  EXPECT_NEAR(k + o.upper, (k + std::sqrt(k * k - a * b)) / a, 1e-12);
  EXPECT_NEAR(k + o.lower, (k - std::sqrt(k * k - a * b)) / a, 1e-12);
  // A long record: the symmetric +/- zc sqrt(Vs) / s.
  const kelvor::QuantileLimits big = kelvor::quantile_limit_offsets(-0.3, 1e7, Z[5], 1e-6, zc);
  const double half = zc * std::sqrt(kelvor::quantile_variance(1.0, -0.3, 1e7, Z[5], 1e-6));
  EXPECT_NEAR(big.upper / half, 1.0, 1e-3);
  EXPECT_NEAR(-big.lower / half, 1.0, 1e-3);
  // Too short a record for the upper limit to exist: not ok.
  EXPECT_FALSE(kelvor::quantile_limit_offsets(-0.3, 1.2, Z[5], 0.5, zc).ok());
}

TEST(AtSiteLimits, HoldTheirLevelOnEachSideForASimulatedNormalStation) {
  // 30 years of a normal law (skew 0, known): the 100-year quantile's
  // one-sided 95 % limits from the sample mean and standard deviation. The
  // symmetric limits +/- zc sqrt(Vs) miss above 9 % of the time and below
  // 2 %; these offsets miss about 5.5 and 4.9 % (the first-order pivot's own
  // error is half a point here). 20000 samples: binomial SE 0.15 points;
  // tolerance one point each side.
  const int n = 30, reps = 20000;
  const double z = Z[5], zc = 1.6448536269514722;
  const kelvor::QuantileLimits o = kelvor::quantile_limit_offsets(0.0, n, z, 0.0, zc);
  ASSERT_TRUE(o.ok());
  std::mt19937_64 rng(20030664);
  std::normal_distribution<double> normal;
  int above = 0, below = 0;
  for (int r = 0; r < reps; ++r) {
    double sum = 0.0, sq = 0.0;
    std::vector<double> x(n);
    for (double& v : x) sum += v = normal(rng);
    const double m = sum / n;
    for (double v : x) sq += (v - m) * (v - m);
    const double s = std::sqrt(sq / (n - 1));
    above += z > m + s * (z + o.upper);
    below += z < m + s * (z + o.lower);
  }
  EXPECT_NEAR(above / static_cast<double>(reps), 0.05, 0.01);
  EXPECT_NEAR(below / static_cast<double>(reps), 0.05, 0.01);
}

TEST(AtSiteVariance, MatchesASimulatedStationUnderItsAssumptions) {
  // One station: 100 years from a log-Pearson III law of skew -0.3; mean and
  // sd by moments, the skew's error drawn apart with the mean square error
  // the formula assumes (its assumptions: the skew's error independent of
  // those of the mean and sd; first order). Tolerance: three standard errors
  // of the simulated mean square error, from the replicates' own spread
  // (about 0.7 % each at 20000 replicates).
  const double mean = 3.0, sd = 0.3, g = -0.3, n = 100, regional = 0.302;
  const double mse = kelvor::weighted_skew_mse(n, regional);
  const double beta = 4.0 / (g * g), alpha = sd * g / 2.0, xi = mean - 2.0 * sd / g;
  std::mt19937_64 rng(29);
  std::gamma_distribution<double> gamma(beta, 1.0);
  std::normal_distribution<double> normal(0.0, 1.0);
  const int reps = 20000;
  double sum[6] = {}, sum2[6] = {};
  std::vector<double> x(static_cast<std::size_t>(n));
  for (int r = 0; r < reps; ++r) {
    double m = 0.0;
    for (double& v : x) m += (v = xi + alpha * gamma(rng));
    m /= n;
    double ss = 0.0;
    for (double v : x) ss += (v - m) * (v - m);
    const double s = std::sqrt(ss / (n - 1.0));
    const double gh = g + std::sqrt(mse) * normal(rng);
    for (int t = 0; t < 6; ++t) {
      const double e = m + s * wh(gh, Z[t]) - (mean + sd * wh(g, Z[t]));
      sum[t] += e * e;
      sum2[t] += e * e * e * e;
    }
  }
  for (int t = 0; t < 6; ++t) {
    const double sim = sum[t] / reps;
    const double se = std::sqrt((sum2[t] / reps - sim * sim) / (reps - 1));
    const double vs = kelvor::quantile_variance(sd, g, n, Z[t], mse);
    EXPECT_NEAR(sim, vs, 3.0 * se) << "T index " << t << ": simulated " << sim << ", Vs " << vs;
  }
}

// The bundled data's files with every station's equivalent years set to its
// record length: no regional skew's worth is counted in them.
void write_without_regional_worth(const fs::path& dir, const kelvor::Database& db) {
  const fs::path data = fs::path(KELVOR_SOURCE_DIR) / "data";
  fs::copy_file(data / "rec664.txt", dir / "rec664.txt");
  std::ifstream in(data / "mv664.dat");
  std::ofstream out(dir / "mv664.dat");
  std::string line;
  std::getline(in, line);
  out << line << "\n";
  for (int r = 1; std::getline(in, line); ++r) {
    std::string years = std::to_string(static_cast<int>(db.concurrent_years(r, r)));
    line.replace(33, 6, std::string(6 - years.size(), ' ') + years);
    out << line << "\n";
  }
}

TEST(RegionalSkewMse, DerivedFromTheEquivalentYears) {
  const kelvor::LoadOutcome l = kelvor::load_database(std::string(KELVOR_SOURCE_DIR) + "/data", kelvor::Units::english);
  ASSERT_TRUE(l.database);
  // The generator weighted every skew with a regional one of MSE 0.302 and
  // wrote the equivalent years to whole years.
  EXPECT_NEAR(kelvor::database_regional_skew_mse(*l.database), 0.302, 0.005);
  ScratchDir dir;
  write_without_regional_worth(dir.path, *l.database);
  const kelvor::LoadOutcome bare = kelvor::load_database(dir.path.string(), kelvor::Units::english);
  ASSERT_TRUE(bare.database) << (bare.error ? bare.error->message : "");
  EXPECT_EQ(bare.database->value(1, kelvor::YEARS), bare.database->concurrent_years(1, 1));
  EXPECT_EQ(kelvor::database_regional_skew_mse(*bare.database), INFINITY);
}

TEST(AtSiteVariance, IsTheGagesVsAndTheCrossValidationsSampVar) {
  const kelvor::LoadOutcome l = kelvor::load_database(std::string(KELVOR_SOURCE_DIR) + "/data", kelvor::Units::english);
  ASSERT_TRUE(l.database);
  const kelvor::Database& db = *l.database;
  const int row = 200;
  kelvor::GageOptions o;
  const kelvor::GageResult g = kelvor::estimate_at_gage(db, db.station_number(row), o);
  ASSERT_TRUE(g.ok());
  const kelvor::FrequencyCurve c = kelvor::frequency_curve_of(db, row);
  const double mse = kelvor::weighted_skew_mse(g.years, kelvor::database_regional_skew_mse(db));
  EXPECT_EQ(g.skew_mse, mse);
  ASSERT_EQ(g.intervals.size(), 6u);
  // Evaluated at the regional pool's skew: the pool's recovered skews
  // weighted by their inverse station-skew MSE.
  const kelvor::Database without = db.without({db.station_number(row)});
  double sum = 0.0, weight = 0.0;
  for (const kelvor::PoolStation& p : g.regional.pool) {
    const double n = without.concurrent_years(p.row, p.row);
    const double w = (n + 1.0) * (n + 3.0) / (6.0 * (n - 2.0));
    sum += w * kelvor::frequency_curve_of(without, p.row).skew;
    weight += w;
  }
  EXPECT_NEAR(g.variance_skew, sum / weight, 1e-12);
  EXPECT_GT(std::fabs(g.variance_skew - c.skew), 0.05);  // so that the check below tells the two apart
  for (int t = 0; t < 6; ++t)
    EXPECT_NEAR(g.intervals[t].at_site_var / kelvor::quantile_variance(c.sd, sum / weight, g.years, Z[t], mse), 1.0,
                1e-12);
  // A regional skew's MSE given by the user is the one used.
  o.regional_skew_mse = 0.1;
  const kelvor::GageResult h = kelvor::estimate_at_gage(db, db.station_number(row), o);
  ASSERT_TRUE(h.ok());
  EXPECT_EQ(h.skew_mse, kelvor::weighted_skew_mse(h.years, 0.1));
  EXPECT_LT(h.intervals[5].at_site_var, g.intervals[5].at_site_var);
  o.regional_skew_mse = -0.1;
  const kelvor::GageResult bad = kelvor::estimate_at_gage(db, db.station_number(row), o);
  ASSERT_FALSE(bad.ok());
  EXPECT_NE(bad.error->message.find("must be 0 or above"), std::string::npos);
}

}  // namespace
