// GLS fit and model-error root search: the search's rules on scripted
// functions, the fit against an independent double-precision computation, and
// the estimator's behaviour over many simulated pools.
#include "gls/gls_fit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "core/records.h"
#include "support/run_fixture.h"
#include "support/text_lines.h"

using namespace kelvor::detail;

namespace {

using GlsFitTest = RunStageTest;

// ---------------------------------------------------------------------------
// A function for secant that records its arguments and answers from a script
// (in call order) or from a model of the argument.

std::vector<float> fake_args;
std::vector<float> fake_script;
std::function<float(float)> fake_model;

float fake_fn(float x) {
  std::size_t k = fake_args.size();
  fake_args.push_back(x);
  if (fake_model) return fake_model(x);
  if (k >= fake_script.size()) throw std::runtime_error("secant called fn more often than scripted");
  return fake_script[k];
}

void reset_fake(std::vector<float> script, std::function<float(float)> model = nullptr) {
  fake_args.clear();
  fake_script = std::move(script);
  fake_model = std::move(model);
}


TEST_F(GlsFitTest, SecantReturnsZeroAfterTwoEvaluationsWhenTheFitAtZeroIsEnough) {
  for (float f_at_zero : {0.0f, 0.3f}) {
    SCOPED_TRACE(f_at_zero);
    st->pool.mean_sd_squared = 0.07f;
    st->regression.gamma2 = 5.0f;  // the search overwrites it
    reset_fake({0.9f, f_at_zero});
    secant(*st, fake_fn);
    ASSERT_EQ(fake_args.size(), 2u);
    EXPECT_EQ(fake_args[0], 0.07f + 0.07f);  // twice mean_sd_squared first
    EXPECT_EQ(fake_args[1], 0.0f);           // then 0
    EXPECT_EQ(st->regression.gamma2, 0.0f);
  }
  EXPECT_TRUE(st->log.entries.empty());
}

TEST_F(GlsFitTest, SecantBisectsThreeTimesThenStepsToTheRoot) {
  st->pool.mean_sd_squared = 0.07f;
  reset_fake({}, [](float x) { return x - 0.05f; });
  secant(*st, fake_fn);
  // 0.14, 0, then bisections at 0.07 (positive), 0.035 (negative), 0.0525 (positive).
  ASSERT_GE(fake_args.size(), 6u);
  EXPECT_EQ(fake_args[2], 0.07f);
  EXPECT_EQ(fake_args[3], (0.0f + 0.07f) / 2.0f);
  EXPECT_EQ(fake_args[4], (fake_args[3] + 0.07f) / 2.0f);
  EXPECT_NEAR(st->regression.gamma2, 0.05f, 1.0e-4f);
  EXPECT_EQ(fake_args.back(), st->regression.gamma2);  // the records describe the value returned
}

TEST_F(GlsFitTest, SecantReplacesANegativeStepByHalfTheSmallerPoint) {
  // f1 = -1 at 0.2 and every bisection negative leave x2 = 0.175, f2 = -0.95:
  // the secant through them would land at about -0.3.
  st->pool.mean_sd_squared = 0.1f;
  reset_fake({-1.0f, -0.5f, -0.6f, -0.7f, -0.95f, 0.0f});
  secant(*st, fake_fn);
  ASSERT_EQ(fake_args.size(), 6u);
  EXPECT_EQ(fake_args[0], 0.2f);
  EXPECT_EQ(fake_args[5], fake_args[4] / 2.0f);  // x2 = 0.175 is the smaller point
  EXPECT_EQ(st->regression.gamma2, fake_args[5]);
}

TEST_F(GlsFitTest, SecantTieReplacesTheSecondPoint) {
  // After bisection x1 = 0.125 (f 0.1), x2 = 0.1 (f -0.1); the step to 0.1125
  // answers 0.05. With |f1| = |f2| the second point is replaced, so the next
  // step extrapolates from (0.125, 0.1) and (0.1125, 0.05) to 0.1; replacing the
  // first point instead would have led to about 0.1083.
  st->pool.mean_sd_squared = 0.1f;
  reset_fake({0.5f, -0.5f, -0.1f, 0.3f, 0.1f, 0.05f, 0.0f});
  secant(*st, fake_fn);
  ASSERT_EQ(fake_args.size(), 7u);
  EXPECT_NEAR(fake_args[5], 0.1125f, 1.0e-6f);
  EXPECT_NEAR(fake_args[6], 0.1f, 1.0e-6f);
  EXPECT_EQ(st->regression.gamma2, fake_args[6]);
}

TEST_F(GlsFitTest, SecantStopsWhenBothPointsCarryTheSameValue) {
  // As above, but the step answers 0.1: the tie puts it in the second point and
  // f1 - f2 becomes 0.
  st->pool.mean_sd_squared = 0.1f;
  reset_fake({0.5f, -0.5f, -0.1f, 0.3f, 0.1f, 0.1f});
  const StopInfo s = expect_stop([&] { secant(*st, fake_fn); });
  EXPECT_EQ(fake_args.size(), 6u);
  EXPECT_EQ(s.stage, "secant");
  EXPECT_EQ(text_of_lines(s.console_lines), " STATUS--F2-F1 = 0 about to divide by\n");
}

TEST_F(GlsFitTest, SecantGivesUpSilentlyAfterThirtySteps) {
  // Distinct values that never come near 0: 2 starts, 3 bisections, 30 steps.
  st->pool.mean_sd_squared = 0.1f;
  std::vector<float> script;
  for (int k = 0; k < 35; ++k) script.push_back(-1.0f - 0.01f * static_cast<float>(k));
  reset_fake(script);
  secant(*st, fake_fn);
  EXPECT_EQ(fake_args.size(), 35u);
  EXPECT_EQ(st->regression.gamma2, fake_args.back());
  for (float x : fake_args) EXPECT_GE(x, 0.0f);
  EXPECT_TRUE(st->log.entries.empty());
}

// ---------------------------------------------------------------------------
// Simulated pools of the GLS kind, and an independent double-precision fit.

// mt19937 output only (fully specified), so the draws are the same everywhere.
struct Rng {
  std::mt19937 gen;
  explicit Rng(uint32_t seed) : gen(seed) {}
  double uniform() { return (static_cast<double>(gen()) + 0.5) / 4294967296.0; }
  double uniform(double a, double b) { return a + (b - a) * uniform(); }
  double normal() {  // Box-Muller
    double u1 = uniform(), u2 = uniform();
    return std::sqrt(-2.0 * std::log(u1)) * std::cos(6.283185307179586 * u2);
  }
};

using Matrix = std::vector<std::vector<double>>;

Matrix zeros(int r, int c) { return Matrix(r, std::vector<double>(c, 0.0)); }

// Lower Cholesky factor of a symmetric positive-definite matrix.
Matrix cholesky(const Matrix& a) {
  int n = static_cast<int>(a.size());
  Matrix l = zeros(n, n);
  for (int j = 0; j < n; ++j) {
    double d = a[j][j];
    for (int k = 0; k < j; ++k) d -= l[j][k] * l[j][k];
    l[j][j] = std::sqrt(d);
    for (int i = j + 1; i < n; ++i) {
      double s = a[i][j];
      for (int k = 0; k < j; ++k) s -= l[i][k] * l[j][k];
      l[i][j] = s / l[j][j];
    }
  }
  return l;
}

// Inverse of a symmetric positive-definite matrix by solving with its factor.
Matrix spd_inverse(const Matrix& a) {
  int n = static_cast<int>(a.size());
  Matrix l = cholesky(a), inv = zeros(n, n);
  for (int c = 0; c < n; ++c) {
    std::vector<double> z(n, 0.0);
    for (int i = 0; i < n; ++i) {  // L z = e_c
      double s = i == c ? 1.0 : 0.0;
      for (int k = 0; k < i; ++k) s -= l[i][k] * z[k];
      z[i] = s / l[i][i];
    }
    for (int i = n - 1; i >= 0; --i) {  // L' x = z
      double s = z[i];
      for (int k = i + 1; k < n; ++k) s -= l[k][i] * inv[k][c];
      inv[i][c] = s / l[i][i];
    }
  }
  return inv;
}

struct Pool {
  int n = 0, p = 0;
  Matrix x;      // n x p, column 0 the constant
  Matrix sigma;  // sampling covariance
  std::vector<double> y;
  double mean_sd_squared = 0.0;
};

// A pool drawn from the model y = X beta + model error + sampling error, the
// sampling covariance of the usual form: sbar^2 rho (1 + rho K^2 / 2) m_ij / (n_i n_j),
// rho = 0.983^(d / (0.0025 d + 1)) over distances in miles, records of 10 to 60
// years placed at random within a century, K the 100-year quantile.
Pool draw_pool(Rng& rng, int n, const std::vector<double>& beta, double gamma2) {
  const double sbar = 0.25, k = 2.32635;
  Pool pool;
  pool.n = n;
  pool.p = static_cast<int>(beta.size());
  pool.mean_sd_squared = sbar * sbar;
  std::vector<double> east(n), north(n), start(n), years(n);
  for (int i = 0; i < n; ++i) {
    east[i] = rng.uniform(0.0, 250.0);
    north[i] = rng.uniform(0.0, 250.0);
    years[i] = std::floor(rng.uniform(10.0, 61.0));
    start[i] = std::floor(rng.uniform(1900.0, 2000.0 - years[i]));
  }
  pool.sigma = zeros(n, n);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) {
      double d = std::hypot(east[i] - east[j], north[i] - north[j]);
      double rho = i == j ? 1.0 : std::pow(0.983, d / (0.0025 * d + 1.0));
      double overlap = std::fmin(start[i] + years[i], start[j] + years[j]) - std::fmax(start[i], start[j]);
      double m = std::fmax(overlap, 0.0);
      pool.sigma[i][j] = sbar * sbar * rho * (1.0 + rho * k * k / 2.0) * m / (years[i] * years[j]);
    }
  pool.x = zeros(n, pool.p);
  for (int i = 0; i < n; ++i) {
    pool.x[i][0] = 1.0;
    if (pool.p > 1) pool.x[i][1] = rng.uniform(0.5, 3.5);  // log area
    if (pool.p > 2) pool.x[i][2] = rng.uniform(0.3, 1.8);  // log slope
    if (pool.p > 3) pool.x[i][3] = rng.uniform(0.0, 1.2);  // log shape
  }
  Matrix total = pool.sigma;
  for (int i = 0; i < n; ++i) total[i][i] += gamma2;
  Matrix l = cholesky(total);
  std::vector<double> z(n);
  for (double& v : z) v = rng.normal();
  pool.y.assign(n, 0.0);
  for (int i = 0; i < n; ++i) {
    double mean = 0.0, err = 0.0;
    for (int v = 0; v < pool.p; ++v) mean += pool.x[i][v] * beta[v];
    for (int k2 = 0; k2 <= i; ++k2) err += l[i][k2] * z[k2];
    pool.y[i] = mean + err;
  }
  return pool;
}

