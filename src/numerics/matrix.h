// Column-major matrices addressed from 1, the leading dimension travelling
// beside the array.
#pragma once

namespace kelvor::detail {

// Element (i, j), 1-based, of a column-major matrix with leading dimension ld.
inline float& at(float* m, int ld, int i, int j) { return m[(i - 1) + (j - 1) * ld]; }
inline float at(const float* m, int ld, int i, int j) { return m[(i - 1) + (j - 1) * ld]; }

}  // namespace kelvor::detail
