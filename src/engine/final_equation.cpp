// All arithmetic is 32-bit in the order the reports have always used, sums in
// index order; sqrt, exp and pow go through double and back.
#include "engine/final_equation.h"

#include <cmath>
#include <string>

#include "numerics/kernels.h"
#include "numerics/student.h"
#include "numerics/via_double.h"

namespace kelvor::detail::engine {

namespace {

constexpr float P_FLOOR = 0.0001f;      // smallest P-value shown: F6.4 cannot show less
constexpr float LN10_SQUARED = 5.302f;  // (ln 10)^2 to four figures: log10 variance -> ln variance
constexpr float HINT_PERCENT = 55.0f;   // percent error from which the hint is given

// Standard error in percent of a log-normally distributed quantity whose
// base-10 logarithm has variance `var`.
float percent_error(float var) { return 100.0f * sqrt_via_double(exp_via_double(LN10_SQUARED * var) - 1.0f); }

}  // namespace

float limit_probability(float level) {
  // The interactive program's three levels keep their own probabilities
  // (16.5 percent in each tail for 67 percent).
  if (level == 90.0f) return 0.95f;
  if (level == 67.0f) return 0.835f;
  if (level == 50.0f) return 0.75f;
  return static_cast<float>(0.5 + static_cast<double>(level) / 200.0);
}

kelvor::Fit fit_of(const RunState& st, int32_t step) {
  kelvor::Fit fit;
  fit.step = step;
  fit.gamma2 = st.regression.gamma2;
  const int32_t p = st.regression.n_model_vars;
  const int32_t df = st.pool.n_stations - p;
  for (int32_t j = 1; j <= p; ++j) {
    kelvor::Coefficient c;
    c.label = j == 1 ? std::string("Constant") : std::string(st.labels.model_label[j - 2], LABEL_LEN);
    c.beta = st.regression.beta[j - 1];
    c.std_error = sqrt_via_double(at(st.regression.beta_cov, MAX_VARS, j, j));
    c.t_ratio = c.beta / c.std_error;
    if (j > 1) {
      float pval = 2.0f * stutp(-std::fabs(c.t_ratio), df);
      if (pval < P_FLOOR) pval = P_FLOOR;
      c.p_value = pval;
    }
    fit.coefficients.push_back(c);
  }
  return fit;
}

void final_equation(const RunState& st, const std::vector<float>& levels, kelvor::IntervalResult& out) {
  const int32_t p = st.regression.n_model_vars;
  const int32_t n = st.pool.n_stations;
  const float* const beta = st.regression.beta;
  const float* const beta_cov = st.regression.beta_cov;
  const float* const x_site = st.regression.x_site;
  const float gamma2 = st.regression.gamma2;

  kelvor::FinalFit fin;
  // The final equation repeats the last step's fit and keeps its number.
  fin.fit = fit_of(st, st.regression.step);
  fin.fit.is_final = true;

  // Predictions yhat = X beta; G = X (B X') whose diagonal s(i) is the sampling
  // error variance of the estimate at station i; H = G L^-1 whose diagonal h(i)
  // is the leverage. The products keep the kernel's summation order; of H only
  // the diagonal is read, so only the diagonal is formed, each entry the sum
  // the full product would give it.
  float yhat[MAX_POOL];
  float w_matrix[MAX_VARS * MAX_POOL];  // ld 10
  float g_matrix[MAX_POOL * MAX_POOL];  // ld 50
  float h_diag[MAX_POOL];
  mltply(yhat, st.regression.x_matrix, beta, n, p, 1, MAX_POOL, MAX_POOL, MAX_VARS);
  mltply(w_matrix, beta_cov, st.regression.xt_matrix, p, p, n, MAX_VARS, MAX_VARS, MAX_VARS);
  mltply(g_matrix, st.regression.x_matrix, w_matrix, n, p, n, MAX_POOL, MAX_POOL, MAX_VARS);
  for (int32_t i = 1; i <= n; ++i) {
    float hs = 0.0f;  // row i of G times column i of L^-1, as mltply sums it
    for (int32_t k = 1; k <= n; ++k) hs = hs + at(g_matrix, MAX_POOL, i, k) * at(st.regression.lambda_inverse, MAX_POOL, k, i);
    h_diag[i - 1] = hs;
  }

  const float pf = static_cast<float>(p);
  const float nf = static_cast<float>(n);
  const float h_bound = static_cast<float>(p + p) / nf;  // twice the mean leverage p / N
  const float d_bound = 4.0f / nf;
  float sum_s = 0.0f, max_s = 0.0f, max_h = 0.0f, press = 0.0f;
  for (int32_t i = 1; i <= n; ++i) {
    const float s = at(g_matrix, MAX_POOL, i, i);
    const float h = h_diag[i - 1];
    const float e = st.regression.y_vector[i - 1] - yhat[i - 1];
    sum_s = sum_s + s;
    if (s > max_s) max_s = s;
    if (h >= max_h) max_h = h;
    const float deleted = e / (1.0f - h);  // PRESS residual
    press = press + deleted * deleted;
    const float v = gamma2 + st.pool.samp_var[i - 1] - s;
    const float r = e / sqrt_via_double(v);
    const float d = r * r * s / (pf * v);
    kelvor::StationFit sf;
    sf.station = st.pool.station_id[i - 1];
    sf.observed = st.regression.y_vector[i - 1];
    sf.predicted = yhat[i - 1];
    sf.std_residual = r;
    sf.leverage = h;
    sf.cooks_d = d;
    sf.sampling_variance = s;
    sf.samp_var = st.pool.samp_var[i - 1];
    sf.high = h > h_bound || d > d_bound;
    fin.stations.push_back(sf);
  }

  fin.avg_sampling_variance = sum_s / nf;
  fin.max_sampling_variance = max_s;
  fin.press_n = press / nf;
  fin.avg_time_sampling_variance = st.pool.sum_samp_var / nf;
  fin.avg_sampling_covariance = st.pool.sum_samp_cov / ((nf / 2.0f) * static_cast<float>(n - 1));  // N (N - 1) / 2 pairs
  fin.avg_cross_correlation = fin.avg_sampling_covariance / fin.avg_time_sampling_variance;
  fin.equation_variance = fin.avg_sampling_variance + gamma2;
  fin.equation_percent = percent_error(fin.equation_variance);
  fin.max_leverage = max_h;

  // The site: ysite = x_site' beta, ssite = x_site' B x_site.
  float ysite = 0.0f;
  for (int32_t j = 1; j <= p; ++j) ysite = ysite + beta[j - 1] * x_site[j - 1];
  float ssite = 0.0f;
  for (int32_t i = 1; i <= p; ++i) {
    float wi = 0.0f;
    for (int32_t j = 1; j <= p; ++j) wi = wi + at(beta_cov, MAX_VARS, i, j) * x_site[j - 1];
    ssite = ssite + x_site[i - 1] * wi;
  }
  const float vsite = gamma2 + ssite;

  // The prediction as a weighted sum of the pool's values: w' = x_site' B X' L^-1.
  // Not part of any printed figure, so in double.
  {
    double a[MAX_VARS];
    for (int32_t i = 1; i <= p; ++i) {
      double ai = 0.0;
      for (int32_t j = 1; j <= p; ++j)
        ai += static_cast<double>(at(beta_cov, MAX_VARS, j, i)) * static_cast<double>(x_site[j - 1]);
      a[i - 1] = ai;
    }
    double v[MAX_POOL];
    for (int32_t k = 1; k <= n; ++k) {
      double vk = 0.0;
      for (int32_t j = 1; j <= p; ++j) vk += static_cast<double>(at(st.regression.x_matrix, MAX_POOL, k, j)) * a[j - 1];
      v[k - 1] = vk;
    }
    out.weights.assign(static_cast<std::size_t>(n), 0.0);
    for (int32_t i = 1; i <= n; ++i) {
      double wi = 0.0;
      for (int32_t k = 1; k <= n; ++k) wi += v[k - 1] * static_cast<double>(at(st.regression.lambda_inverse, MAX_POOL, k, i));
      out.weights[static_cast<std::size_t>(i - 1)] = wi;
    }
  }

  // The problem as solved: the off-diagonal of the GLS covariance is the
  // sampling covariance; its diagonal holds gamma2 on top of samp_var.
  kelvor::FitProblem& prob = fin.problem;
  prob.n = n;
  prob.p = p;
  prob.design.resize(static_cast<std::size_t>(n) * static_cast<std::size_t>(p));
  prob.response.assign(st.regression.y_vector, st.regression.y_vector + n);
  prob.sampling_covariance.resize(static_cast<std::size_t>(n) * static_cast<std::size_t>(n));
  prob.site.assign(x_site, x_site + p);
  for (int32_t i = 1; i <= n; ++i) {
    for (int32_t j = 1; j <= p; ++j)
      prob.design[static_cast<std::size_t>((i - 1) * p + (j - 1))] = at(st.regression.x_matrix, MAX_POOL, i, j);
    for (int32_t k = 1; k <= n; ++k)
      prob.sampling_covariance[static_cast<std::size_t>((i - 1) * n + (k - 1))] =
          i == k ? st.pool.samp_var[i - 1] : at(st.regression.lambda_matrix, MAX_POOL, i, k);
  }

  out.log_estimate = ysite;
  out.estimate = pow10_via_double(ysite);
  out.var_sampling = ssite;
  out.var_prediction = vsite;
  out.percent_error = percent_error(vsite);
  out.hint = out.percent_error >= HINT_PERCENT;
  out.outside_range = ssite > max_s;
  const int32_t df = n - p;
  out.limits.clear();
  for (float level : levels) {
    const float q = stutx(limit_probability(level), df);
    const float half = sqrt_via_double(vsite) * q;
    out.limits.push_back(kelvor::Limit{level, pow10_via_double(ysite + half), pow10_via_double(ysite - half)});
  }
  out.final_fit = std::move(fin);
}

}  // namespace kelvor::detail::engine
