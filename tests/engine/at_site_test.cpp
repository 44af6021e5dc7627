// The at-site sampling error and its covariance with a regional prediction,
// against a computation of the whole GLS prediction in double from the
// database's values: the pool's covariance matrix, the model-error variance
// the fit reports, the weights (X' L^-1 X)^-1 solved afresh, and the pool's
// covariances with the held-out station.
#include "kelvor/at_site.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "support/double_solve.h"

namespace fs = std::filesystem;

namespace {

const fs::path DATA = fs::path(KELVOR_SOURCE_DIR) / "data";
const double Z[6] = {0.0, 0.84162, 1.28155, 1.75069, 2.05375, 2.32635};
constexpr double THETA = 0.983, ALPHA = 0.0025;

// Miles between two points, the ellipsoidal plane approximation on Clarke 1866.
double miles(double lat1, double lat2, double lon1, double lon2) {
  const double rad = M_PI / 180.0, e2 = 0.00676866, a = 6378206.0;
  const double p1 = lat1 * rad, p2 = lat2 * rad, dphi = std::fabs(p1 - p2), dlam = std::fabs(lon1 - lon2) * rad;
  const double pm = (p1 + p2) / 2.0, s = std::sin(pm), w = 1.0 - e2 * s * s;
  const double A = dphi * dphi * (1.0 - e2) * (1.0 - e2) / (w * w), B = std::cos(pm) * std::cos(pm) * dlam * dlam;
  return std::sqrt(A + B) * a / std::sqrt(w) * 0.6213712 / 1000.0;
}

double rho_of(double d) { return std::pow(THETA, d / (ALPHA * d + 1.0)); }

struct Reference {
  double samp_var, own_samp_var, cov, own_cov, weight_sum, prediction;
};

// Everything from the database's values in double; only the fitted
// model-error variance and the variables the stepwise procedure kept are
// taken from the result.
Reference reference(const kelvor::Database& full, int row, const kelvor::Database& reduced, const kelvor::Result& r,
                    int t) {
  const kelvor::IntervalResult& in = r.intervals[static_cast<std::size_t>(t - 1)];
  const double gamma2 = in.final_fit->fit.gamma2;
  const std::size_t n = r.pool.size();
  const double k2 = Z[t - 1] * Z[t - 1];
  double sbar = 0.0;
  for (const kelvor::PoolStation& p : r.pool)
    sbar += (reduced.value(p.row, kelvor::LOG_Q2 + 5) - reduced.value(p.row, kelvor::LOG_Q2)) / Z[5];
  sbar /= static_cast<double>(n);
  const double s2 = sbar * sbar;
  auto cov = [&](double rho, double sd2, double both, double ni, double nj) {
    return rho * sd2 * (rho * k2 / 2.0 + 1.0) * both / (ni * nj);
  };

  // Regressors of the final equation, the site's and the pool's.
  std::vector<int> cols;
  for (const kelvor::Coefficient& c : in.final_fit->fit.coefficients) {
    if (c.label == "log(A)  ") cols.push_back(kelvor::LOG_AREA);
    if (c.label == "log(SL) ") cols.push_back(kelvor::LOG_SLOPE);
    if (c.label == "log(SH) ") cols.push_back(kelvor::LOG_SHAPE);
  }
  const std::size_t p = cols.size() + 1;
  std::vector<double> x0{1.0};
  for (int c : cols) x0.push_back(full.value(row, c));
  Matrix X(n, std::vector<double>(p, 1.0));
  Matrix L(n, std::vector<double>(n));
  std::vector<double> y(n);
  for (std::size_t i = 0; i < n; ++i) {
    const int ri = r.pool[i].row;
    for (std::size_t j = 1; j < p; ++j) X[i][j] = reduced.value(ri, cols[j - 1]);
    y[i] = reduced.value(ri, kelvor::LOG_Q2 + t - 1);
    for (std::size_t j = 0; j < n; ++j) {
      const int rj = r.pool[j].row;
      const double rho = i == j ? 1.0
                                : rho_of(miles(reduced.value(ri, kelvor::LAT), reduced.value(rj, kelvor::LAT),
                                               reduced.value(ri, kelvor::LON_WEST), reduced.value(rj, kelvor::LON_WEST)));
      L[i][j] = cov(rho, s2, reduced.concurrent_years(ri, rj), reduced.concurrent_years(ri, ri),
                    reduced.concurrent_years(rj, rj)) +
                (i == j ? gamma2 : 0.0);
    }
  }
  // w = L^-1 X (X' L^-1 X)^-1 x0.
  Matrix LinvX(n, std::vector<double>(p));
  for (std::size_t j = 0; j < p; ++j) {
    std::vector<double> col(n);
    for (std::size_t i = 0; i < n; ++i) col[i] = X[i][j];
    const std::vector<double> s = solve(L, col);
    for (std::size_t i = 0; i < n; ++i) LinvX[i][j] = s[i];
  }
  Matrix G(p, std::vector<double>(p, 0.0));
  for (std::size_t a = 0; a < p; ++a)
    for (std::size_t b = 0; b < p; ++b)
      for (std::size_t i = 0; i < n; ++i) G[a][b] += X[i][a] * LinvX[i][b];
  const std::vector<double> g = solve(G, x0);
  std::vector<double> w(n, 0.0);
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t j = 0; j < p; ++j) w[i] += LinvX[i][j] * g[j];

