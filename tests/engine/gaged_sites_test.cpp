// Estimates at and near gages on the bundled data: the regional estimate
// without the gage, the at-site variance and the covariance against a
// computation in double from the database's values, the weighted figures and
// their limits, the transfer rule, and the refusals.
#include "kelvor/gaged.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <filesystem>
#include <string>
#include <vector>

#include "numerics/normal.h"
#include "support/run_command.h"
#include "support/synthetic_db.h"

using namespace kelvor::detail;

namespace fs = std::filesystem;

namespace {

const double Z[6] = {0.0, 0.84162, 1.28155, 1.75069, 2.05375, 2.32635};
constexpr double THETA = 0.983, ALPHA = 0.0025;

// Statute miles between two points: the plane approximation on the Clarke
// 1866 ellipsoid that the correlation model is defined with.
double miles(double lat1, double lat2, double lon1, double lon2) {
  const double rad = M_PI / 180.0, e2 = 0.00676866, a = 6378206.0;
  const double p1 = lat1 * rad, p2 = lat2 * rad, dphi = p1 - p2, dlam = (lon1 - lon2) * rad;
  const double s = std::sin((p1 + p2) / 2.0), w = 1.0 - e2 * s * s, c = std::cos((p1 + p2) / 2.0);
  const double m2 = dphi * dphi * (1.0 - e2) * (1.0 - e2) / (w * w) + c * c * dlam * dlam;
  return std::sqrt(m2) * a / std::sqrt(w) * 0.6213712 / 1000.0;
}

// x = A^-1 b, Gauss-Jordan with partial pivoting.
std::vector<double> solve(std::vector<std::vector<double>> A, std::vector<double> b) {
  const std::size_t n = b.size();
  for (std::size_t c = 0; c < n; ++c) {
    std::size_t p = c;
    for (std::size_t r = c + 1; r < n; ++r)
      if (std::fabs(A[r][c]) > std::fabs(A[p][c])) p = r;
    std::swap(A[c], A[p]);
    std::swap(b[c], b[p]);
    for (std::size_t r = 0; r < n; ++r) {
      if (r == c) continue;
      const double f = A[r][c] / A[c][c];
      for (std::size_t k = c; k < n; ++k) A[r][k] -= f * A[c][k];
      b[r] -= f * b[c];
    }
  }
  for (std::size_t i = 0; i < n; ++i) b[i] /= A[i][i];
  return b;
}

class GagedSites : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    kelvor::LoadOutcome l = kelvor::load_database((fs::path(KELVOR_SOURCE_DIR) / "data").string(),
                                                  kelvor::Units::english);
    ASSERT_TRUE(l.database);
    db_ = new kelvor::Database(*l.database);
  }
  static void TearDownTestSuite() { delete db_; }
  static long long station(int row) { return db_->station_number(row); }
  static kelvor::GageOptions area_only_20() {
    kelvor::GageOptions o;
    o.regional.stations = 20;
    o.regional.criterion = 3;
    o.regional.area_only = true;
    return o;
  }
  static kelvor::Database* db_;
};
kelvor::Database* GagedSites::db_ = nullptr;