// Puts the pool into the records as the set-up of an interval would, and rounds
// the pool itself to what the records hold so that both fits see the same data.
void load_records(RunState& st, Pool& pool) {
  st.pool.n_stations = pool.n;
  st.regression.n_model_vars = pool.p;
  st.pool.mean_sd_squared = static_cast<float>(pool.mean_sd_squared);
  for (int i = 1; i <= pool.n; ++i) {
    for (int v = 1; v <= pool.p; ++v) {
      float xv = static_cast<float>(pool.x[i - 1][v - 1]);
      at(st.regression.x_matrix, MAX_POOL, i, v) = xv;
      at(st.regression.xt_matrix, MAX_VARS, v, i) = xv;
      pool.x[i - 1][v - 1] = xv;
    }
    st.regression.y_vector[i - 1] = static_cast<float>(pool.y[i - 1]);
    pool.y[i - 1] = st.regression.y_vector[i - 1];
    for (int j = 1; j <= pool.n; ++j) {
      float s = static_cast<float>(pool.sigma[i - 1][j - 1]);
      if (i == j) st.pool.samp_var[i - 1] = s;
      else at(st.regression.lambda_matrix, MAX_POOL, i, j) = s;
      pool.sigma[i - 1][j - 1] = s;
    }
  }
}