  // The held-out station: its record in the full database.
  const double ns = full.concurrent_years(row, row);
  const double own_sd = (full.value(row, kelvor::LOG_Q2 + 5) - full.value(row, kelvor::LOG_Q2)) / Z[5];
  Reference out{};
  out.samp_var = cov(1.0, s2, ns, ns, ns);
  out.own_samp_var = cov(1.0, own_sd * own_sd, ns, ns, ns);
  for (std::size_t i = 0; i < n; ++i) {
    const int ri = r.pool[i].row;
    const int fi = full.row_of(r.pool[i].station);
    const double rho = rho_of(miles(reduced.value(ri, kelvor::LAT), full.value(row, kelvor::LAT),
                                    reduced.value(ri, kelvor::LON_WEST), full.value(row, kelvor::LON_WEST)));
    const double both = full.concurrent_years(fi, row), ni = reduced.concurrent_years(ri, ri);
    out.cov += w[i] * cov(rho, s2, both, ni, ns);
    out.own_cov += w[i] * cov(rho, sbar * own_sd, both, ni, ns);
    out.weight_sum += w[i];
    out.prediction += w[i] * y[i];
  }
  return out;
}

// Float matrices inverted in float against double: the weights agree to a
// few parts in 10^5 of their sum; 0.2 percent of the covariance is far below
// what a wrong term gives (the k^2 part alone is a factor up to 3.7, a
// station's concurrent years in place of another's tens of percent).
TEST(AtSiteError, MatchesAnIndependentDoublePrecisionGlsPrediction) {
  const kelvor::LoadOutcome l = kelvor::load_database(DATA.string(), kelvor::Units::english);
  ASSERT_TRUE(l.database);
  const kelvor::Database& full = *l.database;
  struct Case {
    int row, criterion, stations;
    bool area_only;
  };
  // Stations with neighbours of overlapping records; both regressor sets.
  for (const Case& c : {Case{100, 1, 20, false}, Case{417, 3, 20, true}, Case{5, 2, 25, false}}) {
    SCOPED_TRACE("row " + std::to_string(c.row));
    const long long station = full.station_number(c.row);
    const kelvor::Database reduced = full.without({station});
    kelvor::Site site;
    site.name = "held out";
    site.lat = full.value(c.row, kelvor::LAT);
    site.lon_west = full.value(c.row, kelvor::LON_WEST);
    site.area = static_cast<float>(std::pow(10.0, full.value(c.row, kelvor::LOG_AREA)));
    site.shape = static_cast<float>(std::pow(10.0, full.value(c.row, kelvor::LOG_SHAPE)));
    site.slope = static_cast<float>(std::pow(10.0, full.value(c.row, kelvor::LOG_SLOPE)));
    kelvor::Options o;
    o.criterion = c.criterion;
    o.stations = c.stations;
    o.area_only = c.area_only;
    const kelvor::Result r = kelvor::estimate(reduced, site, o);
    ASSERT_TRUE(r.ok());
    const std::vector<kelvor::AtSiteError> pooled = kelvor::at_site_errors(reduced, r, full, c.row);
    const std::vector<kelvor::AtSiteError> own =
        kelvor::at_site_errors(reduced, r, full, c.row, kelvor::AtSiteSpread::station);
    bool some_overlap = false;
    for (int t = 1; t <= 6; ++t) {
      SCOPED_TRACE("T index " + std::to_string(t));
      const Reference ref = reference(full, c.row, reduced, r, t);
      const kelvor::IntervalResult& in = r.intervals[static_cast<std::size_t>(t - 1)];
      EXPECT_NEAR(ref.weight_sum, 1.0, 1e-9);
      EXPECT_NEAR(ref.prediction, in.log_estimate, 2e-4);
      double sum = 0.0;
      for (double w : in.weights) sum += w;
      EXPECT_NEAR(sum, 1.0, 1e-4);
      const kelvor::AtSiteError& e = pooled[static_cast<std::size_t>(t - 1)];
      ASSERT_TRUE(e.defined());
      EXPECT_NEAR(e.samp_var / ref.samp_var, 1.0, 1e-5);
      EXPECT_NEAR(e.cov_prediction, ref.cov, 2e-3 * std::fabs(ref.cov) + 1e-9);
      EXPECT_NEAR(own[static_cast<std::size_t>(t - 1)].samp_var / ref.own_samp_var, 1.0, 1e-5);
      EXPECT_NEAR(own[static_cast<std::size_t>(t - 1)].cov_prediction, ref.own_cov, 2e-3 * std::fabs(ref.own_cov) + 1e-9);
      EXPECT_EQ(kelvor::at_site_error(reduced, r, t, full, c.row).cov_prediction, e.cov_prediction);
      some_overlap = some_overlap || ref.cov > 1e-4;
    }
    EXPECT_TRUE(some_overlap) << "a case without overlapping records tests nothing";
  }
}