TEST_F(GagedSites, AtSiteVarianceAndCovarianceAgainstDoublePrecision) {
  // For a few gages, the regional prediction is rebuilt in double from the
  // pool the engine chose: the pool's covariance matrix gamma2 I + Sigma, the
  // GLS weights w = L^-1 X (X' L^-1 X)^-1 x0, and C = sum of w_i times the
  // covariance of pool station i with the gage (the pool's mean standard
  // deviation times the gage's own, their correlation by distance, their
  // concurrent years). The engine works in 32 bits with a different
  // elimination order; its C agrees to 0.1 % here, while leaving out the
  // correlation's k^2 term, using the pool's spread for the gage's, or the
  // wrong years would each move C by 5 % or more.
  for (int row : {3, 120, 333, 501, 640}) {
    SCOPED_TRACE("row " + std::to_string(row));
    const kelvor::GageResult g = kelvor::estimate_at_gage(*db_, station(row), area_only_20());
    ASSERT_TRUE(g.ok()) << g.error->message;
    ASSERT_EQ(g.intervals.size(), 6u);
    const kelvor::Database without = db_->without({db_->station_number(row)});
    const std::vector<kelvor::PoolStation>& pool = g.regional.pool;
    const std::size_t n = pool.size();
    for (const kelvor::PoolStation& p : pool) ASSERT_NE(static_cast<long long>(p.station), g.gage);

    const double ns = db_->concurrent_years(row, row);
    // The gage's own curve, recovered from its six values (checked against
    // hand-built curves in at_site_variance_test).
    const kelvor::FrequencyCurve curve = kelvor::frequency_curve_of(*db_, row);
    const double own_sd = curve.sd;
    double sbar = 0.0;
    for (const kelvor::PoolStation& p : pool)
      sbar += (without.value(p.row, kelvor::LOG_Q2 + 5) - without.value(p.row, kelvor::LOG_Q2)) / Z[5];
    sbar /= static_cast<double>(n);
    // Vs is evaluated at the pool's skew, its stations' recovered skews
    // weighted by their inverse station-skew MSE.
    double pool_skew = 0.0, pool_weight = 0.0;
    for (const kelvor::PoolStation& p : pool) {
      const double ni = without.concurrent_years(p.row, p.row);
      const double w = (ni + 1.0) * (ni + 3.0) / (6.0 * (ni - 2.0));
      pool_skew += w * kelvor::frequency_curve_of(without, p.row).skew;
      pool_weight += w;
    }
    pool_skew /= pool_weight;
    EXPECT_NEAR(g.variance_skew, pool_skew, 1e-12);
    for (int t = 1; t <= 6; ++t) {
      SCOPED_TRACE("T index " + std::to_string(t));
      const kelvor::GageInterval& gi = g.intervals[static_cast<std::size_t>(t - 1)];
      const double k2 = Z[t - 1] * Z[t - 1];
      const double gamma2 = g.regional.intervals[static_cast<std::size_t>(t - 1)].final_fit->fit.gamma2;
      auto sigma = [&](double rho, double sd2, double both, double ni, double nj) {
        return rho * sd2 * (rho * k2 / 2.0 + 1.0) * both / (ni * nj);
      };
      // Z holds five decimals; the library's quantiles are exact.
      EXPECT_NEAR(gi.at_site_var, kelvor::quantile_variance(own_sd, pool_skew, ns, Z[t - 1], g.skew_mse),
                  2e-5 * gi.at_site_var);

      std::vector<std::vector<double>> L(n, std::vector<double>(n));
      std::vector<double> x1(n), ones(n, 1.0), cross(n), y(n);
      for (std::size_t i = 0; i < n; ++i) {
        const int ri = pool[i].row;
        x1[i] = without.value(ri, kelvor::LOG_AREA);
        y[i] = without.value(ri, kelvor::LOG_Q2 + t - 1);
        for (std::size_t j = 0; j < n; ++j) {
          const int rj = pool[j].row;
          const double rho = i == j ? 1.0
                                    : std::pow(THETA, [&] {
                                        const double d = miles(without.value(ri, kelvor::LAT), without.value(rj, kelvor::LAT),
                                                               without.value(ri, kelvor::LON_WEST),
                                                               without.value(rj, kelvor::LON_WEST));
                                        return d / (ALPHA * d + 1.0);
                                      }());
          L[i][j] = sigma(rho, sbar * sbar, without.concurrent_years(ri, rj), without.concurrent_years(ri, ri),
                          without.concurrent_years(rj, rj)) +
                    (i == j ? gamma2 : 0.0);
        }
        const int full_row = db_->row_of(pool[i].station);
        const double d = miles(without.value(ri, kelvor::LAT), db_->value(row, kelvor::LAT),
                               without.value(ri, kelvor::LON_WEST), db_->value(row, kelvor::LON_WEST));
        const double rho = std::pow(THETA, d / (ALPHA * d + 1.0));
        cross[i] = sigma(rho, sbar * own_sd, db_->concurrent_years(full_row, row),
                         without.concurrent_years(ri, ri), ns);
      }
      const std::vector<double> l1 = solve(L, ones), lx = solve(L, x1);
      double g00 = 0, g01 = 0, g11 = 0;
      for (std::size_t i = 0; i < n; ++i) {
        g00 += l1[i];
        g01 += lx[i];
        g11 += x1[i] * lx[i];
      }
      const double det = g00 * g11 - g01 * g01, a0 = db_->value(row, kelvor::LOG_AREA);
      const double c0 = (g11 - g01 * a0) / det, c1 = (g00 * a0 - g01) / det;  // (X'L^-1X)^-1 x0
      double c = 0.0, prediction = 0.0;
      for (std::size_t i = 0; i < n; ++i) {
        const double w = l1[i] * c0 + lx[i] * c1;
        c += w * cross[i];
        prediction += w * y[i];
      }
      EXPECT_NEAR(prediction, gi.regional_log, 2e-4);  // the weights reproduce the estimate
      EXPECT_GT(c, 0.0);
      EXPECT_NEAR(gi.cov_regional_at_site, c, 1e-3 * c);
    }
  }
}

