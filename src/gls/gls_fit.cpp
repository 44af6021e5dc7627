// GLS fit of the current model for a trial model-error variance, and the root
// search that makes the weighted residual sum of squares equal its degrees of
// freedom. Every wls call overwrites the fit fields of the records, and secant
// always evaluates last at the value it returns, so the records describe the
// fit at st.regression.gamma2 when secant comes back.
#include "gls/gls_fit.h"

#include <cmath>

#include <string>

#include "numerics/kernels.h"
#include "text/diagnostics.h"
#include "text/textfmt.h"

namespace kelvor::detail {

namespace {

constexpr int LD_POOL = MAX_POOL;  // leading dimension of the N-row and N x N arrays
constexpr int LD_VARS = MAX_VARS;  // leading dimension of the p-row arrays

constexpr float TOLERANCE = 1.0e-4f;  // |f| below which the search stops: wssr within about 0.01 % of N - p
constexpr int BISECTIONS = 3;
constexpr int MAX_SECANT_STEPS = 30;

}  // namespace

void wls_diagonal(RunState& st, float gamma2_trial) {
  const int n = st.pool.n_stations;
  for (int k = 1; k <= n; ++k) {
    float d = gamma2_trial + st.pool.samp_var[k - 1];
    at(st.regression.lambda_matrix, LD_POOL, k, k) = d;
    if (d <= 0.0f) {
      stop(EXIT_FATAL, "wls",
           "diagonal " + std::to_string(k) + " of the error covariance matrix is <= 0",
           split_lines(render_free({"Diagonal of variance-covariance matrix is <= 0"}) +
                       render_free({"Location (k,k) of ", int32_t{k}, ",", int32_t{k}})));
    }
  }
}

void wls_inverse(RunState& st) {
  float det = 0.0f;  // nobody reads the determinants
  invert(st.pool.n_stations, LD_POOL, det, st.regression.lambda_inverse, st.regression.lambda_matrix, st.kernels,
         st.log);
}

float wls_after_inverse(RunState& st, KernelWork& work) {
  float* const work_a = st.gls.a;
  float* const work_h = st.gls.h;
  float* const work_g = st.gls.g;
  float* const work_r = st.gls.r;
  const int n = st.pool.n_stations;
  const int p = st.regression.n_model_vars;

  float det = 0.0f;
  const KernelPath& path = *work.path;
  mltply_symmetric(path, work_a, st.regression.xt_matrix, st.regression.lambda_inverse, p, n, LD_VARS, LD_VARS, LD_POOL);
  mltply(work_g, work_a, st.regression.x_matrix, p, n, p, LD_VARS, LD_VARS, LD_POOL);
  invert(p, LD_VARS, det, st.regression.beta_cov, work_g, work, st.log);
  mltply(work_a, st.regression.beta_cov, st.regression.xt_matrix, p, p, n, LD_VARS, LD_VARS, LD_VARS);
  mltply_symmetric(path, work_h, work_a, st.regression.lambda_inverse, p, n, LD_VARS, LD_VARS, LD_POOL);
  mltply(st.regression.beta, work_h, st.regression.y_vector, p, n, 1, LD_VARS, LD_VARS, LD_POOL);

  mltply(st.regression.residual, st.regression.x_matrix, st.regression.beta, n, p, 1, LD_POOL, LD_POOL, LD_VARS);
  for (int k = 0; k < n; ++k) {
    st.regression.residual[k] = st.regression.y_vector[k] - st.regression.residual[k];
    st.regression.residual_row[k] = st.regression.residual[k];
  }

  mltply_symmetric(path, work_r, st.regression.residual_row, st.regression.lambda_inverse, 1, n, 1, 1, LD_POOL);
  mltply(&st.regression.weighted_ssr, work_r, st.regression.residual, 1, n, 1, 1, 1, LD_POOL);

  return static_cast<float>(n - p) / st.regression.weighted_ssr - 1.0f;
}

float wls(RunState& st, float gamma2_trial) {
  wls_diagonal(st, gamma2_trial);
  wls_inverse(st);
  return wls_after_inverse(st, st.kernels);
}

SecantSearch::SecantSearch(float mean_sd_squared)
    : x1_(mean_sd_squared + mean_sd_squared), trial_(mean_sd_squared + mean_sd_squared) {}

void SecantSearch::next_secant() {
  x_ = x2_ - ((x1_ - x2_) * f2_) / (f1_ - f2_);
  if (x_ < 0.0f) x_ = (x1_ < x2_ ? x1_ : x2_) / 2.0f;  // a variance stays >= 0
  trial_ = x_;
}

void SecantSearch::give(float f) {
  switch (phase_) {
    case Phase::upper:
      f1_ = f;
      phase_ = Phase::zero;
      trial_ = x2_;
      return;
    case Phase::zero:
      f2_ = f;
      // f grows with the trial variance: when the fit at 0 already has no excess
      // weighted scatter, the model error is 0 and the last fit is the one at 0.
      if (!(f2_ < 0.0f)) {
        phase_ = Phase::done;
        return;
      }
      phase_ = Phase::bisect;
      trial_ = (x2_ + x1_) / 2.0f;
      return;
    case Phase::bisect:
      if (f < 0.0f) {
        x2_ = trial_;
        f2_ = f;
      } else {
        x1_ = trial_;
        f1_ = f;
      }
      if (++count_ < BISECTIONS) {
        trial_ = (x2_ + x1_) / 2.0f;
        return;
      }
      phase_ = Phase::secant;
      count_ = 0;
      next_secant();
      return;
    case Phase::secant:
      if (std::fabs(f) < TOLERANCE) {
        phase_ = Phase::done;
        return;
      }
      if (std::fabs(f2_) < std::fabs(f1_)) {
        x1_ = x_;
        f1_ = f;
      } else {
        x2_ = x_;
        f2_ = f;
      }
      if (f1_ - f2_ == 0.0f) {
        stop(EXIT_FATAL, "secant", "the root search for the model-error variance met equal function values",
             split_lines(render_free({"STATUS--F2-F1 = 0 about to divide by"})));
      }
      if (++count_ == MAX_SECANT_STEPS) {
        phase_ = Phase::done;
        return;
      }
      next_secant();
      return;
    case Phase::done:
      return;
  }
}

void secant(RunState& st, const std::function<float(float)>& fn) {
  SecantSearch search(st.pool.mean_sd_squared);
  while (!search.done()) search.give(fn(search.trial()));
  st.regression.gamma2 = search.root();
}

}  // namespace kelvor::detail