struct Fit {
  std::vector<double> beta;
  Matrix beta_cov;
  Matrix lambda_inverse;
  double wssr = 0.0;
  double f = 0.0;  // (N - p) / wssr - 1
};

// GLS normal equations with Lambda = g I + Sigma, in double.
Fit reference_fit(const Pool& pool, double g) {
  const int n = pool.n, p = pool.p;
  Matrix lam = pool.sigma;
  for (int i = 0; i < n; ++i) lam[i][i] += g;
  Fit fit;
  fit.lambda_inverse = spd_inverse(lam);
  const Matrix& w = fit.lambda_inverse;
  Matrix xtw = zeros(p, n);  // X' W
  for (int v = 0; v < p; ++v)
    for (int j = 0; j < n; ++j)
      for (int i = 0; i < n; ++i) xtw[v][j] += pool.x[i][v] * w[i][j];
  Matrix g_mat = zeros(p, p);
  std::vector<double> rhs(p, 0.0);
  for (int a = 0; a < p; ++a) {
    for (int b = 0; b < p; ++b)
      for (int j = 0; j < n; ++j) g_mat[a][b] += xtw[a][j] * pool.x[j][b];
    for (int j = 0; j < n; ++j) rhs[a] += xtw[a][j] * pool.y[j];
  }
  fit.beta_cov = spd_inverse(g_mat);
  fit.beta.assign(p, 0.0);
  for (int a = 0; a < p; ++a)
    for (int b = 0; b < p; ++b) fit.beta[a] += fit.beta_cov[a][b] * rhs[b];
  std::vector<double> e(n);
  for (int i = 0; i < n; ++i) {
    double yhat = 0.0;
    for (int v = 0; v < p; ++v) yhat += pool.x[i][v] * fit.beta[v];
    e[i] = pool.y[i] - yhat;
  }
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) fit.wssr += e[i] * w[i][j] * e[j];
  fit.f = (n - p) / fit.wssr - 1.0;
  return fit;
}

