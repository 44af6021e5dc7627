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
float wls(RunState& st, float gamma2_trial);

// Root search for the model-error variance, from 2 * pool.mean_sd_squared and
// 0; leaves it in regression.gamma2, the last evaluation of fn being at that value.
// Stops (StopError, stage "secant") when the secant would divide by zero.
void secant(RunState& st, const std::function<float(float)>& fn);

}  // namespace kelvor::detail
