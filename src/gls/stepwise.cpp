#include "gls/stepwise.h"

#include <cmath>
#include <cstring>

#include "core/constants.h"
#include "gls/gls_fit.h"
#include "numerics/via_double.h"

namespace kelvor::detail {

// A t that is not a number never wins because every comparison with it is false.
int variable_to_drop(const RunState& st) {
  float best = 2.0f;
  int chosen = 0;
  for (int v = 3; v <= st.YY2.n_model_vars; ++v) {
    float se = sqrt_via_double(at(st.XX1.beta_cov, MAX_VARS, v, v));
    float t = std::fabs(st.XX2.beta[v - 1] / se);
    if (t < 2.0f && t < best) {
      best = t;
      chosen = v;
    }
  }
  return chosen;
}

void drop_variable(RunState& st, int r) {
  st.YY2.n_model_vars = st.YY2.n_model_vars - 1;
  const int n = st.pool.n_stations;
  for (int v = r; v <= st.YY2.n_model_vars; ++v) {
    std::memcpy(st.labels.model_label[v - 2], st.labels.model_label[v - 1], LABEL_LEN);
    for (int c = 1; c <= n; ++c) {
      at(st.XX1.x_matrix, MAX_POOL, c, v) = at(st.XX1.x_matrix, MAX_POOL, c, v + 1);
      at(st.XX1.xt_matrix, MAX_VARS, v, c) = at(st.XX1.x_matrix, MAX_POOL, c, v);
    }
    st.ZZ.x_site[v - 1] = st.ZZ.x_site[v];
  }
}

void setup_interval(RunState& st, const StationData& db) {
  if (st.RUN.n_regressors == 2) {
    st.YY2.n_model_vars = 2;
    st.ZZ.x_site[0] = 1.0f;
    st.ZZ.x_site[1] = log10_via_double(st.site.area);
    std::memcpy(st.labels.model_label[0], st.labels.var_label[0], LABEL_LEN);
  } else {
    st.YY2.n_model_vars = 4;
    st.ZZ.x_site[0] = 1.0f;
    st.ZZ.x_site[1] = log10_via_double(st.site.area);
    st.ZZ.x_site[2] = log10_via_double(st.site.slope);
    st.ZZ.x_site[3] = log10_via_double(st.site.shape);
    for (int v = 0; v < 3; ++v) std::memcpy(st.labels.model_label[v], st.labels.var_label[v], LABEL_LEN);
  }
  for (int c = 1; c <= st.pool.n_stations; ++c) {
    int s = st.selection.rank_index[c - 1];
    at(st.XX1.x_matrix, MAX_POOL, c, 1) = 1.0f;
    at(st.XX1.x_matrix, MAX_POOL, c, 2) = db.value(s, COL_CDA);
    at(st.XX1.x_matrix, MAX_POOL, c, 3) = db.value(s, COL_SLOPE);
    at(st.XX1.x_matrix, MAX_POOL, c, 4) = db.value(s, COL_SHAPE);
    for (int v = 1; v <= st.YY2.n_model_vars; ++v)
      at(st.XX1.xt_matrix, MAX_VARS, v, c) = at(st.XX1.x_matrix, MAX_POOL, c, v);
    st.pool.station_id[c - 1] = db.value(s, COL_STATION);
    st.XY1.y_vector[c - 1] = db.value(s, COL_Q2 - 1 + st.RUN.t_index);  // log QT
    st.pool.lat[c - 1] = db.value(s, COL_LAT);
    st.pool.lon_west[c - 1] = db.value(s, COL_LONG);
  }
}

void stepwise(RunState& st, const std::function<void(int32_t step)>& fitted) {
  st.RUN.step = 0;
  while (true) {
    secant(st, [&st](float g) { return wls(st, g); });
    st.RUN.step = st.RUN.step + 1;
    fitted(st.RUN.step);
    int r = variable_to_drop(st);
    if (r == 0) break;
    drop_variable(st, r);
  }
  fitted(FINAL_STEP);
}

}  // namespace kelvor::detail