// Excluding the station through the options gives the same figures as the
// reduced database; a station without years of record has none.
TEST(AtSiteError, ExclusionAndUndefinedCases) {
  const kelvor::LoadOutcome l = kelvor::load_database(DATA.string(), kelvor::Units::english);
  ASSERT_TRUE(l.database);
  const kelvor::Database& full = *l.database;
  const int row = 200;
  const long long station = full.station_number(row);
  kelvor::Site site;
  site.name = "x";
  site.lat = full.value(row, kelvor::LAT);
  site.lon_west = full.value(row, kelvor::LON_WEST);
  site.area = 100.0f;
  kelvor::Options o;
  o.criterion = 1;
  o.area_only = true;
  const kelvor::Database reduced = full.without({station});
  const kelvor::Result a = kelvor::estimate(reduced, site, o);
  o.exclude.push_back(static_cast<decltype(o.exclude)::value_type>(station));
  const kelvor::Result b = kelvor::estimate(full, site, o);
  ASSERT_TRUE(a.ok() && b.ok());
  // The pool rows of b name the caller's database, exclusions or not.
  const kelvor::Database& b_pool_db = full;
  for (int t = 1; t <= 6; ++t) {
    const kelvor::AtSiteError ea = kelvor::at_site_error(reduced, a, t, full, row);
    const kelvor::AtSiteError eb = kelvor::at_site_error(b_pool_db, b, t, full, row);
    EXPECT_DOUBLE_EQ(ea.cov_prediction, eb.cov_prediction);
    EXPECT_DOUBLE_EQ(ea.samp_var, eb.samp_var);
  }
  EXPECT_FALSE(kelvor::at_site_error(reduced, a, 7, full, row).defined());
  EXPECT_FALSE(kelvor::at_site_error(reduced, a, 1, full, 0).defined());
}

}  // namespace
