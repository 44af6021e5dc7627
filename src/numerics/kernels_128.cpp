// The GLS kernels on 128-bit registers: the baseline of every x86-64 machine.
#include "numerics/kernel_blocks.h"
#include "numerics/kernel_paths.h"
#include "numerics/lane_blocks.h"

namespace kelvor::detail {

const KernelPath& kernel_path_128() {
  static constexpr KernelPath path{"128", factor_columns<4>, inverse_from_factor<4>, times_symmetric<4>,
                                   4, 3, invert_lanes_of<4>};
  return path;
}

}  // namespace kelvor::detail
