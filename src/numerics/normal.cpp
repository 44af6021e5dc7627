// Standard normal quantile and cumulative distribution.
//
// Both entries run through one body with one set of constants. The quantile is
// the rational approximation of Abramowitz and Stegun, Handbook of
// Mathematical Functions, 26.2.23 (absolute error below 4.5E-4); the
// cumulative distribution is their 26.2.17 (absolute error below 7.5E-8).
// Every operation is rounded to 32 bits in the order written; logarithm,
// exponential and square root go through double and back.
#include "numerics/normal.h"

#include <cfloat>
#include <cmath>

namespace kelvor::detail {

// Float expressions must round after every operation for the printed digits
// to come out the same on every build.
static_assert(FLT_EVAL_METHOD == 0, "float expressions must be evaluated in float");

namespace {

enum class normal_entry { quantile, cumulative };

// The shared body: for `quantile` v is a probability and the result its
// lower-tail deviate; for `cumulative` v is a deviate and the result its
// lower-tail probability.
float normal_body(normal_entry entry, float v) {
  // Abramowitz and Stegun 26.2.23: numerator c0 + c1 t + c2 t^2 over
  // 1 + d1 t + d2 t^2 + d3 t^3.
  const float c0 = 2.515517f;
  const float c1 = 0.802853f;
  const float c2 = 0.010328f;
  const float d1 = 1.432788f;
  const float d2 = 0.189269f;
  const float d3 = 0.001308f;
  // Beyond this magnitude the 26.2.17 tail underflows a 32-bit real
  // (exp(-18.3^2/2) is about 1E-73), so the distribution is taken as 0 or 1.
  const float xlim = 18.3f;

  if (entry == normal_entry::quantile) {
    const float p = v;
    const float a = 1.0f - p;  // upper-tail probability
    // Stand-ins for the infinite quantiles at p <= 0 and p >= 1.
    if (a >= 1.0f) return -10.0f;
    if (!(a > 0.0f)) return 10.0f;
    const float q = (a <= 0.5f) ? a : 1.0f - a;
    const float ln_q = (float)std::log((double)q);
    const float minus_two_ln_q = -(ln_q + ln_q);
    const float t = (float)std::sqrt((double)minus_two_ln_q);
    const float num = (c2 * t + c1) * t + c0;
    const float den = ((d3 * t + d2) * t + d1) * t + 1.0f;
    const float x = t - num / den;
    return (a > 0.5f) ? -x : x;
  }

  const float x = v;
  float c = 1.0f;
  const float ax = std::fabs(x);
  if (!(ax > xlim)) {
    // Abramowitz and Stegun 26.2.17: p = 0.2316419, b1..b5 below, and
    // 0.3989423 = 1 / sqrt(2 pi).
    const float t = 1.0f / (0.2316419f * ax + 1.0f);
    const float half_x2 = x * x * 0.5f;
    const float density = 0.3989423f * (float)std::exp((double)(-half_x2));
    const float poly =
        (((1.330274f * t - 1.821256f) * t + 1.781478f) * t - 0.3565638f) * t + 0.3193815f;
    c = 1.0f - (density * t) * poly;
  }
  return (x < 0.0f) ? 1.0f - c : c;
}

}  // namespace

float gausab(float p) { return normal_body(normal_entry::quantile, p); }

float gauscf(float x) { return normal_body(normal_entry::cumulative, x); }

double normal_deviate(double p) {
  if (!(p > 0.0 && p < 1.0)) return std::nan("");
  // The upper half by symmetry: 1 - p is exact there, and the refinement
  // below keeps its precision only on the lower tail's probabilities.
  if (p > 0.5) return -normal_deviate(1.0 - p);
  // First guess: the rational approximations of the central region and the
  // tails (relative error about 1E-9).
  static constexpr double a[6] = {-3.969683028665376e+01, 2.209460984245205e+02, -2.759285104469687e+02,
                                  1.383577518672690e+02,  -3.066479806614716e+01, 2.506628277459239e+00};
  static constexpr double b[5] = {-5.447609879822406e+01, 1.615858368580409e+02, -1.556989798598866e+02,
                                  6.680131188771972e+01,  -1.328068155288572e+01};
  static constexpr double c[6] = {-7.784894002430293e-03, -3.223964580411365e-01, -2.400758277161838e+00,
                                  -2.549732539343734e+00, 4.374664141464968e+00,  2.938163982698783e+00};
  static constexpr double d[4] = {7.784695709041462e-03, 3.224671290700398e-01, 2.445134137142996e+00,
                                  3.754408661907416e+00};
  const double low = 0.02425;
  double x;
  if (p < low) {
    const double q = std::sqrt(-2.0 * std::log(p));
    x = (((((c[0] * q + c[1]) * q + c[2]) * q + c[3]) * q + c[4]) * q + c[5]) /
        ((((d[0] * q + d[1]) * q + d[2]) * q + d[3]) * q + 1.0);
  } else {
    const double q = p - 0.5, r = q * q;
    x = (((((a[0] * r + a[1]) * r + a[2]) * r + a[3]) * r + a[4]) * r + a[5]) * q /
        (((((b[0] * r + b[1]) * r + b[2]) * r + b[3]) * r + b[4]) * r + 1.0);
  }
  // One Halley step on Phi(x) - p.
  const double e = 0.5 * std::erfc(-x / std::sqrt(2.0)) - p;
  const double u = e * std::sqrt(2.0 * M_PI) * std::exp(x * x / 2.0);
  return x - u / (1.0 + x * u / 2.0);
}

}  // namespace kelvor::detail
