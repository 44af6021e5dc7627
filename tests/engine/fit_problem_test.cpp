// The final fit's GLS problem handed to callers (FinalFit::problem): its
// pieces are the database's values and the covariance model's, and solving
// it afresh in double gives back the engine's coefficients and site variances.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "kelvor/at_site.h"
#include "kelvor/engine.h"
#include "support/double_solve.h"

namespace fs = std::filesystem;

namespace {

const fs::path DATA = fs::path(KELVOR_SOURCE_DIR) / "data";

int column_of(const std::string& label) {
  if (label == "log(A)  ") return kelvor::LOG_AREA;
  if (label == "log(SL) ") return kelvor::LOG_SLOPE;
  if (label == "log(SH) ") return kelvor::LOG_SHAPE;
  return 0;
}

struct Case {
  float lat, lon_west, area, shape, slope;
  int criterion, stations;
  kelvor::Variables variables;
};

// Sites where the stepwise procedure keeps one, two and three variables.
const Case CASES[] = {
    {43.2083f, 101.0833f, 125.5f, 2.75f, 12.5f, 2, 30, kelvor::Variables::stepwise},
    {42.8028f, 99.5181f, 48.2f, 3.1f, 21.0f, 1, 25, kelvor::Variables::same},
    {44.1702f, 103.6125f, 812.0f, 0.0f, 0.0f, 3, 40, kelvor::Variables::same},
};

kelvor::Result estimate_case(const kelvor::Database& db, const Case& c) {
  kelvor::Site site;
  site.lat = c.lat;
  site.lon_west = c.lon_west;
  site.area = c.area;
  site.shape = c.shape;
  site.slope = c.slope;
  kelvor::Options o;
  o.criterion = c.criterion;
  o.stations = c.stations;
  o.variables = c.variables;
  return kelvor::estimate(db, site, o);
}

TEST(FitProblem, PiecesAreTheDatabasesAndTheCovarianceModels) {
  const kelvor::LoadOutcome l = kelvor::load_database(DATA.string(), kelvor::Units::english);
  ASSERT_TRUE(l.database);
  const kelvor::Database& db = *l.database;
  for (const Case& c : CASES) {
    SCOPED_TRACE("area " + std::to_string(c.area));
    const kelvor::Result r = estimate_case(db, c);
    ASSERT_TRUE(r.ok()) << r.error->message;
    ASSERT_EQ(r.intervals.size(), 6u);
    for (std::size_t t = 0; t < 6; ++t) {
      SCOPED_TRACE("T " + std::to_string(r.intervals[t].T));
      const kelvor::FinalFit& fin = *r.intervals[t].final_fit;
      const kelvor::FitProblem& pr = fin.problem;
      const std::size_t n = r.pool.size(), p = fin.fit.coefficients.size();
      ASSERT_EQ(static_cast<std::size_t>(pr.n), n);
      ASSERT_EQ(static_cast<std::size_t>(pr.p), p);
      ASSERT_EQ(pr.design.size(), n * p);
      ASSERT_EQ(pr.response.size(), n);
      ASSERT_EQ(pr.sampling_covariance.size(), n * n);
      ASSERT_EQ(pr.site.size(), p);
      // Design and responses: the pool stations' stored values, to the bit.
      for (std::size_t i = 0; i < n; ++i) {
        const int row = r.pool[i].row;
        EXPECT_EQ(pr.response[i], db.value(row, kelvor::LOG_Q2 + static_cast<int>(t)));
        EXPECT_EQ(pr.response[i], fin.stations[i].observed);
        EXPECT_EQ(pr.design[i * p], 1.0f);
        for (std::size_t j = 1; j < p; ++j)
          EXPECT_EQ(pr.design[i * p + j], db.value(row, column_of(fin.fit.coefficients[j].label)));
        EXPECT_EQ(pr.sampling_covariance[i * n + i], fin.stations[i].samp_var);
        for (std::size_t k = 0; k < n; ++k)
          EXPECT_EQ(pr.sampling_covariance[i * n + k], pr.sampling_covariance[k * n + i]);
      }
      // The site's row: 1 and log10 of its values.
      EXPECT_EQ(pr.site[0], 1.0f);
      for (std::size_t j = 1; j < p; ++j) {
        const int col = column_of(fin.fit.coefficients[j].label);
        const double v = col == kelvor::LOG_AREA ? c.area : col == kelvor::LOG_SLOPE ? c.slope : c.shape;
        EXPECT_NEAR(pr.site[j], std::log10(v), 1e-6);
      }
      // A column of the sampling covariance against the at-site module's own
      // computation of the pool's covariances with a station (here a pool
      // member): w' Sigma(pool, i) for the first and the last station.
      for (std::size_t i : {std::size_t{0}, n - 1}) {
        const kelvor::AtSiteError e = kelvor::at_site_error(db, r, static_cast<int>(t) + 1, db, r.pool[i].row);
        double wc = 0.0;
        for (std::size_t k = 0; k < n; ++k)
          wc += r.intervals[t].weights[k] * static_cast<double>(pr.sampling_covariance[k * n + i]);
        EXPECT_NEAR(wc, e.cov_prediction, 1e-6 * std::fabs(e.cov_prediction) + 1e-12);
        EXPECT_NEAR(pr.sampling_covariance[i * n + i], e.samp_var, 1e-6 * e.samp_var);
      }
    }
  }
}

// The GLS solution of the problem in double: the coefficients within what
// 32-bit inversion leaves (about 1e-4 of the constant's standard error), the
// site's sampling variance within 1e-3 of itself.
TEST(FitProblem, SolvedInDoubleGivesTheEnginesEquation) {
  const kelvor::LoadOutcome l = kelvor::load_database(DATA.string(), kelvor::Units::english);
  ASSERT_TRUE(l.database);
  for (const Case& c : CASES) {
    SCOPED_TRACE("area " + std::to_string(c.area));
    const kelvor::Result r = estimate_case(*l.database, c);
    ASSERT_TRUE(r.ok());
    for (const kelvor::IntervalResult& in : r.intervals) {
      SCOPED_TRACE("T " + std::to_string(in.T));
      const kelvor::FinalFit& fin = *in.final_fit;
      const kelvor::FitProblem& pr = fin.problem;
      const std::size_t n = static_cast<std::size_t>(pr.n), p = static_cast<std::size_t>(pr.p);
      Matrix L(n, std::vector<double>(n));
      for (std::size_t i = 0; i < n; ++i)
        for (std::size_t k = 0; k < n; ++k)
          L[i][k] = pr.sampling_covariance[i * n + k] + (i == k ? static_cast<double>(fin.fit.gamma2) : 0.0);
      Matrix LinvX(n, std::vector<double>(p));
      for (std::size_t j = 0; j < p; ++j) {
        std::vector<double> col(n);
        for (std::size_t i = 0; i < n; ++i) col[i] = pr.design[i * p + j];
        const std::vector<double> s = solve(L, col);
        for (std::size_t i = 0; i < n; ++i) LinvX[i][j] = s[i];
      }
      Matrix G(p, std::vector<double>(p, 0.0));
      std::vector<double> rhs(p, 0.0);
      for (std::size_t a = 0; a < p; ++a) {
        for (std::size_t i = 0; i < n; ++i) rhs[a] += LinvX[i][a] * pr.response[i];
        for (std::size_t b = 0; b < p; ++b)
          for (std::size_t i = 0; i < n; ++i) G[a][b] += pr.design[i * p + a] * LinvX[i][b];
      }
      const std::vector<double> beta = solve(G, rhs);
      const std::vector<double> gx = solve(G, std::vector<double>(pr.site.begin(), pr.site.end()));
      double pred = 0.0, var_s = 0.0;
      for (std::size_t j = 0; j < p; ++j) {
        EXPECT_NEAR(beta[j], fin.fit.coefficients[j].beta, 1e-4 * fin.fit.coefficients[0].std_error)
            << fin.fit.coefficients[j].label;
        pred += beta[j] * pr.site[j];
        var_s += pr.site[j] * gx[j];
      }
      EXPECT_NEAR(pred, in.log_estimate, 1e-5);
      EXPECT_NEAR(var_s / in.var_sampling, 1.0, 1e-3);
    }
  }
}

}  // namespace
