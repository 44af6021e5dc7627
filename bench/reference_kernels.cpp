// The kernel entry points of numerics/kernels.h served by the kernels before
// register blocking: linked instead of numerics/kernels.cpp into the
// reference build of the engine, so that a benchmark or a timing script can
// run the whole program both ways in one sitting.
#include "numerics/kernels.h"
#include "numerics/kernels_reference.h"

namespace kelvor::detail {

void mltply(float* prod, const float* left, const float* right, int n_rows, int n_inner, int n_cols,
            int ld_prod, int ld_left, int ld_right) {
  kernels_reference::mltply(prod, left, right, n_rows, n_inner, n_cols, ld_prod, ld_left, ld_right);
}

void mltply_symmetric(float* prod, const float* left, const float* sym, int n_rows, int n, int ld_prod,
                      int ld_left, int ld_sym) {
  kernels_reference::mltply(prod, left, sym, n_rows, n, n, ld_prod, ld_left, ld_sym);
}

void mltply_symmetric(const KernelPath&, float* prod, const float* left, const float* sym, int n_rows, int n,
                      int ld_prod, int ld_left, int ld_sym) {
  kernels_reference::mltply(prod, left, sym, n_rows, n, n, ld_prod, ld_left, ld_sym);
}

// One path for the reference build: its kernels ignore it.
const KernelPath& kernel_path() { return kernel_path_128(); }

void decomp(int n, int ndim, const float* xlam, float* b, DiagnosticLog& log) {
  kernels_reference::decomp(n, ndim, xlam, b, log);
}

void invert(int n, int ndim, float& det, float* a_inv, const float* a, KernelWork& work,
            DiagnosticLog& log) {
  kernels_reference::invert(n, ndim, det, a_inv, a, work, log);
}

// One matrix at a time, by the old invert.
int lane_count(const KernelPath&) { return 1; }

void invert_lanes(const KernelPath&, int n, int ndim, LaneMatrix* lanes, int count, LaneWork& work) {
  for (int l = 0; l < count; ++l) {
    LaneMatrix& m = lanes[l];
    m.stop = nullptr;
    try {
      kernels_reference::invert(n, ndim, m.det, m.a_inv, m.a, work.single, *m.log);
    } catch (const StopError&) {
      m.stop = std::current_exception();
    }
  }
}

}  // namespace kelvor::detail
