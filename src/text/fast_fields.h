// Fields of fixed width parsed without the full reading rules, for fast
// paths that hand anything else to those rules.
#pragma once

#include <cstdint>
#include <cstring>

namespace kelvor::detail {

// A 4-column field of blanks then digits (all blank is 0), the four
// characters tested at once: its value as the laid-out rules read it (blanks
// ignored, blank as zero). False for anything else, which those rules decide.
inline bool blanks_then_digits4(const char* p, int& value) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  uint32_t w;
  std::memcpy(&w, p, sizeof w);  // the first character in the lowest byte
  const uint32_t t = w ^ 0x20202020u;                                    // 0 where blank
  const uint32_t nonzero = ((t & 0x7F7F7F7Fu) + 0x7F7F7F7Fu) | t;        // high bit: not blank
  const uint32_t blank = (~nonzero & 0x80808080u) >> 7;
  const uint32_t lead = blank * 0xFFu;                                   // 0xFF per blank byte
  if ((lead & (lead + 1u)) != 0u) return false;                         // blanks only before the digits
  const uint32_t v = (w & ~lead) | (0x30303030u & lead);                 // leading blanks read as 0
  if ((v & 0xF0F0F0F0u) != 0x30303030u || (((v & 0x0F0F0F0Fu) + 0x06060606u) & 0xF0F0F0F0u) != 0u)
    return false;
  const uint32_t d = v & 0x0F0F0F0Fu;
  value = static_cast<int>((d & 0xFFu) * 1000u + ((d >> 8) & 0xFFu) * 100u + ((d >> 16) & 0xFFu) * 10u + (d >> 24));
  return true;
#else
  int k = 0;
  while (k < 4 && p[k] == ' ') ++k;
  int v = 0;
  for (; k < 4; ++k) {
    if (p[k] < '0' || p[k] > '9') return false;
    v = v * 10 + (p[k] - '0');
  }
  value = v;
  return true;
#endif
}

}  // namespace kelvor::detail
