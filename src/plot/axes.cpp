/*
 * Turns values into pixel positions and picks the round values at which an axis starts, ends and
 * is ticked. The axes all interpolate linearly between p_lo and p_hi and differ in what happens to
 * the value first: nothing, a log10, or the normal deviate from gausab. The rounding and tick
 * functions share SLACK, so that ends widened by log_floor_125 and log_ceil_125 are found again by
 * log_ticks.
 */
#include "plot/axes.h"

#include <cmath>

#include "numerics/normal.h"

namespace kelvor::detail::plot {

double LinearAxis::position(double v) const {
  if (hi == lo) return p_lo;
  return p_lo + (v - lo) / (hi - lo) * (p_hi - p_lo);
}

double Log10Axis::position(double v) const {
  if (v <= 0.0 || lo <= 0.0 || hi <= 0.0 || hi == lo) return p_lo;
  return p_lo + (std::log10(v) - std::log10(lo)) / (std::log10(hi) - std::log10(lo)) * (p_hi - p_lo);
}

// The difference is rounded to 32 bits, so an aep too small to move 1.0f away from 1 reaches
// gausab as p = 1 and scores 10.
double normal_score(double aep) { return static_cast<double>(gausab(static_cast<float>(1.0 - aep))); }

double ProbabilityAxis::position(double aep) const {
  const double z_lo = normal_score(lo), z_hi = normal_score(hi);
  if (z_hi == z_lo) return p_lo;
  return p_lo + (normal_score(aep) - z_lo) / (z_hi - z_lo) * (p_hi - p_lo);
}

namespace {
const double STEPS[3] = {1.0, 2.0, 5.0};
// A tiny allowance so that a value such as 1000.0000001 from a log/pow round
// trip still counts as 1000.
constexpr double SLACK = 1e-9;
}  // namespace

double log_floor_125(double v) {
  if (v <= 0.0) return 1.0;
  const double decade = std::pow(10.0, std::floor(std::log10(v)));
  double best = decade;
  for (double s : STEPS)
    if (s * decade <= v * (1 + SLACK)) best = s * decade;
  // Needed when log10 lands just under a whole number: 999.9999999 gives decade 100, and this test
  // still yields 1000.
  if (10.0 * decade <= v * (1 + SLACK)) best = 10.0 * decade;
  return best;
}

double log_ceil_125(double v) {
  if (v <= 0.0) return 1.0;
  const double decade = std::pow(10.0, std::floor(std::log10(v)));
  for (double s : {0.5, 1.0, 2.0, 5.0, 10.0})
    if (s * decade >= v * (1 - SLACK)) return s * decade;
  return 10.0 * decade;
}

std::vector<double> log_ticks(double lo, double hi) {
  std::vector<double> out;
  if (lo <= 0.0 || hi < lo) return out;
  for (int e = static_cast<int>(std::floor(std::log10(lo))) - 1;
       e <= static_cast<int>(std::ceil(std::log10(hi))); ++e) {
    const double decade = std::pow(10.0, e);
    for (double s : STEPS) {
      const double v = s * decade;
      if (v >= lo * (1 - SLACK) && v <= hi * (1 + SLACK)) out.push_back(v);
    }
  }
  return out;
}

std::vector<double> linear_ticks(double lo, double hi, int target) {
  std::vector<double> out;
  if (!(hi > lo)) {
    // A flat series still gets an axis: one unit around the value.
    const double pad = lo == 0.0 ? 1.0 : std::fabs(lo) * 0.1;
    lo -= pad;
    hi += pad;
  }
  if (target < 2) target = 2;
  const double raw = (hi - lo) / target;
  const double decade = std::pow(10.0, std::floor(std::log10(raw)));
  double step = 10.0 * decade;
  for (double s : STEPS)
    if (s * decade >= raw * (1 - SLACK)) {
      step = s * decade;
      break;
    }
  // For 0 to 23 with target 5, raw is 4.6 and step 5, so the values run 0, 5, 10, 15, 20, 25; the
  // first one to reach hi ends the loop.
  const double first = std::floor(lo / step + SLACK) * step;
  for (int k = 0; k < 1000; ++k) {
    const double v = first + k * step;  // no accumulated rounding
    out.push_back(std::fabs(v) < step * SLACK ? 0.0 : v);
    if (v >= hi - step * SLACK) break;
  }
  return out;
}

}  // namespace kelvor::detail::plot