TEST_F(GagedSites, WeightedFiguresFollowFromTheirParts) {
  const int row = 200;
  kelvor::GageOptions o = area_only_20();
  o.regional.levels = {90.0f, 67.0f, 50.0f};
  o.weighting = kelvor::Weighting::covariance;
  const kelvor::GageResult g = kelvor::estimate_at_gage(*db_, station(row), o);
  ASSERT_TRUE(g.ok());
  // The regional part is the ordinary estimate on the database without the gage.
  const kelvor::Result plain = kelvor::estimate(db_->without({db_->station_number(row)}),
                                                kelvor::site_of_station(*db_, row), o.regional);
  const double z[3] = {1.6448536, 0.9741139, 0.6744898};  // normal quantiles of 0.95, 0.835, 0.75
  for (std::size_t t = 0; t < 6; ++t) {
    const kelvor::GageInterval& gi = g.intervals[t];
    EXPECT_EQ(gi.regional_log, static_cast<double>(plain.intervals[t].log_estimate));
    EXPECT_EQ(gi.regional_var, static_cast<double>(plain.intervals[t].var_prediction));
    EXPECT_EQ(gi.at_site_log, static_cast<double>(db_->value(row, kelvor::LOG_Q2 + static_cast<int>(t))));
    EXPECT_DOUBLE_EQ(gi.at_site, std::pow(10.0, gi.at_site_log));
    EXPECT_FALSE(gi.fell_back);
    const double vs = gi.at_site_var, vr = gi.regional_var, c = gi.cov_regional_at_site;
    EXPECT_NEAR(gi.weight_at_site, (vr - c) / (vs + vr - 2 * c), 1e-12);
    EXPECT_NEAR(gi.weighted_var, (vs * vr - c * c) / (vs + vr - 2 * c), 1e-15);
    EXPECT_LT(gi.weighted_var, std::min(vs, vr));
    EXPECT_NEAR(gi.weight_at_site_independent, vr / (vs + vr), 1e-12);
    EXPECT_NEAR(gi.erl_years, g.years * vs / vr, 1e-9);
    EXPECT_NEAR(gi.weighted, std::pow(10.0, gi.weight_at_site * gi.at_site_log + (1 - gi.weight_at_site) *
                                                                                    gi.regional_log),
                1e-9 * gi.weighted);
    // The at-site limits are the station curve's offsets (checked against an
    // independent solution in at_site_variance_test); the weighted ones take
    // each side's at-site spread (s c / zc)^2 in place of Vs, with weight a^2.
    ASSERT_EQ(gi.limits.size(), 3u);
    ASSERT_EQ(gi.at_site_limits.size(), 3u);
    for (std::size_t k = 0; k < 3; ++k) {
      SCOPED_TRACE("level " + std::to_string(k));
      const kelvor::QuantileLimits off =
          kelvor::quantile_limit_offsets(g.variance_skew, g.years, normal_deviate(1.0 - 1.0 / gi.T), g.skew_mse, z[k]);
      ASSERT_TRUE(off.ok());
      const double sd = g.curve.sd;
      EXPECT_NEAR(std::log10(gi.at_site_limits[k].upper), gi.at_site_log + sd * off.upper, 2e-6);
      EXPECT_NEAR(std::log10(gi.at_site_limits[k].lower), gi.at_site_log + sd * off.lower, 2e-6);
      const double a2 = gi.weight_at_site * gi.weight_at_site;
      const double up = gi.weighted_var + a2 * (sd * sd * off.upper * off.upper / (z[k] * z[k]) - vs);
      const double down = gi.weighted_var + a2 * (sd * sd * off.lower * off.lower / (z[k] * z[k]) - vs);
      EXPECT_NEAR(std::log10(gi.limits[k].upper), gi.weighted_log + z[k] * std::sqrt(up), 2e-6);
      EXPECT_NEAR(std::log10(gi.limits[k].lower), gi.weighted_log - z[k] * std::sqrt(down), 2e-6);
      // Beyond 2 years, wider above than below, and the weighted limits
      // inside the at-site ones.
      if (t > 0) {
        EXPECT_GT(std::log10(gi.limits[k].upper) - gi.weighted_log, gi.weighted_log - std::log10(gi.limits[k].lower));
      }
      EXPECT_LT(std::log10(gi.limits[k].upper) - std::log10(gi.limits[k].lower),
                std::log10(gi.at_site_limits[k].upper) - std::log10(gi.at_site_limits[k].lower));
    }
  }
  // The independent weighting (the default) takes the independent weights,
  // with the variance the covariance model gives them, which exceeds both the
  // covariance-aware minimum and the Vs Vr / (Vs + Vr) that ignores C.
  o.weighting = kelvor::Weighting::independent;
  const kelvor::GageResult i = kelvor::estimate_at_gage(*db_, station(row), o);
  EXPECT_EQ(kelvor::GageOptions{}.weighting, kelvor::Weighting::independent);
  for (std::size_t t = 0; t < 6; ++t) {
    const kelvor::GageInterval& gi = g.intervals[t];
    const double a = gi.weight_at_site_independent, vs = gi.at_site_var, vr = gi.regional_var,
                 c = gi.cov_regional_at_site;
    EXPECT_EQ(i.intervals[t].weighted_log, gi.weighted_independent_log);
    EXPECT_NEAR(i.intervals[t].weighted_var, a * a * vs + (1 - a) * (1 - a) * vr + 2 * a * (1 - a) * c, 1e-15);
    EXPECT_GT(i.intervals[t].weighted_var, gi.weighted_var);
    EXPECT_GT(i.intervals[t].weighted_var, gi.weighted_independent_var);
  }
}

