// Student's t distribution for whole degrees of freedom, in 32-bit arithmetic.
//
// The probability serves the two-sided P-values of regression coefficients,
// the quantile the prediction limits of the estimate at the site. Neither
// function changes its arguments or any shared state.
#pragma once

#include <cstdint>

namespace kelvor::detail {

// Probability that a Student's t value with n degrees of freedom is at or
// below t; 0.5 for n below 1, NaN for a NaN t or one whose square overflows.
float stutp(float t, int32_t n);

// The t value with n degrees of freedom at or below which the probability is
// p; 0 for p = 0.5, and +/-1E38 (the sign of p - 0.5) for n at or below 0 or
// p outside (0, 1).
float stutx(float p, int32_t n);

}  // namespace kelvor::detail