// Root of (N - p) / wssr(g) - 1 by bisection; 0 when the fit at 0 is enough.
double reference_root(const Pool& pool) {
  if (reference_fit(pool, 0.0).f >= 0.0) return 0.0;
  double lo = 0.0, hi = 0.01;
  while (reference_fit(pool, hi).f < 0.0) hi *= 2.0;
  for (int k = 0; k < 60; ++k) {
    double mid = 0.5 * (lo + hi);
    (reference_fit(pool, mid).f < 0.0 ? lo : hi) = mid;
  }
  return 0.5 * (lo + hi);
}

TEST_F(GlsFitTest, FitAgreesWithDoublePrecisionNormalEquations) {
  struct Case {
    uint32_t seed;
    int n;
    std::vector<double> beta;
  };
  const Case cases[] = {
      {11u, 30, {2.0, 0.75}},             // 2 x 2 coefficient covariance: closed form
      {12u, 20, {2.0, 0.75, 0.3}},        // Cholesky path
      {13u, 45, {2.0, 0.75, 0.3, -0.2}},  // the largest model
      {14u, 50, {1.5, 0.8, 0.1, 0.4}},    // a full pool
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.seed);
    st = std::make_unique<RunState>();
    Rng rng(c.seed);
    Pool pool = draw_pool(rng, c.n, c.beta, 0.02);
    load_records(*st, pool);
    const int n = pool.n, p = pool.p;

    secant(*st, [&](float g) { return wls(*st, g); });
    const double root = reference_root(pool);
    ASSERT_GT(root, 0.0);
    // The search stops once |f| < 1E-4, so gamma2 is as good as 1E-4 / f'
    // allows; 2E-4 leaves room for f's own single-precision error.
    const double h = 1.0e-6;
    const double slope = (reference_fit(pool, root + h).f - reference_fit(pool, root - h).f) / (2.0 * h);
    EXPECT_NEAR(st->regression.gamma2, root, 2.0e-4 / std::fabs(slope));

    // The fields left behind are those of the fit at the gamma2 returned.
    const Fit ref = reference_fit(pool, st->regression.gamma2);
    for (int k = 1; k <= n; ++k) EXPECT_EQ(at(st->regression.lambda_matrix, MAX_POOL, k, k), st->regression.gamma2 + st->pool.samp_var[k - 1]);
    // Single precision (unit roundoff 6E-8) grown through a 50 x 50 inverse of
    // modest condition: 1E-5 relative on the coefficient covariance and the
    // weighted sum of squares, 5E-6 of the largest entry on the inverse, and
    // coefficients within 2E-4 of their standard errors (the regressors'
    // offsets from 0 make the constant the least accurate).
    for (int a = 1; a <= p; ++a) {
      double se = std::sqrt(ref.beta_cov[a - 1][a - 1]);
      EXPECT_NEAR(st->regression.beta[a - 1], ref.beta[a - 1], 2.0e-4 * se) << a;
      for (int b = 1; b <= p; ++b) {
        double scale = std::sqrt(ref.beta_cov[a - 1][a - 1] * ref.beta_cov[b - 1][b - 1]);
        EXPECT_NEAR(at(st->regression.beta_cov, MAX_VARS, a, b), ref.beta_cov[a - 1][b - 1], 1.0e-5 * scale) << a << "," << b;
      }
    }
    EXPECT_NEAR(st->regression.weighted_ssr, ref.wssr, 1.0e-5 * ref.wssr);
    EXPECT_NEAR(st->regression.weighted_ssr, n - p, 2.0e-4 * (n - p));
    double inv_scale = 0.0;
    for (int i = 0; i < n; ++i) inv_scale = std::fmax(inv_scale, std::fabs(ref.lambda_inverse[i][i]));
    for (int i = 1; i <= n; ++i)
      for (int j = 1; j <= n; ++j)
        ASSERT_NEAR(at(st->regression.lambda_inverse, MAX_POOL, i, j), ref.lambda_inverse[i - 1][j - 1], 5.0e-6 * inv_scale);
    for (int i = 0; i < n; ++i) {
      EXPECT_EQ(st->regression.residual[i], st->regression.residual_row[i]);
      double yhat = 0.0;
      for (int v = 0; v < p; ++v) yhat += pool.x[i][v] * st->regression.beta[v];
      EXPECT_NEAR(st->regression.residual[i], pool.y[i] - yhat, 1.0e-5);
    }
  }
  EXPECT_TRUE(st->log.entries.empty());
}

