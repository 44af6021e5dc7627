/*
 * Fills the shared RunState with one interval's regression inputs, then removes weak variables one
 * at a time. stepwise lets wls fit each trial of the running search, and finish_search judges the
 * last fit and either shrinks the model or ends. Dropping a variable changes those inputs in
 * place, so setup_interval must run again before another elimination can start from all the
 * variables.
 */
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
  for (int v = 3; v <= st.regression.n_model_vars; ++v) {
    float se = sqrt_via_double(at(st.regression.beta_cov, MAX_VARS, v, v));
    float t = std::fabs(st.regression.beta[v - 1] / se);
    // With |t| of 1.4 for variable 3 and 0.9 for variable 4, best falls from 2.0 to 1.4 to 0.9 and
    // 4 is returned.
    if (t < 2.0f && t < best) {
      best = t;
      chosen = v;
    }
  }
  return chosen;
}

void drop_variable(RunState& st, int r) {
  // Lowering the count first keeps the v + 1 reads inside the old model: dropping 3 of 4 leaves 3,
  // so only column 4 moves.
  st.regression.n_model_vars = st.regression.n_model_vars - 1;
  const int n = st.pool.n_stations;
  for (int v = r; v <= st.regression.n_model_vars; ++v) {
    // Labels sit one place lower than x_site because the constant has none: variable 2 uses
    // model_label[0].
    std::memcpy(st.labels.model_label[v - 2], st.labels.model_label[v - 1], LABEL_LEN);
    for (int c = 1; c <= n; ++c) {
      at(st.regression.x_matrix, MAX_POOL, c, v) = at(st.regression.x_matrix, MAX_POOL, c, v + 1);
      at(st.regression.xt_matrix, MAX_VARS, v, c) = at(st.regression.x_matrix, MAX_POOL, c, v);
    }
    st.regression.x_site[v - 1] = st.regression.x_site[v];
  }
}

void setup_interval(RunState& st, const StationData& db) {
  if (st.regression.n_regressors == 2) {
    st.regression.n_model_vars = 2;
    st.regression.x_site[0] = 1.0f;
    st.regression.x_site[1] = log10_via_double(st.site.area);
    std::memcpy(st.labels.model_label[0], st.labels.var_label[0], LABEL_LEN);
  } else {
    st.regression.n_model_vars = 4;
    st.regression.x_site[0] = 1.0f;
    st.regression.x_site[1] = log10_via_double(st.site.area);
    st.regression.x_site[2] = log10_via_double(st.site.slope);
    st.regression.x_site[3] = log10_via_double(st.site.shape);
    for (int v = 0; v < 3; ++v) std::memcpy(st.labels.model_label[v], st.labels.var_label[v], LABEL_LEN);
  }
  for (int c = 1; c <= st.pool.n_stations; ++c) {
    int s = st.selection.rank_index[c - 1];
    at(st.regression.x_matrix, MAX_POOL, c, 1) = 1.0f;
    at(st.regression.x_matrix, MAX_POOL, c, 2) = db.value(s, COL_CDA);
    at(st.regression.x_matrix, MAX_POOL, c, 3) = db.value(s, COL_SLOPE);
    at(st.regression.x_matrix, MAX_POOL, c, 4) = db.value(s, COL_SHAPE);
    for (int v = 1; v <= st.regression.n_model_vars; ++v)
      at(st.regression.xt_matrix, MAX_VARS, v, c) = at(st.regression.x_matrix, MAX_POOL, c, v);
    st.pool.station_id[c - 1] = db.value(s, COL_STATION);
    // t_index counts from 1, so 1 reads COL_Q2 itself.
    st.regression.y_vector[c - 1] = db.value(s, COL_Q2 - 1 + st.regression.t_index);  // log QT
    st.pool.lat[c - 1] = db.value(s, COL_LAT);
    st.pool.lon_west[c - 1] = db.value(s, COL_LONG);
  }
}

Stepwise::Stepwise(RunState& st) : st_(st), search_(st.pool.mean_sd_squared) { st_.regression.step = 0; }

void Stepwise::finish_search(const std::function<void(int32_t step)>& fitted) {
  st_.regression.gamma2 = search_.root();
  st_.regression.step = st_.regression.step + 1;
  // The callback must run before drop_variable changes the inputs. The last model is handed over
  // twice, first under its step number and then as FINAL_STEP.
  fitted(st_.regression.step);
  const int r = variable_to_drop(st_);
  if (r == 0) {
    done_ = true;
    fitted(FINAL_STEP);
    return;
  }
  drop_variable(st_, r);
  search_ = SecantSearch(st_.pool.mean_sd_squared);
}

void stepwise(RunState& st, const std::function<void(int32_t step)>& fitted) {
  Stepwise elimination(st);
  while (!elimination.done()) {
    SecantSearch& search = elimination.search();
    while (!search.done()) search.give(wls(st, search.trial()));
    elimination.finish_search(fitted);
  }
}

}  // namespace kelvor::detail
