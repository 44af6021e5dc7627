// From the records of a fit to the values of the result: the coefficient
// table of a step, and the final equation's diagnostics, the estimate at the
// site, its errors and its limits.
#pragma once

#include <cstdint>
#include <vector>

#include "core/records.h"
#include "kelvor/engine.h"

namespace kelvor::detail::engine {

// The coefficient table of the last fit (the regression's beta, beta_cov,
// gamma2 and n_model_vars, labels.model_label, pool.n_stations).
kelvor::Fit fit_of(const RunState& st, int32_t step);

// The final equation of the current interval: leverage and influence of each
// pool station, the error totals, the estimate at the site (regression.x_site), its
// errors and its limits at `levels` (two-sided percents), the hint and the
// outside-range flags. Reads the records only.
void final_equation(const RunState& st, const std::vector<float>& levels, kelvor::IntervalResult& out);

// The one-sided probability of the upper t quantile of a two-sided level.
float limit_probability(float level);

}  // namespace kelvor::detail::engine
