// Elementary functions of 32-bit reals evaluated in double and rounded back,
// the one way the program computes them.
#pragma once

#include <cmath>

namespace kelvor::detail {

inline float sqrt_via_double(float x) { return static_cast<float>(std::sqrt(static_cast<double>(x))); }
inline float exp_via_double(float x) { return static_cast<float>(std::exp(static_cast<double>(x))); }
inline float log10_via_double(float x) { return static_cast<float>(std::log10(static_cast<double>(x))); }
inline float pow10_via_double(float x) { return static_cast<float>(std::pow(10.0, static_cast<double>(x))); }
inline float pow_via_double(float b, float e) {
  return static_cast<float>(std::pow(static_cast<double>(b), static_cast<double>(e)));
}
inline float sin_via_double(float x) { return static_cast<float>(std::sin(static_cast<double>(x))); }
inline float cos_via_double(float x) { return static_cast<float>(std::cos(static_cast<double>(x))); }

}  // namespace kelvor::detail
