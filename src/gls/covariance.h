// Sampling covariance of the pool's T-year estimates.
#pragma once

#include "core/records.h"
#include "data/station_data.h"

// rho (ld 50): correlation of concurrent flows for j <= i, theta^(d/(alpha d + 1))
// with d in miles; above the diagonal the distances. Stops (StopError, stage
// "correlation") on a bad theta.
void dist_correlation(int n, float theta, float alpha, const float* lat, const float* lon, float* rho);

// Reads RUN.t_index, rank_index, ZZ.rho_matrix, XX2.z_quantile and the table's
// Q2, Q100 and concurrent years; writes YY2.mean_sd_squared, XX1.lambda_matrix
// (both triangles), ZZ.samp_var, YY2.sum_samp_var and sum_samp_cov of the
// pool. Stops (StopError, stage "covariance") on a negative or undefined covariance.
void build_covariance(RunState& st, const StationData& db);