TEST_F(GlsFitTest, WlsReturnsTheDistanceFromTheDegreesOfFreedom) {
  Rng rng(21u);
  Pool pool = draw_pool(rng, 35, {2.0, 0.75, 0.3}, 0.02);
  load_records(*st, pool);
  for (float g : {0.0f, 0.01f, 0.05f, 0.4f}) {
    SCOPED_TRACE(g);
    float f = wls(*st, g);
    const Fit ref = reference_fit(pool, g);
    EXPECT_NEAR(f, ref.f, 1.0e-4 * (1.0 + std::fabs(ref.f)));
    EXPECT_EQ(st->regression.gamma2, 0.0f);  // wls leaves gamma2 to secant
  }
}

TEST_F(GlsFitTest, PoolWithoutModelErrorEndsAtZeroWithTheFitAtZero) {
  // Only part of the sampling error and no model error: the fit at 0 already
  // has less weighted scatter than its degrees of freedom.
  Rng rng(31u);
  Pool pool = draw_pool(rng, 25, {2.0, 0.75}, 0.0);
  for (int i = 0; i < pool.n; ++i) {
    double mean = pool.x[i][0] * 2.0 + pool.x[i][1] * 0.75;
    pool.y[i] = mean + 0.3 * (pool.y[i] - mean);
  }
  load_records(*st, pool);
  std::vector<float> wls_args;  // wls, counting its calls
  st->regression.gamma2 = 1.0f;
  secant(*st, [&](float g) {
    wls_args.push_back(g);
    return wls(*st, g);
  });
  ASSERT_EQ(wls_args.size(), 2u);
  EXPECT_EQ(wls_args[0], 2.0f * st->pool.mean_sd_squared);
  EXPECT_EQ(wls_args[1], 0.0f);
  EXPECT_EQ(st->regression.gamma2, 0.0f);
  for (int k = 1; k <= pool.n; ++k) EXPECT_EQ(at(st->regression.lambda_matrix, MAX_POOL, k, k), st->pool.samp_var[k - 1]);
  const Fit ref = reference_fit(pool, 0.0);
  EXPECT_LT(st->regression.weighted_ssr, pool.n - pool.p);
  for (int a = 0; a < pool.p; ++a) EXPECT_NEAR(st->regression.beta[a], ref.beta[a], 1.0e-4 * std::sqrt(ref.beta_cov[a][a]));
}

