// One set of explanatory variables for all six intervals.
#pragma once

#include <vector>

#include "core/records.h"
#include "database/station_data.h"
#include "kelvor/engine.h"

namespace kelvor::detail::engine {

// The variables (besides the constant and drainage area, which the stepwise
// procedure never drops) of an interval's final equation: bit 0 slope, bit 1 shape.
unsigned variables_of(const kelvor::IntervalResult& t);

// The set the stepwise procedure kept for the most intervals, ties to the
// longer T (the rarer floods a design is sized for).
unsigned common_variables(const std::vector<kelvor::IntervalResult>& intervals);

// Refits every interval whose final equation kept another set than the
// common one, with exactly that set (one GLS fit, no elimination). The
// records hold the pool and its correlations from the stepwise pass. Stops
// propagate as StopError, the interval keeping its warnings.
void refit_with_common_variables(RunState& st, const StationData& db, const std::vector<float>& levels,
                                 std::vector<kelvor::IntervalResult>& intervals);

}  // namespace kelvor::detail::engine
