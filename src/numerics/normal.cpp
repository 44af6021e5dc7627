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
