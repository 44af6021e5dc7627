// The six recurrence intervals of one estimate, fitted over its pool.
//
// The intervals' fits are independent and share the pool, so the order n of
// every error covariance: fitted side by side, one interval per lane, their
// trial covariances are inverted together by one invert_lanes call a round.
// Each interval keeps its own records and runs its own root searches and
// elimination, step for step what it would do alone, so the results are the
// same bits as fitting the intervals one after another.
#pragma once

#include <vector>

#include "core/records.h"
#include "database/station_data.h"
#include "engine/ranked_site.h"
#include "kelvor/engine.h"
#include "text/diagnostics.h"

namespace kelvor::detail::engine {

struct IntervalFits {
  std::vector<kelvor::IntervalResult> intervals;       // 1..N_INTERVALS, or up to the one that stopped
  std::vector<std::vector<Diagnostic>> warnings;       // the fits' warnings, per interval kept
};

// Fits every interval over the pool `st` holds (the ranking in selection,
// pool.n_stations, the site and n_regressors): its correlations (of
// `shared_rho` when it covers the pool, else its own), then per interval the
// design, the covariance, the stepwise fits and the final equation, each
// fit as fit_of and final_equation make it, with `levels`.
//
// `lanes` intervals are fitted side by side (at most lane_count of the
// state's kernel path; 1 fits them one after another). `st` serves the
// first lane and is left holding the pool's correlations. When interval k
// ends by an exception, `out` holds intervals 1..k (k as far as it got, with
// its warnings), every interval before k fitted to its end, and that
// exception is rethrown; the one of the lowest interval wins, as when the
// intervals run in order.
void fit_intervals(RunState& st, const StationData& data, const std::vector<float>& levels,
                   const RankedSite* shared_rho, int lanes, IntervalFits& out);

}  // namespace kelvor::detail::engine
