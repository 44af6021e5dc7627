// Model set-up per recurrence interval and backward elimination.
#pragma once

#include <cstdint>
#include <functional>

#include "core/records.h"
#include "database/station_data.h"
#include "gls/gls_fit.h"

namespace kelvor::detail {

// Reads regression.t_index and n_regressors, selection.rank_index, the site
// and the table; fills the regression's x_matrix, xt_matrix, x_site, y_vector
// and n_model_vars, labels.model_label, and the pool's station numbers and
// coordinates.
void setup_interval(RunState& st, const StationData& db);

// The removable variable (3 and above) with the smallest |t| below 2.0 in the
// last fit, or 0 when every one is significant. Ties keep the lower number; a t
// that is not a number is never chosen.
int variable_to_drop(const RunState& st);

// Removes model variable r: the x_matrix columns, xt_matrix rows, x_site
// entries and labels to its right move one place left.
void drop_variable(RunState& st, int r);

// Backward elimination one root search at a time: search() is the running
// search of the current model, whose trials the caller fits (wls) and gives
// back; once it is done, finish_search() records its root, hands the step's
// fit to `fitted`, and either drops a variable and starts the next search or
// hands over the final equation (FINAL_STEP) and is done. The records of `st`
// hold the fit of the last trial given.
class Stepwise {
 public:
  explicit Stepwise(RunState& st);
  bool done() const { return done_; }
  SecantSearch& search() { return search_; }
  void finish_search(const std::function<void(int32_t step)>& fitted);

 private:
  RunState& st_;
  SecantSearch search_;
  bool done_ = false;
};

// Fits, hands each step's fit to `fitted` (with its step number, the records
// holding the fit), drops slope or shape while |t| < 2, and hands over the
// final equation with step FINAL_STEP.
void stepwise(RunState& st, const std::function<void(int32_t step)>& fitted);

}  // namespace kelvor::detail