// The bundled data with one station's curve flattened about its 2-year value:
// y_T' = y_2 + f (y_T - y_2), the same skew and f times its standard deviation.
void write_flattened(const fs::path& dir, long long station, double f) {
  const fs::path data = fs::path(KELVOR_SOURCE_DIR) / "data";
  fs::copy_file(data / "rec664.txt", dir / "rec664.txt");
  std::ifstream in(data / "mv664.dat");
  std::ofstream out(dir / "mv664.dat");
  std::string line;
  std::getline(in, line);
  const std::size_t end2 = line.find("LOGQ2") + 5;  // right-aligned fields of 9
  out << line << "\n";
  while (std::getline(in, line)) {
    if (std::stoll(line.substr(0, 8)) == station) {
      const double y2 = std::stod(line.substr(end2 - 9, 9));
      for (int t = 1; t < 6; ++t) {
        const std::size_t at = end2 - 9 + 9 * static_cast<std::size_t>(t);
        char field[16];
        std::snprintf(field, sizeof field, "%9.5f", y2 + f * (std::stod(line.substr(at, 9)) - y2));
        line.replace(at, 9, field);
      }
    }
    out << line << "\n";
  }
}

TEST_F(GagedSites, UnsupportedCovarianceFallsBackToIndependentWeightsWithAWarning) {
  // Station 6595600 (95 years) with its curve flattened to 0.55 of its
  // standard deviation and its skew taken as known: C, which scales with its
  // standard deviation, then exceeds Vs, which scales with its square, and the
  // covariance-aware weight would exceed 1.
  testing_support::ScratchDir dir;
  write_flattened(dir.path, 6595600, 0.55);
  const kelvor::LoadOutcome l = kelvor::load_database(dir.path.string(), kelvor::Units::english);
  ASSERT_TRUE(l.database) << l.error->message;
  kelvor::GageOptions o;
  o.regional.criterion = 1;
  o.regional.stations = 20;
  o.regional_skew_mse = 0.0;
  o.weighting = kelvor::Weighting::covariance;
  const kelvor::GageResult g = kelvor::estimate_at_gage(*l.database, 6595600, o);
  ASSERT_TRUE(g.ok());
  int fell = 0;
  for (const kelvor::GageInterval& t : g.intervals) {
    SCOPED_TRACE("T " + std::to_string(t.T));
    EXPECT_EQ(t.fell_back, t.cov_regional_at_site > t.at_site_var);
    if (!t.fell_back) continue;
    ++fell;
    EXPECT_FALSE(t.covariance_aware);
    EXPECT_EQ(t.weight_at_site, t.weight_at_site_independent);
    EXPECT_EQ(t.weighted_log, t.weighted_independent_log);
    EXPECT_NEAR(t.weighted_var,
                kelvor::combination_variance(t.weight_at_site, t.at_site_var, t.regional_var, t.cov_regional_at_site),
                1e-15);
  }
  ASSERT_GT(fell, 0);
  ASSERT_EQ(g.warnings.size(), static_cast<std::size_t>(fell));
  for (const kelvor::Warning& w : g.warnings) {
    EXPECT_NE(w.message.find("-year: the covariance-aware weight of the at-site estimate (1.0"), std::string::npos)
        << w.message;
    EXPECT_NE(w.message.find("the independent weights are used"), std::string::npos);
  }
}

