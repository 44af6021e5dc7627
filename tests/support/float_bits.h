// Bitwise comparison of 32-bit reals and a small seeded generator, for the
// tests that hold a kernel or an estimate to the last bit.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>

// A linear congruential generator: the same numbers on every machine.
struct Lcg {
  uint64_t s;
  float next() {  // in [-1, 1)
    s = s * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<float>((s >> 40) & 0xFFFFFF) / 8388608.0f - 1.0f;
  }
  int below(int n) {
    s = s * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<int>((s >> 33) % static_cast<uint64_t>(n));
  }
};

// Whether two arrays hold the same bits (any NaN matches any NaN).
inline bool same(const float* a, const float* b, int count) {
  for (int k = 0; k < count; ++k)
    if (!(std::isnan(a[k]) && std::isnan(b[k])) && std::memcmp(&a[k], &b[k], sizeof(float)) != 0)
      return false;
  return true;
}
