// Sampling covariance of the pool's log10 T-year estimates: correlation of
// concurrent floods by distance, one regional standard deviation for the pool,
// and record lengths and concurrent years from mcon.
#include "gls/covariance.h"

#include <cmath>

#include <string>

#include "core/constants.h"
#include "numerics/via_double.h"
#include "selection/distance.h"
#include "text/diagnostics.h"
#include "text/textfmt.h"

namespace kelvor::detail {

namespace {

constexpr int LD = MAX_POOL;  // leading dimension of rho_matrix and lambda_matrix


}  // namespace

float flood_correlation(float theta, float alpha, float d) {
  float exponent = d / (alpha * d + 1.0f);
  return pow_via_double(theta, exponent);
}

void dist_correlation(int n, float theta, float alpha, const float* lat, const float* lon, float* rho) {
  if (theta < 0.0f || theta >= 1.0f) {
    stop(EXIT_FATAL, "correlation", "theta must be between 0 and 1",
         split_lines(render_free({"ERROR-- Theta must be between 0 and 1"})));
  }
  // Distances first, in miles whatever the run's units: the model's alpha is per mile.
  for (int i = 1; i <= n; ++i)
    for (int j = 1; j <= n; ++j) at(rho, LD, i, j) = corven_distance(lat[i - 1], lat[j - 1], lon[i - 1], lon[j - 1]);

  // The lower triangle becomes the correlation; the upper keeps the distances.
  for (int i = 1; i <= n; ++i) {
    for (int j = 1; j <= i; ++j) {
      if (i == j) {
        at(rho, LD, i, i) = 1.0f;
        continue;
      }
      float r = flood_correlation(theta, alpha, at(rho, LD, i, j));
      at(rho, LD, i, j) = r;
      if (r < 0.0f) {
        stop(EXIT_FATAL, "correlation", "negative correlation of pool stations " + std::to_string(i) +
                 " and " + std::to_string(j),
             split_lines(render_free({"rhoc(i,j) = ", int32_t{i}, int32_t{j}, r}) +
                         render_free({"ERROR--Cholesky Decomp requires >= 0"})));
      }
    }
  }
}

void build_covariance(RunState& st, const StationData& db) { build_covariance(st, db, st.pool.rho_matrix); }

void build_covariance(RunState& st, const StationData& db, const float* rho_matrix) {
  const int n = st.pool.n_stations;

  // Regional standard deviation: pool mean of (log Q100 - log Q2) / z(100 years).
  const float z100 = st.regression.z_quantile[N_INTERVALS - 1];  // 2.32635
  float s = 0.0f;
  for (int c = 1; c <= n; ++c) {
    int r = st.selection.rank_index[c - 1];
    s = s + (db.value(r, COL_Q100) - db.value(r, COL_Q2)) / z100;
  }
  float sbar = s / static_cast<float>(n);
  st.pool.mean_sd_squared = sbar * sbar;

  st.pool.sum_samp_var = 0.0f;
  st.pool.sum_samp_cov = 0.0f;
  const float k = st.regression.z_quantile[st.regression.t_index - 1];
  const float k2 = k * k;
  for (int i = 1; i <= n; ++i) {
    int r = st.selection.rank_index[i - 1];
    for (int j = 1; j <= i; ++j) {
      int sr = st.selection.rank_index[j - 1];
      float equiv_years = db.concurrent(r, sr) / db.concurrent(r, r) / db.concurrent(sr, sr);
      float rho = at(rho_matrix, LD, i, j);
      const float c = sampling_covariance(rho, st.pool.mean_sd_squared, k2, equiv_years);
      // A station with no years of record of its own gives 0/0: stop as for a
      // negative covariance rather than hand a matrix of NaN to the fit.
      if (c < 0.0f || std::isnan(c)) {
        stop(EXIT_FATAL, "covariance",
             "negative or undefined sampling covariance of pool stations " + std::to_string(i) +
                 " and " + std::to_string(j) + " (a station without years of record?)",
             split_lines(render_free({"Cov(i,j) = ", int32_t{i}, int32_t{j}, c}) +
                         render_free({"rhoc(i,j) = ", int32_t{i}, int32_t{j}, rho}) +
                         render_free({"equiv_years = ", equiv_years}) +
                         render_free({"ERROR--Cholesky Decomp requires >= 0"})));
      }
      at(st.regression.lambda_matrix, LD, i, j) = c;
      at(st.regression.lambda_matrix, LD, j, i) = c;
      if (i == j) {
        st.pool.samp_var[i - 1] = c;
        st.pool.sum_samp_var = st.pool.sum_samp_var + c;
      } else {
        st.pool.sum_samp_cov = st.pool.sum_samp_cov + c;
      }
    }
  }
}

}  // namespace kelvor::detail