TEST_F(GagedSites, GivenCharacteristicsMoveOnlyTheRegionalPart) {
  const int row = 77;
  kelvor::GageOptions o = area_only_20();
  const kelvor::GageResult base = kelvor::estimate_at_gage(*db_, station(row), o);
  kelvor::Site published = kelvor::site_of_station(*db_, row);
  published.area *= 1.3f;
  published.name = "";
  o.site = published;
  const kelvor::GageResult given = kelvor::estimate_at_gage(*db_, station(row), o);
  ASSERT_TRUE(given.ok());
  EXPECT_EQ(given.regional.site.area, published.area);
  EXPECT_EQ(given.regional.site.name, std::to_string(station(row)));
  // The at-site values stay; Vs follows the regional pool's skew only.
  const kelvor::FrequencyCurve curve = kelvor::frequency_curve_of(*db_, row);
  for (std::size_t t = 0; t < 6; ++t) {
    EXPECT_EQ(given.intervals[t].at_site_log, base.intervals[t].at_site_log);
    EXPECT_NEAR(given.intervals[t].at_site_var,
                kelvor::quantile_variance(curve.sd, given.variance_skew, given.years, Z[t], given.skew_mse),
                2e-5 * given.intervals[t].at_site_var);
    EXPECT_GT(given.intervals[t].regional_log, base.intervals[t].regional_log);  // a larger basin floods more
  }
}

