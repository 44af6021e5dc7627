// Sampling covariance of the pool's log10 T-year estimates: correlation of
// concurrent floods by distance, one regional standard deviation for the pool,
// and record lengths and concurrent years from mcon.
#include "gls/covariance.h"

#include <cmath>

#include "core/records.h"
#include "text/stop.h"
#include "text/textfmt.h"
#include "selection/distance.h"

namespace {

constexpr int LD = MAX_POOL;  // leading dimension of rho_matrix and lambda_matrix
constexpr int Q2_COLUMN = 10;    // station-table column of log10 Q2
constexpr int Q100_COLUMN = 15;  // station-table column of log10 Q100

float& station(int row, int column) { return at(ZZ.station_table, MAX_ROWS, row, column); }
float concurrent_years(int r, int s) { return at(RUN.mcon, MAX_ROWS, r, s); }

}  // namespace

void dist_correlation(int n, float theta, float alpha, const float* lat, const float* lon, float* rho) {
  if (theta < 0.0f || theta >= 1.0f) {
    write_free(g_console, {"ERROR-- Theta must be between 0 and 1"});
    fatal_stop();
  }
  // Distances first, in miles whatever the run's units: the model's alpha is per mile.
  for (int i = 1; i <= n; ++i)
    for (int j = 1; j <= n; ++j) corven_distance(lat[i - 1], lat[j - 1], lon[i - 1], lon[j - 1], at(rho, LD, i, j));

  // The lower triangle becomes the correlation; the upper keeps the distances.
  for (int i = 1; i <= n; ++i) {
    for (int j = 1; j <= i; ++j) {
      if (i == j) {
        at(rho, LD, i, i) = 1.0f;
        continue;
      }
      float d = at(rho, LD, i, j);
      float exponent = d / (alpha * d + 1.0f);
      float r = static_cast<float>(std::pow(static_cast<double>(theta), static_cast<double>(exponent)));
      at(rho, LD, i, j) = r;
      if (r < 0.0f) {
        write_free(g_console, {"rhoc(i,j) = ", int32_t{i}, int32_t{j}, r});
        write_free(g_console, {"ERROR--Cholesky Decomp requires >= 0"});
        fatal_stop();
      }
    }
  }
}

void build_covariance() {
  const int n = YY2.n_stations;

  // Regional standard deviation: pool mean of (log Q100 - log Q2) / z(100 years).
  const float z100 = XX2.z_quantile[N_INTERVALS - 1];  // 2.32635
  float s = 0.0f;
  for (int c = 1; c <= n; ++c) {
    int r = RUN.rank_index[c - 1];
    s = s + (station(r, Q100_COLUMN) - station(r, Q2_COLUMN)) / z100;
  }
  float sbar = s / static_cast<float>(n);
  YY2.mean_sd_squared = sbar * sbar;

  YY2.sum_samp_var = 0.0f;
  YY2.sum_samp_cov = 0.0f;
  const float k = XX2.z_quantile[RUN.t_index - 1];
  const float k2 = k * k;
  for (int i = 1; i <= n; ++i) {
    int r = RUN.rank_index[i - 1];
    for (int j = 1; j <= i; ++j) {
      int sr = RUN.rank_index[j - 1];
      float equiv_years = concurrent_years(r, sr) / concurrent_years(r, r) / concurrent_years(sr, sr);
      float rho = at(ZZ.rho_matrix, LD, i, j);
      float c = rho * YY2.mean_sd_squared;
      c = ((rho * 0.5f) * k2 + 1.0f) * c * equiv_years;
      // A station with no years of record of its own gives 0/0: stop as for a
      // negative covariance rather than hand a matrix of NaN to the fit.
      if (c < 0.0f || std::isnan(c)) {
        write_free(g_console, {"Cov(i,j) = ", int32_t{i}, int32_t{j}, c});
        write_free(g_console, {"rhoc(i,j) = ", int32_t{i}, int32_t{j}, rho});
        write_free(g_console, {"equiv_years = ", equiv_years});
        write_free(g_console, {"ERROR--Cholesky Decomp requires >= 0"});
        fatal_stop();
      }
      at(XX1.lambda_matrix, LD, i, j) = c;
      at(XX1.lambda_matrix, LD, j, i) = c;
      if (i == j) {
        ZZ.samp_var[i - 1] = c;
        YY2.sum_samp_var = YY2.sum_samp_var + c;
      } else {
        YY2.sum_samp_cov = YY2.sum_samp_cov + c;
      }
    }
  }
}
