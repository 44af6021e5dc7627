// Sampling covariance of the pool's T-year estimates.
#pragma once

// rho (ld 50): correlation of concurrent flows for j <= i, theta^(d/(alpha d + 1))
// with d in miles; above the diagonal the distances. Stops on a bad theta.
void dist_correlation(int n, float theta, float alpha, const float* lat, const float* lon, float* rho);

// For RUN.t_index: mean_sd_squared, lambda_matrix (both triangles), samp_var,
// sum_samp_var and sum_samp_cov of the pool. Stops on a negative or undefined
// covariance.
void build_covariance();
