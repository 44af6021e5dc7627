/*
 * Builds the run's working state, either blank with its constant tables filled in or as a lane
 * started from another state. The selection's arrays lie in vectors of a RunState, and the
 * selection reaches them through raw pointers that size_selection sets.
 */
#include "core/records.h"

#include <cstring>

namespace kelvor::detail {

namespace {

const char* const initial_var_label[N_LABELS] = {"log(A)  ", "log(SL) ", "log(SH) ", "log(MAP)",
                                                 "log(I24)", "C-fact2 ", "C-fact25", "C-fct100"};

}  // namespace

RunState::RunState() {
  std::memset(&site, 0, sizeof site);
  std::memset(&selection, 0, sizeof selection);
  std::memset(&pool, 0, sizeof pool);
  std::memset(&regression, 0, sizeof regression);
  std::memset(&labels, 0, sizeof labels);
  std::memset(&gls, 0, sizeof gls);
  kernels = KernelWork{};  // zero work, the process's kernel path
  for (int t = 0; t < N_INTERVALS; ++t) {
    regression.z_quantile[t] = Z_QUANTILE[t];
    std::memcpy(labels.t_label[t], INTERVAL_LABELS[t], LABEL_LEN);
  }
  for (int v = 0; v < N_LABELS; ++v) std::memcpy(labels.var_label[v], initial_var_label[v], LABEL_LEN);
  // Has to follow the memset of `selection`, which would wipe the pointers set here.
  size_selection(MAX_ROWS);
}

RunState::RunState(const RunState& first, Lane) {
  site = first.site;
  // This copies the pointers, not the arrays: the lane uses those of `first`, which must outlive
  // it and not grow them meanwhile.
  selection = first.selection;
  pool.n_stations = first.pool.n_stations;
  pool.corr_theta = first.pool.corr_theta;
  pool.corr_alpha = first.pool.corr_alpha;
  pool.mean_sd_squared = 0.0f;
  pool.sum_samp_var = 0.0f;
  pool.sum_samp_cov = 0.0f;
  regression.t_index = 0;
  regression.n_regressors = first.regression.n_regressors;
  regression.step = 0;
  regression.n_model_vars = 0;
  std::memcpy(regression.z_quantile, first.regression.z_quantile, sizeof regression.z_quantile);
  regression.weighted_ssr = 0.0f;
  regression.gamma2 = 0.0f;
  labels = first.labels;
  kernels.path = first.kernels.path;
}

void RunState::size_selection(int32_t rows) {
  const auto n = static_cast<std::size_t>(rows < MAX_ROWS ? MAX_ROWS : rows);
  if (station_rows_.size() < n) {  // what they held is of no later use
    station_reals_.assign(2 * n, 0.0f);
    station_rows_.assign(n, 0);
  }
  selection.distance = station_reals_.data();
  // Distances fill the first half and similarities the second. The offset is the held size, not
  // `n`, because a smaller request keeps the larger arrays.
  selection.similarity = station_reals_.data() + station_rows_.size();
  selection.rank_index = station_rows_.data();
}

}  // namespace kelvor::detail
