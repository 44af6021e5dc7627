// GLS estimator and its model-error variance.
#pragma once

#include <functional>

#include "core/records.h"

namespace kelvor::detail {

// Refits the current model for the trial model-error variance: reads
// the regression's x_matrix, xt_matrix, lambda_matrix (off-diagonal),
// y_vector and n_model_vars, pool.samp_var and pool.n_stations; writes the
// regression's diagonal of lambda_matrix, lambda_inverse, beta_cov, beta,
// residual, residual_row and weighted_ssr. Returns (N - p) / weighted_ssr - 1. Stops
// (StopError, stage "wls" or "invert") on a diagonal <= 0 or an overflow.
// It is the sequence of the three parts below.
float wls(RunState& st, float gamma2_trial);

// The parts of wls, for a caller that inverts the error covariances of
// several fits together (invert_lanes): the diagonal of lambda_matrix for the
// trial (its stop, stage "wls"); the inverse into lambda_inverse (warnings
// into st.log, stop stage "invert"); the rest of the fit from lambda_inverse,
// returning what wls returns, its small inverse in `work` (st.kernels in wls).
void wls_diagonal(RunState& st, float gamma2_trial);
void wls_inverse(RunState& st);
float wls_after_inverse(RunState& st, KernelWork& work);

// The root search for the model-error variance, one evaluation at a time:
// trial() is the next variance to fit, give() takes that fit's value, until
// done(); root() is then the variance found, the last trial. It starts from
// 2 * mean_sd_squared and 0, bisects three times and takes secant steps.
class SecantSearch {
 public:
  explicit SecantSearch(float mean_sd_squared);
  bool done() const { return phase_ == Phase::done; }
  float trial() const { return trial_; }
  // Stops (StopError, stage "secant") when the next secant would divide by zero.
  void give(float f);
  float root() const { return x_; }

 private:
  enum class Phase { upper, zero, bisect, secant, done };
  void next_secant();

  Phase phase_ = Phase::upper;
  int count_ = 0;  // bisections or secant steps taken
  float x1_, x2_ = 0.0f, x_ = 0.0f;
  float f1_ = 0.0f, f2_ = 0.0f;
  float trial_;
};

// Root search for the model-error variance, from 2 * pool.mean_sd_squared and
// 0; leaves it in regression.gamma2, the last evaluation of fn being at that value.
// Stops (StopError, stage "secant") when the secant would divide by zero.
void secant(RunState& st, const std::function<float(float)>& fn);

}  // namespace kelvor::detail
