// The vector paths of the GLS kernels: one per register width, each summing
// every element term for term in the order of the plain loops, so that all
// paths give the same bits. Which one runs is chosen when the work storage of
// a run is made (kernel_path()); tests and benchmarks may name one.
//
// This header includes nothing: the 256-bit path is compiled for another
// instruction set and must share no inline code with the rest of the program.
#pragma once

namespace kelvor::detail {

struct KernelPath {
  const char* name;  // "128" or "256": the register width in bits
  // Columns 1 .. n of the lower-triangular factor of the leading n x n block
  // of xlam (n >= 3), rows 1 and 2 already in b (leading dimension 50). On
  // return bn[k] (k = 3 .. n) holds the diagonal remainder whose root is b(k, k).
  void (*factor)(int n, int ndim, const float* xlam, float* b, float* bn);
  // a_inv (leading dimension ndim) := binv' binv with binv the inverse of the
  // factor b (n >= 3); b_inverse_t is the work array of the transposed inverse
  // (50 x 50 and a pad of 8).
  void (*inverse_from_factor)(int n, int ndim, float* a_inv, const float* b, float* b_inverse_t);
  // prod (n_rows x n) := left (n_rows x n) x sym, sym exactly symmetric.
  void (*times_symmetric)(float* prod, const float* left, const float* sym, int n_rows, int n, int ld_prod,
                          int ld_left, int ld_sym);
  // Matrices inverted side by side, one per lane of a register, and the
  // fewest for which that is quicker than inverting them one by one (fewer
  // go one by one; measured, bench/gls_bench.cpp BM_invert_lanes_50).
  int lanes;
  int lanes_from;
  // The factor and inverse of `lanes` matrices of order n >= 3 at once, each
  // lane in the plain loops' order: a[l] (leading dimension ndim, read on and
  // below the diagonal), a_inv[l] its inverse where not null and not stopped,
  // det[l], stopped[l] (0, or 1 / 2 for invert's stop on the running product
  // of the factor's diagonal / on the determinant), bn[k * lanes + l] row k's
  // remainder whose root is the factor's diagonal. w and bn are work arrays
  // of FACTOR_LD * (FACTOR_LD * lanes + 1) and (FACTOR_LD + 1) * lanes floats,
  // aligned to 64 bytes.
  void (*invert_lanes)(int n, int ndim, const float* const* a, float* const* a_inv, float* det, int* stopped,
                       float* w, float* bn);
};

const KernelPath& kernel_path_128();
// The 256-bit path if this build compiled it (whatever the processor), else null.
const KernelPath* kernel_path_256_compiled();
// The 256-bit path when this machine and this build have it, else null.
const KernelPath* kernel_path_256();
// The process's path: the widest available, unless the environment variable
// KELVOR_KERNELS says 128. It looks each time (nothing is kept), so a caller
// keeps the answer where its work lives.
const KernelPath& kernel_path();

}  // namespace kelvor::detail
