// Axes of the pictures: where a value lands in pixels. Each axis maps the
// span [lo, hi] of its scale onto the pixels [p_lo, p_hi] (p_hi may be below
// p_lo, as on a y axis that grows upwards), so that a test can recompute every
// position from the axis alone.
#pragma once

#include <vector>

namespace kelvor::detail::plot {

struct LinearAxis {
  double lo = 0.0, hi = 1.0;      // values at the two ends
  double p_lo = 0.0, p_hi = 1.0;  // pixels at the two ends
  double position(double v) const;
};

// A log10 axis over positive values.
struct Log10Axis {
  double lo = 1.0, hi = 10.0;
  double p_lo = 0.0, p_hi = 1.0;
  double position(double v) const;  // values at or below 0 land at p_lo
};

// The standard normal deviate of non-exceedance probability 1 - aep, as the
// project's normal quantile computes it: 0 for aep 0.5, about 2.326 for 0.01.
double normal_score(double aep);

// A normal-probability axis for annual exceedance probability: the position is
// linear in normal_score(aep), so a frequency curve of log-normal peaks is a
// straight line. lo and hi are annual exceedance probabilities.
struct ProbabilityAxis {
  double lo = 0.5, hi = 0.01;
  double p_lo = 0.0, p_hi = 1.0;
  double position(double aep) const;
};

// Values 1, 2 and 5 times a power of ten in [lo, hi] (lo > 0), ascending.
std::vector<double> log_ticks(double lo, double hi);
// The largest 1-2-5 value at or below v and the smallest at or above it.
double log_floor_125(double v);
double log_ceil_125(double v);

// About `target` evenly spaced round values (step 1, 2 or 5 times a power of
// ten) covering [lo, hi]: the first at or below lo, the last at or above hi.
std::vector<double> linear_ticks(double lo, double hi, int target);

}  // namespace kelvor::detail::plot