TEST_F(GagedSites, TransferAtRatiosInsideAndOutsideTheRange) {
  const int row = 150;
  kelvor::GageOptions o = area_only_20();
  const kelvor::GageResult g = kelvor::estimate_at_gage(*db_, station(row), o);
  ASSERT_TRUE(g.ok());
  const kelvor::Site gage_site = kelvor::site_of_station(*db_, row);
  struct Rule {
    kelvor::TransferRule rule;
    double weight;
  };
  for (const Rule& rule : {Rule{kelvor::TransferRule::area_ratio, 0.5}, Rule{kelvor::TransferRule::weighted, 0.5},
                           Rule{kelvor::TransferRule::weighted, 0.8}})
  for (double ratio : {0.5, 0.8, 1.0, 1.5, 0.3, 1.8}) {
    SCOPED_TRACE("ratio " + std::to_string(ratio) + ", weight " + std::to_string(rule.weight));
    o.transfer_rule = rule.rule;
    o.transfer_weight = rule.weight;
    kelvor::Site site = gage_site;
    site.name = "UNGAGED";
    site.area = static_cast<float>(ratio) * gage_site.area;
    site.lat += 0.05f;  // about 3.5 miles north
    const kelvor::TransferResult tr = kelvor::transfer_from_gage(*db_, site, g.gage, o);
    ASSERT_TRUE(tr.ok()) << tr.error->message;
    EXPECT_NEAR(tr.area_ratio, ratio, 1e-6);
    EXPECT_NEAR(tr.distance, 3.45, 0.05);
    const bool inside = ratio >= 0.5 && ratio <= 1.5;
    EXPECT_EQ(tr.warnings.size(), inside ? 0u : 1u);
    const kelvor::Result plain = kelvor::estimate(*db_, site, o.regional);
    ASSERT_EQ(tr.intervals.size(), 6u);
    for (std::size_t t = 0; t < 6; ++t) {
      const double R = g.intervals[t].weighted / g.intervals[t].regional;
      const double qr = plain.intervals[t].estimate;
      EXPECT_NEAR(tr.intervals[t].gage_ratio, R, 1e-6 * R);  // the regional peak is rounded to 32 bits
      EXPECT_EQ(tr.intervals[t].applied, inside);
      const double fade = 1.0 - 2.0 * std::fabs(ratio - 1.0);
      const double expected = !inside ? qr
                              : rule.rule == kelvor::TransferRule::area_ratio
                                  ? qr * (R - 2.0 * std::fabs(ratio - 1.0) * (R - 1.0))
                                  : qr * std::pow(R, rule.weight * fade);
      EXPECT_NEAR(tr.intervals[t].transferred, expected, 1e-6 * expected);
      // The site's own limits are those of its regional estimate.
      EXPECT_EQ(tr.regional.intervals[t].limits[0].upper, plain.intervals[t].limits[0].upper);
    }
  }
  // A weight outside 0..1 is refused, not extrapolated.
  for (double bad : {-0.1, 1.1, std::nan("")}) {
    o.transfer_weight = bad;
    kelvor::Site site = gage_site;
    const kelvor::TransferResult tr = kelvor::transfer_from_gage(*db_, site, g.gage, o);
    ASSERT_FALSE(tr.ok()) << bad;
    EXPECT_NE(tr.error->message.find("between 0 and 1"), std::string::npos) << tr.error->message;
  }
  o.transfer_weight = kelvor::TRANSFER_WEIGHT;
  // Beyond the stated distance the transfer still runs, with a warning.
  kelvor::Site far = gage_site;
  far.lat += 0.5f;
  const kelvor::TransferResult tr = kelvor::transfer_from_gage(*db_, far, g.gage, o);
  ASSERT_TRUE(tr.ok());
  ASSERT_EQ(tr.warnings.size(), 1u);
  EXPECT_NE(tr.warnings[0].message.find("vouches"), std::string::npos) << tr.warnings[0].message;
  EXPECT_TRUE(tr.intervals[0].applied);
}

TEST_F(GagedSites, Refusals) {
  const kelvor::GageOptions o = area_only_20();
  const kelvor::GageResult unknown = kelvor::estimate_at_gage(*db_, 12345678, o);
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(unknown.error->code, kelvor::ErrorCode::selection);
  EXPECT_NE(unknown.error->message.find("12345678 is not in the database"), std::string::npos);
  const kelvor::TransferResult near_unknown =
      kelvor::transfer_from_gage(*db_, kelvor::site_of_station(*db_, 5), 12345678, o);
  ASSERT_FALSE(near_unknown.ok());
  EXPECT_EQ(near_unknown.error->code, kelvor::ErrorCode::selection);
  // A site in the other units system than the gage's database: no transfer.
  kelvor::Site metric = kelvor::converted(kelvor::site_of_station(*db_, 150), kelvor::Units::metric);
  const kelvor::TransferResult other_units = kelvor::transfer_from_gage(*db_, metric, station(150), o);
  ASSERT_FALSE(other_units.ok());
  EXPECT_EQ(other_units.error->code, kelvor::ErrorCode::units);
  EXPECT_NE(other_units.error->message.find("site is in metric units"), std::string::npos)
      << other_units.error->message;
  EXPECT_TRUE(other_units.intervals.empty());
}

