// Sampling covariance of the pool's T-year estimates.
#pragma once

#include "core/records.h"
#include "database/station_data.h"

namespace kelvor::detail {

// rho (ld 50): correlation of concurrent flows for j <= i, theta^(d/(alpha d + 1))
// with d in miles; above the diagonal the distances. Stops (StopError, stage
// "correlation") on a bad theta.
void dist_correlation(int n, float theta, float alpha, const float* lat, const float* lon, float* rho);

// The model's correlation of concurrent floods at two sites d miles apart:
// theta^(d / (alpha d + 1)), the operations dist_correlation uses.
float flood_correlation(float theta, float alpha, float d);

// Sampling covariance of the log10 T-year estimates of two stations whose
// concurrent floods correlate with rho, for the pool's squared regional
// standard deviation, k^2 of the interval's normal quantile and the years
// ratio concurrent / (own x own); on the diagonal rho is 1 and the ratio 1 / years.
inline float sampling_covariance(float rho, float mean_sd_squared, float k2, float equiv_years) {
  float c = rho * mean_sd_squared;
  c = ((rho * 0.5f) * k2 + 1.0f) * c * equiv_years;
  return c;
}

// Reads regression.t_index and z_quantile, selection.rank_index,
// pool.rho_matrix and the table's Q2, Q100 and concurrent years; writes
// regression.lambda_matrix (both triangles) and the pool's mean_sd_squared,
// samp_var, sum_samp_var and sum_samp_cov. Stops (StopError, stage "covariance") on a negative or undefined covariance.
void build_covariance(RunState& st, const StationData& db);
// The same with the pool's correlations read from `rho` (ld 50, as
// pool.rho_matrix holds them), those of another run state of the same pool.
void build_covariance(RunState& st, const StationData& db, const float* rho);

}  // namespace kelvor::detail