TEST_F(GlsFitTest, NonPositiveDiagonalStops) {
  struct Case {
    float g;
    const char* location;
  };
  const Case cases[] = {
      {0.1f, " Location (k,k) of  3, 3\n"},   // 0.1 - 0.5: the first bad entry is reported
      {0.25f, " Location (k,k) of  2, 2\n"},  // exactly 0 counts too
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.g);
    st = std::make_unique<RunState>();
    Rng rng(41u);
    Pool pool = draw_pool(rng, 20, {2.0, 0.75}, 0.02);
    load_records(*st, pool);
    st->pool.samp_var[1] = -0.25f;
    st->pool.samp_var[2] = -0.5f;
    st->pool.samp_var[4] = -1.0f;
    if (c.g < 0.25f) st->pool.samp_var[1] = 0.01f;
    const StopInfo s = expect_stop([&] { wls(*st, c.g); });
    EXPECT_EQ(s.stage, "wls");
    EXPECT_EQ(text_of_lines(s.console_lines),
              std::string(" Diagonal of variance-covariance matrix is <= 0\n") + c.location);
  }
}

TEST_F(GlsFitTest, EstimatesAreUnbiasedOverSimulatedPools) {
  // 300 pools of 40 stations from a known model. Each mean must lie within four
  // standard errors of the mean (its spread over the pools / sqrt(300)) of the
  // true value; with fixed seeds the outcome is the same on every run.
  const std::vector<double> beta_true = {2.0, 0.75, 0.3};
  const double gamma2_true = 0.02;
  const int pools = 300;
  Rng rng(2003u);
  std::vector<double> sum(4, 0.0), sum_sq(4, 0.0);
  for (int r = 0; r < pools; ++r) {
    st = std::make_unique<RunState>();
    Pool pool = draw_pool(rng, 40, beta_true, gamma2_true);
    load_records(*st, pool);
    secant(*st, [&](float g) { return wls(*st, g); });
    for (int a = 0; a < 3; ++a) {
      sum[a] += st->regression.beta[a];
      sum_sq[a] += static_cast<double>(st->regression.beta[a]) * st->regression.beta[a];
    }
    sum[3] += st->regression.gamma2;
    sum_sq[3] += static_cast<double>(st->regression.gamma2) * st->regression.gamma2;
  }
  const double truth[4] = {beta_true[0], beta_true[1], beta_true[2], gamma2_true};
  for (int a = 0; a < 4; ++a) {
    double mean = sum[a] / pools;
    double sd = std::sqrt((sum_sq[a] - pools * mean * mean) / (pools - 1));
    EXPECT_NEAR(mean, truth[a], 4.0 * sd / std::sqrt(static_cast<double>(pools))) << "estimate " << a;
  }
  // The model-error variance is found, not left at a start value: 2 * 0.0625 or 0.
  EXPECT_NEAR(sum[3] / pools, gamma2_true, 0.1 * gamma2_true);
  EXPECT_TRUE(st->log.entries.empty());
}

}  // namespace
