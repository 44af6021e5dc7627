// Decimal degrees from degrees, minutes and seconds: the one conversion of the
// dialogue, the station loader, the data-set check and the command line.
#pragma once

namespace kelvor::detail {

// d + (s / 60 + m) / 60, in 32-bit arithmetic and in that order (the digits
// of every distance depend on it).
inline float decimal_degrees(float d, float m, float s) { return d + (s / 60.0f + m) / 60.0f; }

}  // namespace kelvor::detail
