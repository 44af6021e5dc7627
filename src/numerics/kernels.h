// Matrix kernels of the GLS fit: product, Cholesky factor, inverse.
//
// Column-major 32-bit matrices, 1-based, each with its own leading dimension.
// Summation orders are fixed: they decide the printed digits. Each kernel
// runs on the vector path named, or on the one of its work storage, or on
// the process's (kernel_path()); all paths give the same bits.
#pragma once

#include <exception>

#include "kelvor/constants.h"
#include "numerics/kernel_paths.h"
#include "text/diagnostics.h"

namespace kelvor::detail {

// Leading dimension of every factor and its inverse: the largest pool, whose
// error covariance is the largest matrix factored.
constexpr int FACTOR_LD = kelvor::MAX_STATIONS;

// Work storage of invert: the factor and its inverse, order at most FACTOR_LD, and
// the vector path its owner's kernels run on (the process's, when made).
struct KernelWork {
  const KernelPath* path = &kernel_path();
  float b[FACTOR_LD * FACTOR_LD];
  // The inverse of the factor held transposed: column k holds row k of the
  // inverse, so that the sums run along contiguous storage.
  // The pad lets a 256-bit register of the last column run past row FACTOR_LD.
  float b_inverse_t[FACTOR_LD * FACTOR_LD + 8];
};

// prod (n_rows x n_cols) := left (n_rows x n_inner) x right (n_inner x n_cols).
void mltply(float* prod, const float* left, const float* right, int n_rows, int n_inner, int n_cols,
            int ld_prod, int ld_left, int ld_right);

// prod (n_rows x n) := left (n_rows x n) x sym (n x n), sym exactly symmetric
// (an inverse from invert). Each element is the sum mltply forms, term for
// term; sym is read by columns, which is what makes it quick.
void mltply_symmetric(float* prod, const float* left, const float* sym, int n_rows, int n, int ld_prod,
                      int ld_left, int ld_sym);
void mltply_symmetric(const KernelPath& path, float* prod, const float* left, const float* sym, int n_rows, int n,
                      int ld_prod, int ld_left, int ld_sym);

// Lower-triangular b (leading dimension 50) with b b' = xlam, for the leading
// n x n block of xlam (leading dimension ndim); n >= 2. Warns in `log` when
// the matrix is not positive definite, never stops.
void decomp(int n, int ndim, const float* xlam, float* b, DiagnosticLog& log);
void decomp(const KernelPath& path, int n, int ndim, const float* xlam, float* b, DiagnosticLog& log);

// a_inv := inverse of the symmetric leading n x n block of a (both leading
// dimension ndim), det := its determinant; 2 <= n <= 50, using `work`. Warns
// through decomp; stops (StopError, stage "invert") when the determinant overflows.
void invert(int n, int ndim, float& det, float* a_inv, const float* a, KernelWork& work,
            DiagnosticLog& log);
void invert(const KernelPath& path, int n, int ndim, float& det, float* a_inv, const float* a, KernelWork& work,
            DiagnosticLog& log);

// Several symmetric matrices of one order, inverted side by side: one per
// vector lane, so that every lane runs a whole inverse in invert's order of
// operations and the registers are full however short the sums are. The
// GLS fits of different recurrence intervals feed it.
constexpr int MAX_LANES = 8;

struct LaneMatrix {
  const float* a = nullptr;  // the matrix, leading dimension ndim of the call
  float* a_inv = nullptr;    // its inverse, same leading dimension
  DiagnosticLog* log = nullptr;  // its warnings, in invert's order
  float det = 0.0f;
  // Set when invert would have stopped on this matrix (a StopError, stage
  // "invert"); a_inv is then unwritten. The other lanes go on.
  std::exception_ptr stop;
};

// Work storage of invert_lanes.
struct LaneWork {
  const KernelPath* path = &kernel_path();
  KernelWork single;  // for the cases taken one by one
  // The lanes' matrices interleaved, element (i, j) of lane l at
  // ((j-1) * FACTOR_LD + (i-1)) * lanes + l, and a column for the results
  // not wanted. The lane kernel writes every entry of w and bn it reads
  // first, so neither needs an initial value (single does: the one-by-one
  // kernels' registers run past the matrix into it).
  alignas(64) float w[FACTOR_LD * FACTOR_LD * MAX_LANES + FACTOR_LD];
  alignas(64) float bn[(FACTOR_LD + 1) * MAX_LANES];  // row k's remainder at k * lanes + l
};

// The lanes the path's kernel inverts side by side (at most MAX_LANES).
int lane_count(const KernelPath& path);

// Inverts count matrices (1 <= count <= lane_count(path)) of order n
// (2 <= n <= FACTOR_LD), each bit for bit as invert on the same path would,
// with its warnings and its stop; a NaN is a NaN, its sign and payload
// (which follow the operand order of each instruction) may differ.
void invert_lanes(const KernelPath& path, int n, int ndim, LaneMatrix* lanes, int count, LaneWork& work);
// The same, always side by side, however few the matrices (3 <= n): what
// invert_lanes runs once there are enough of them to be quicker than one
// by one. The tests hold every count to invert.
void invert_lanes_together(const KernelPath& path, int n, int ndim, LaneMatrix* lanes, int count,
                           LaneWork& work);

}  // namespace kelvor::detail
