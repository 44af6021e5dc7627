// The kernels before register blocking: the same sums as numerics/kernels.h
// element for element, one accumulator array in memory. Kept for the bitwise
// comparison and the side-by-side benchmarks only.
#pragma once

#include "numerics/kernels.h"
#include "text/diagnostics.h"

namespace kelvor::detail::kernels_reference {

void mltply(float* prod, const float* left, const float* right, int n_rows, int n_inner, int n_cols,
            int ld_prod, int ld_left, int ld_right);
void decomp(int n, int ndim, const float* xlam, float* b, DiagnosticLog& log);
void invert(int n, int ndim, float& det, float* a_inv, const float* a, KernelWork& work,
            DiagnosticLog& log);

}  // namespace kelvor::detail::kernels_reference
