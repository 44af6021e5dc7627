/*
 * Brings the recurrence intervals of one estimate to the same choice of slope and shape. Each
 * finished fit is reduced to a two-bit set, the most frequent set wins, and intervals with another
 * set are fitted again with it. The refit reuses the correlations already in the run state, so the
 * pool must have been fitted first.
 */
#include "engine/same_variables.h"

#include <cstring>

#include "core/constants.h"
#include "engine/console_run.h"
#include "engine/final_equation.h"
#include "gls/covariance.h"
#include "gls/gls_fit.h"
#include "gls/stepwise.h"

namespace kelvor::detail::engine {

namespace {
constexpr unsigned SLOPE = 1u, SHAPE = 2u;
}  // namespace

// An interval with no final fit yields 0, the same as a fit with neither variable.
unsigned variables_of(const kelvor::IntervalResult& t) {
  unsigned v = 0;
  if (!t.final_fit) return v;
  if (t.final_fit->fit.b_slope()) v |= SLOPE;
  if (t.final_fit->fit.b_shape()) v |= SHAPE;
  return v;
}

// The list must not be empty. With sets 3, 3, 3, 1, 1, 1 from short to long T, best starts at 1
// and 3 > 3 fails, so 1 is kept.
unsigned common_variables(const std::vector<kelvor::IntervalResult>& intervals) {
  int count[4] = {0, 0, 0, 0};
  for (const kelvor::IntervalResult& t : intervals) ++count[variables_of(t)];
  unsigned best = variables_of(intervals.back());
  // From the longest T down, so that a tie goes to the longer T.
  for (std::size_t k = intervals.size(); k-- > 0;) {
    const unsigned v = variables_of(intervals[k]);
    if (count[v] > count[best]) best = v;
  }
  return best;
}

void refit_with_common_variables(RunState& st, const StationData& db, const std::vector<float>& levels,
                                 std::vector<kelvor::IntervalResult>& intervals) {
  const unsigned keep = common_variables(intervals);
  for (st.regression.t_index = 1; st.regression.t_index <= static_cast<int32_t>(intervals.size()); ++st.regression.t_index) {
    kelvor::IntervalResult& interval = intervals[static_cast<std::size_t>(st.regression.t_index - 1)];
    if (variables_of(interval) == keep) continue;
    const int T = interval.T;
    // Clears the old steps and warnings too, leaving only T.
    interval = kelvor::IntervalResult{};
    interval.T = T;
    st.log.entries.clear();
    try {
      setup_interval(st, db);
      build_covariance(st, db);
      // Model variables 3 and 4 are slope and shape; shape first, so slope keeps its place.
      if (!(keep & SHAPE)) drop_variable(st, 4);
      if (!(keep & SLOPE)) drop_variable(st, 3);
      secant(st, [&st](float g) { return wls(st, g); });
      st.regression.step = 1;
      interval.steps.push_back(fit_of(st, 1));
      final_equation(st, levels, interval);
    } catch (...) {
      // Keeps the failed refit's warnings; later intervals stay as they were.
      for (const Diagnostic& d : st.log.entries) interval.warnings.push_back(public_warning(d));
      throw;
    }
    for (const Diagnostic& d : st.log.entries) interval.warnings.push_back(public_warning(d));
  }
}

}  // namespace kelvor::detail::engine