TEST(GagedSitesRecord, AGageOfTooShortARecordIsRefused) {
  // 25 stations; the third has 0, 1 or 2 years on the diagonal of the
  // concurrent matrix: no years at all, or too few for a skew's error.
  const std::string stations = synthetic::database(25);
  const struct {
    int years;
    const char* message;
  } cases[] = {{0, "record length of 0 years"},
               {1, "record length of 1 years: the skew of its own estimates, and so their sampling variance, needs "
                   "at least 3 years"},
               {2, "record length of 2 years: the skew"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.years);
    std::string matrix;
    for (int i = 1; i <= 25; ++i) {
      for (int j = 1; j <= i; ++j) {
        char f[8];
        std::snprintf(f, sizeof f, "%4d", i == j ? (i == 3 ? c.years : 20) : (i == 3 || j == 3 ? 0 : 5));
        matrix += f;
        if (j % 20 == 0 || j == i) matrix += "\n";
      }
    }
    kelvor::LoadOutcome l = kelvor::load_database_from_text(stations, matrix, kelvor::Units::english);
    ASSERT_TRUE(l.database) << l.error->message;
    kelvor::GageOptions o;
    o.regional.stations = 20;
    o.regional.criterion = 3;
    o.regional.area_only = true;
    const kelvor::GageResult g = kelvor::estimate_at_gage(*l.database, 8000003, o);
    ASSERT_FALSE(g.ok());
    EXPECT_EQ(g.error->code, kelvor::ErrorCode::data);
    EXPECT_NE(g.error->message.find(c.message), std::string::npos) << g.error->message;
    // Another station of the same database is estimated (without that one in its pool).
    o.regional.exclude = {8000003};
    const kelvor::GageResult other = kelvor::estimate_at_gage(*l.database, 8000010, o);
    EXPECT_TRUE(other.ok()) << other.error->message;
  }
}

TEST(GagedSitesRecord, ARegionalEstimateThatIsNoNumberIsAnError) {
  // The made-up database's stations share their flood values and records of
  // the same pattern: the fit degenerates and the regional estimate is NaN.
  // Weighted with it, every figure of the gage would be NaN too.
  kelvor::LoadOutcome l =
      kelvor::load_database_from_text(synthetic::database(25), synthetic::matrix_text(25), kelvor::Units::english);
  ASSERT_TRUE(l.database) << l.error->message;
  kelvor::GageOptions o;
  o.regional.stations = 20;
  o.regional.criterion = 3;
  o.regional.area_only = true;
  const kelvor::GageResult g = kelvor::estimate_at_gage(*l.database, 8000005, o);
  ASSERT_FALSE(g.ok());
  EXPECT_EQ(g.error->code, kelvor::ErrorCode::fit);
  EXPECT_NE(g.error->message.find("regional estimate at gage 8000005 is no number"), std::string::npos)
      << g.error->message;
  EXPECT_TRUE(g.intervals.empty());
}


TEST_F(GagedSites, AWeightedCurveThatDoesNotRiseIsSaid) {
  // Station 6141300 (84 years of record, most of the weight) with its stored
  // 100-year value put below its 50-year one, as a slip in the data would:
  // the weighted curve falls too, and the user must hear of it.
  const fs::path data = fs::path(KELVOR_SOURCE_DIR) / "data";
  std::string stations = testing_support::slurp_file(data / "mv664.dat");
  const std::string row = "3.63795  3.75027";
  ASSERT_NE(stations.find(row), std::string::npos);
  stations.replace(stations.find(row), row.size(), "3.63795  3.61000");
  kelvor::LoadOutcome l = kelvor::load_database_from_text(stations, testing_support::slurp_file(data / "rec664.txt"),
                                                          kelvor::Units::english);
  ASSERT_TRUE(l.database) << l.error->message;
  const kelvor::GageResult g = kelvor::estimate_at_gage(*l.database, 6141300, kelvor::GageOptions{});
  ASSERT_TRUE(g.ok()) << g.error->message;
  ASSERT_EQ(g.intervals.size(), 6u);
  EXPECT_LT(g.intervals[5].weighted, g.intervals[4].weighted);
  std::vector<std::string> curve;
  for (const kelvor::Warning& w : g.warnings)
    if (w.stage == "curve") curve.push_back(w.message);
  ASSERT_EQ(curve.size(), 1u);
  EXPECT_EQ(curve[0],
            "the weighted 100-year estimate is below the 50-year estimate: the frequency curve does not rise with T");
  // The station as stored draws no such warning.
  for (const kelvor::Warning& w : kelvor::estimate_at_gage(*db_, 6141300, kelvor::GageOptions{}).warnings)
    EXPECT_NE(w.stage, "curve") << w.message;
}

}  // namespace
