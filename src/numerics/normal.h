// Standard normal distribution in 32-bit arithmetic.
//
// Two entry points over one body of code: the lower-tail quantile (used by the
// Student's t quantile for its normal expansion) and the cumulative
// distribution (used by the Student's t probability for large degrees of
// freedom). Neither has side effects or reports errors.
#pragma once

namespace kelvor::detail {

// Standard normal deviate not exceeded with probability p (negative for p
// below 0.5); -10 for p at or below 0 and 10 for p at or above 1.
float gausab(float p);

// Probability that a standard normal value is at or below x, in [0, 1];
// exactly 0 or 1 beyond |x| = 18.3.
float gauscf(float x);

// The standard normal deviate not exceeded with probability p, in double to
// about 1E-15 (a rational first guess refined by one Halley step on erfc),
// for figures outside the interactive program's arithmetic; NaN outside 0 < p < 1.
double normal_deviate(double p);

}  // namespace kelvor::detail
