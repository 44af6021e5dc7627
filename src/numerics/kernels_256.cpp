// The GLS kernels on 256-bit registers. The build compiles this file alone for
// AVX2 without fused multiply-add (see CMakeLists.txt); it is used only where
// the processor reports AVX2, and shares no inline code with the rest.
#include "numerics/kernel_paths.h"

#if defined(__AVX2__) && !defined(__FMA__)
#include "numerics/kernel_blocks.h"
#include "numerics/lane_blocks.h"

// Eight lanes of 256 bits: per matrix quicker than four of 128 bits (VEX
// encoded) with eight or six matrices a call. Build with 4 to measure again.
#ifndef KELVOR_LANES_256
#define KELVOR_LANES_256 8
#endif

namespace kelvor::detail {

const KernelPath* kernel_path_256_compiled() {
  static constexpr KernelPath path{"256",
                                   factor_columns<8>,
                                   inverse_from_factor<8>,
                                   times_symmetric<8>,
                                   KELVOR_LANES_256,
                                   KELVOR_LANES_256 == 8 ? 5 : 4,
                                   invert_lanes_of<KELVOR_LANES_256>};
  return &path;
}

}  // namespace kelvor::detail
#else
namespace kelvor::detail {
const KernelPath* kernel_path_256_compiled() { return nullptr; }
}  // namespace kelvor::detail
#endif
