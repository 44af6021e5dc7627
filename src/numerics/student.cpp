// Student's t probability and quantile.
//
// The probability is Hill's algorithm, ACM Algorithm 395 (Comm. ACM 13, 1970,
// 617-619), turned into a one-sided cumulative probability: exact cosine and
// tail series for up to 19 degrees of freedom and for large t, and a
// normalizing transform through `gauscf` otherwise. The quantile is Hill's
// ACM Algorithm 396 (same volume, 619-620), turned into a signed quantile of a
// one-sided probability: closed forms for 1 and 2 degrees of freedom, and an
// expansion about the normal deviate of `gausab` or a direct series in the far
// tail. Every operation is rounded to 32 bits in the order written; log, exp,
// sqrt, atan, tan and pow go through double and back.
#include "numerics/student.h"

#include <cfloat>
#include <cmath>

#include "numerics/normal.h"

namespace kelvor::detail {

static_assert(FLT_EVAL_METHOD == 0, "float expressions must be evaluated in float");

namespace {

const float rhpi = 0.63661975f;  // 2 / pi as a 32-bit real
const float hpi = 1.5707964f;    // pi / 2 as a 32-bit real

float f_sqrt(float v) { return (float)std::sqrt((double)v); }

}  // namespace

float stutp(float t, int32_t n) {
  if (n < 1) return 0.5f;

  float z = 1.0f;
  const float u = t * t;
  float y = u / (float)n;
  float b = 1.0f + y;
  float a;
  float f;  // one-sided tail probability beyond |t|

  if ((n > 19 && u < (float)n) || n > 200) {
    // Asymptotic normalizing transform: Hill's series for the normal deviate
    // equivalent to t, coefficients as he gives them.
    if (y > 1.0E-6f) y = (float)std::log((double)b);
    a = (float)n - 0.5f;
    b = (a * a) * 48.0f;
    y = y * a;
    const float num = ((-(0.4f * y) - 3.3f) * y - 24.0f) * y - 85.5f;
    const float den = 0.8f * y * y + 100.0f + b;
    y = ((num / den + y + 3.0f) / b + 1.0f) * f_sqrt(y);
    f = gauscf(-y);
  } else {
    if (n <= 19 && u < 4.0f) {
      // Cosine series start.
      y = f_sqrt(y);
      a = (n == 1) ? 0.0f : y;
    } else {
      // Tail series for large t: sum until the running value stops changing.
      a = f_sqrt(b);
      y = a * (float)n;
      int32_t j = 0;
      for (;;) {
        j = j + 2;
        if (a == z) break;
        z = a;
        y = ((float)(j - 1) * y) / ((float)j * b);
        a = a + y / (float)(n + j);
        // An infinite or NaN t turns the running value into NaN, which never
        // equals its predecessor: stop here, the probability is then NaN.
        if (std::isnan(a)) break;
      }
      n = n + 2;
      z = 0.0f;
      y = 0.0f;
      a = -a;
    }
    // Nested summation down to 1 or 0 degrees of freedom; n is at most 202
    // here, so this ends for any t.
    for (;;) {
      n = n - 2;
      if (n <= 1) break;
      a = ((float)(n - 1) / ((float)n * b)) * a + y;
    }
    if (n == 0) {
      a = a / f_sqrt(b);
    } else {
      a = ((float)std::atan((double)y) + a / b) * rhpi;
    }
    f = (z - a) * 0.5f;  // z - a is the two-sided tail
  }

  return (t > 0.0f) ? 1.0f - f : f;
}

float stutx(float p, int32_t n) {
  const float s = (p < 0.5f) ? -1.0f : 1.0f;
  float pp = p + p;  // two-sided tail probability
  if (pp > 1.0f) pp = (1.0f - p) + (1.0f - p);
  if (!(pp < 1.0f)) return 0.0f;
  if (n <= 0 || !(pp > 0.0f)) return s * 1.0E38f;
  if (n == 1) return s / (float)std::tan((double)(hpi * pp));
  if (n == 2) return s * f_sqrt(2.0f / ((2.0f - pp) * pp) - 2.0f);

  // Three or more degrees of freedom. The small sums of n are formed in
  // float, exact for any n a 32-bit real holds, and free of integer overflow.
  const float fn = (float)n;
  const float a = 1.0f / (fn - 0.5f);
  const float b = 48.0f / (a * a);
  float c = ((20700.0f * a / b - 98.0f) * a - 16.0f) * a + 96.36f;
  const float d = ((94.5f / (b + c) - 3.0f) / b + 1.0f) * f_sqrt(a * hpi) * fn;
  float x = d * pp;
  const float power = 2.0f / fn;
  float y = (float)std::pow((double)x, (double)power);

  if (y > a + 0.05f) {
    // Expansion about the normal deviate of the one-sided tail, Hill's
    // coefficients.
    x = gausab(pp * 0.5f);
    y = x * x;
    if (n < 5) c = c + (fn - 4.5f) * 0.3f * (x + 0.6f);
    c = c + ((((d * 0.05f) * x - 5.0f) * x - 7.0f) * x - 2.0f) * x + b;
    y = (((((0.4f * y + 6.3f) * y + 36.0f) * y + 94.5f) / c - y - 3.0f) / b + 1.0f) * x;
    y = a * y * y;
    if (y > 0.002f) {
      y = (float)std::exp((double)y) - 1.0f;
    } else {
      y = y + 0.5f * y * y;
    }
  } else {
    // Far tail: direct series in y.
    const float inner = (fn + 6.0f) / (fn * y) - 0.089f * d - 0.822f;
    const float first = 1.0f / (inner * (fn + 2.0f) * 3.0f) + 0.5f / (fn + 4.0f);
    y = (first * y - 1.0f) * (fn + 1.0f) / (fn + 2.0f) + 1.0f / y;
  }
  return s * f_sqrt(fn * y);
}

}  // namespace kelvor::detail
