#include "gls/stepwise.h"

#include <cmath>
#include <cstring>

#include "core/records.h"
#include "gls/gls_fit.h"
#include "legacy/regression_report.h"

namespace {

float log10f_double(float v) { return static_cast<float>(std::log10(static_cast<double>(v))); }

// The report of the current fit: a step number, or 99 for the final equation.
void report(int32_t step) {
  output(step, RUN.t_index, XX1.x_matrix, XX1.xt_matrix, XX1.beta_cov, XY1.lambda_inverse, XX2.beta,
         ZZ.x_site, XY1.y_vector, ZZ.samp_var, XY1.pool_station_id, YY1.model_label, YY1.t_label,
         XX2.site_area, XX2.site_slope, RUN.site_shape, YY2.gamma2, YY2.sum_samp_var, YY2.sum_samp_cov,
         YY2.n_model_vars, YY2.n_stations, YY3.site_name, RUN.unit_code, RUN.criterion);
}

}  // namespace

// A t that is not a number never wins because every comparison with it is false.
int variable_to_drop() {
  float best = 2.0f;
  int chosen = 0;
  for (int v = 3; v <= YY2.n_model_vars; ++v) {
    float se = static_cast<float>(std::sqrt(static_cast<double>(at(XX1.beta_cov, MAX_VARS, v, v))));
    float t = std::fabs(XX2.beta[v - 1] / se);
    if (t < 2.0f && t < best) {
      best = t;
      chosen = v;
    }
  }
  return chosen;
}

void drop_variable(int r) {
  YY2.n_model_vars = YY2.n_model_vars - 1;
  const int n = YY2.n_stations;
  for (int v = r; v <= YY2.n_model_vars; ++v) {
    std::memcpy(YY1.model_label[v - 2], YY1.model_label[v - 1], LABEL_LEN);
    for (int c = 1; c <= n; ++c) {
      at(XX1.x_matrix, MAX_POOL, c, v) = at(XX1.x_matrix, MAX_POOL, c, v + 1);
      at(XX1.xt_matrix, MAX_VARS, v, c) = at(XX1.x_matrix, MAX_POOL, c, v);
    }
    ZZ.x_site[v - 1] = ZZ.x_site[v];
  }
}

void setup_interval() {
  if (RUN.n_regressors == 2) {
    YY2.n_model_vars = 2;
    ZZ.x_site[0] = 1.0f;
    ZZ.x_site[1] = log10f_double(XX2.site_area);
    std::memcpy(YY1.model_label[0], YY1.var_label[0], LABEL_LEN);
  } else {
    YY2.n_model_vars = 4;
    ZZ.x_site[0] = 1.0f;
    ZZ.x_site[1] = log10f_double(XX2.site_area);
    ZZ.x_site[2] = log10f_double(XX2.site_slope);
    ZZ.x_site[3] = log10f_double(RUN.site_shape);
    for (int v = 0; v < 3; ++v) std::memcpy(YY1.model_label[v], YY1.var_label[v], LABEL_LEN);
  }
  const float* table = ZZ.station_table;
  for (int c = 1; c <= YY2.n_stations; ++c) {
    int s = RUN.rank_index[c - 1];
    at(XX1.x_matrix, MAX_POOL, c, 1) = 1.0f;
    at(XX1.x_matrix, MAX_POOL, c, 2) = at(table, MAX_ROWS, s, 5);  // log drainage area
    at(XX1.x_matrix, MAX_POOL, c, 3) = at(table, MAX_ROWS, s, 8);  // log stream slope
    at(XX1.x_matrix, MAX_POOL, c, 4) = at(table, MAX_ROWS, s, 9);  // log basin shape
    for (int v = 1; v <= YY2.n_model_vars; ++v)
      at(XX1.xt_matrix, MAX_VARS, v, c) = at(XX1.x_matrix, MAX_POOL, c, v);
    XY1.pool_station_id[c - 1] = at(table, MAX_ROWS, s, 1);
    XY1.y_vector[c - 1] = at(table, MAX_ROWS, s, 9 + RUN.t_index);  // log QT
    ZZ.pool_lat[c - 1] = at(table, MAX_ROWS, s, 2);
    ZZ.pool_long[c - 1] = at(table, MAX_ROWS, s, 3);
  }
}

void stepwise() {
  RUN.step = 0;
  while (true) {
    secant(wls);
    RUN.step = RUN.step + 1;
    report(RUN.step);
    int r = variable_to_drop();
    if (r == 0) break;
    drop_variable(r);
  }
  report(99);
}
