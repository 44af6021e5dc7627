// Matrix kernels of the GLS fit: general product, Cholesky factor and the
// inverse of a symmetric positive-definite matrix through that factor.
//
// Every sum runs in the order written here and in numerics/kernel_blocks.h,
// in 32-bit arithmetic; only square roots go through double. The printed
// digits of the reports depend on it. The factor, the inverse and the
// products with a symmetric matrix run on a vector path (numerics/kernel_paths.h)
// chosen once per process; what they warn about or stop on is decided here,
// the same for every path.
#include "numerics/kernels.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include <string>
#include <vector>

#include "numerics/matrix.h"
#include "numerics/via_double.h"
#include "text/textfmt.h"

namespace kelvor::detail {

namespace {

constexpr int MAX_ACC_ROWS = FACTOR_LD;   // product rows summed side by side: a pool
constexpr int ACC_COLS = 4;               // product columns summed side by side
constexpr float DET_GUARD = 5.0e19f;      // product of the factor's diagonal beyond which det^2 would overflow

float root(float x) { return sqrt_via_double(x); }

// What decomp says of a matrix whose first two diagonal entries are not
// both positive, and of a row whose remainder is not positive: the same
// texts however the factor was formed.
void check_first_diagonals(int ndim, const float* xlam, DiagnosticLog& log) {
  if (at(xlam, ndim, 1, 1) <= 0.0f || at(xlam, ndim, 2, 2) <= 0.0f) {
    // " IN DECOMP/ NDIM,XLAM 1-1,2-1,2-2,1-2 = ",I5,4F10.4 / " COVARIANCE MATRIX NOT POSITIVE DEFINITE"
    log.warn("decomp", "covariance matrix not positive definite (first two diagonal entries)",
             split_lines(render_laid(
                 R"(" IN DECOMP/ NDIM,XLAM 1-1,2-1,2-2,1-2 = ",I5,4F10.4,/," COVARIANCE MATRIX NOT POSITIVE DEFINITE")",
                 {int32_t{ndim}, at(xlam, ndim, 1, 1), at(xlam, ndim, 2, 1), at(xlam, ndim, 2, 2),
                  at(xlam, ndim, 1, 2)})));
  }
}

void check_remainder(int k, float bn, DiagnosticLog& log) {
  if (bn <= 0.0f) {
    // 1X," COVARIANCE MATRIX NOT POSITIVE DEFINITE BN=",F10.3
    log.warn("decomp", "covariance matrix not positive definite (row " + std::to_string(k) + ")",
             split_lines(render_laid(R"(1X," COVARIANCE MATRIX NOT POSITIVE DEFINITE BN=",F10.3)", {bn})));
  }
}

// invert's stop when the product of the factor's diagonal passes the guard:
// which = 1 before one of its multiplications, 2 at the end.
[[noreturn]] void stop_on_overflow(int which) {
  if (which == 1) {
    stop(EXIT_FATAL, "invert", "numerical overflow in the product of the factor's diagonal",
         split_lines(render_free({"ERROR--Numerical overflow on B(i,i)"}) +
                     render_free({"       product expansion series."})));
  }
  stop(EXIT_FATAL, "invert", "determinant too large (numerical overflow); try fewer stations",
       split_lines(render_free({"ERR0R--Determinant is too large."}) + render_free({"       Numerical overflow."}) +
                   render_free({"       Bad fix, but try fewer stations."})));
}

}  // namespace

const KernelPath* kernel_path_256() {
#if defined(__x86_64__) || defined(__i386__)
  // The processor must report AVX2 (which also means the system saves the
  // 256-bit registers); the path itself uses no fused multiply-add.
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx2")) return kernel_path_256_compiled();
#endif
  return nullptr;
}

const KernelPath& kernel_path() {
  const KernelPath* wide = kernel_path_256();
  const char* forced = std::getenv("KELVOR_KERNELS");
  if (wide != nullptr && !(forced != nullptr && std::strcmp(forced, "128") == 0)) return *wide;
  return kernel_path_128();
}

void mltply(float* prod, const float* left, const float* right, int n_rows, int n_inner, int n_cols,
            int ld_prod, int ld_left, int ld_right) {
  if (n_rows == 4 && ld_left >= 4 && ld_prod >= 4 && n_cols <= MAX_ACC_ROWS) {
    // Four rows (X' L^-1 X, B X', H y with all four regressors): the four
    // rows of a column in one register, four columns side by side, each
    // element's terms in order down its own column of right.
    typedef float f4 __attribute__((vector_size(16)));
    auto load4 = [](const float* q) {
      f4 v;
      std::memcpy(&v, q, sizeof v);
      return v;
    };
    int j = 1;
    for (; j + 3 <= n_cols; j += 4) {
      const float* r0 = right + (j - 1) * ld_right;
      const float* r1 = r0 + ld_right;
      const float* r2 = r1 + ld_right;
      const float* r3 = r2 + ld_right;
      f4 a0 = {0.0f, 0.0f, 0.0f, 0.0f}, a1 = a0, a2 = a0, a3 = a0;
      for (int k = 0; k < n_inner; ++k) {
        const f4 l = load4(left + k * ld_left);
        a0 = a0 + l * f4{r0[k], r0[k], r0[k], r0[k]};
        a1 = a1 + l * f4{r1[k], r1[k], r1[k], r1[k]};
        a2 = a2 + l * f4{r2[k], r2[k], r2[k], r2[k]};
        a3 = a3 + l * f4{r3[k], r3[k], r3[k], r3[k]};
      }
      std::memcpy(&at(prod, ld_prod, 1, j), &a0, sizeof a0);
      std::memcpy(&at(prod, ld_prod, 1, j + 1), &a1, sizeof a1);
      std::memcpy(&at(prod, ld_prod, 1, j + 2), &a2, sizeof a2);
      std::memcpy(&at(prod, ld_prod, 1, j + 3), &a3, sizeof a3);
    }
    for (; j <= n_cols; ++j) {
      const float* r0 = right + (j - 1) * ld_right;
      f4 a0 = {0.0f, 0.0f, 0.0f, 0.0f};
      for (int k = 0; k < n_inner; ++k) a0 = a0 + load4(left + k * ld_left) * f4{r0[k], r0[k], r0[k], r0[k]};
      std::memcpy(&at(prod, ld_prod, 1, j), &a0, sizeof a0);
    }
    return;
  }
  if (n_rows < ACC_COLS * 2 && n_cols <= MAX_ACC_ROWS) {
    // Few rows (X' L^-1 X, B X', H y): four elements of a row summed together
    // in registers, each down its own column of right.
    for (int i = 1; i <= n_rows; ++i) {
      int j = 1;
      for (; j + 3 <= n_cols; j += 4) {
        const float* r0 = right + (j - 1) * ld_right;
        const float* r1 = r0 + ld_right;
        const float* r2 = r1 + ld_right;
        const float* r3 = r2 + ld_right;
        float a0 = 0.0f, a1 = 0.0f, a2 = 0.0f, a3 = 0.0f;
        for (int k = 0; k < n_inner; ++k) {
          const float l = at(left, ld_left, i, k + 1);
          a0 = a0 + l * r0[k];
          a1 = a1 + l * r1[k];
          a2 = a2 + l * r2[k];
          a3 = a3 + l * r3[k];
        }
        at(prod, ld_prod, i, j) = a0;
        at(prod, ld_prod, i, j + 1) = a1;
        at(prod, ld_prod, i, j + 2) = a2;
        at(prod, ld_prod, i, j + 3) = a3;
      }
      for (; j <= n_cols; ++j) {
        const float* r0 = right + (j - 1) * ld_right;
        float a0 = 0.0f;
        for (int k = 0; k < n_inner; ++k) a0 = a0 + at(left, ld_left, i, k + 1) * r0[k];
        at(prod, ld_prod, i, j) = a0;
      }
    }
    return;
  }
  if (n_rows > MAX_ACC_ROWS) {  // beyond the accumulators: one element at a time
    for (int i = 1; i <= n_rows; ++i) {
      for (int j = 1; j <= n_cols; ++j) {
        float s = 0.0f;
        for (int k = 1; k <= n_inner; ++k) s = s + at(left, ld_left, i, k) * at(right, ld_right, k, j);
        at(prod, ld_prod, i, j) = s;
      }
    }
    return;
  }
  // Element (i, j) is 0 + left(i,1) right(1,j) + ... + left(i,n_inner) right(n_inner,j),
  // added left to right; the elements of up to ACC_COLS columns are summed together.
  float acc[ACC_COLS][MAX_ACC_ROWS];
  for (int j0 = 1; j0 <= n_cols; j0 += ACC_COLS) {
    const int cols = n_cols - j0 + 1 < ACC_COLS ? n_cols - j0 + 1 : ACC_COLS;
    for (int c = 0; c < cols; ++c)
      for (int i = 0; i < n_rows; ++i) acc[c][i] = 0.0f;
    for (int k = 1; k <= n_inner; ++k) {
      const float* lk = left + (k - 1) * ld_left;  // column k of left
      for (int c = 0; c < cols; ++c) {
        const float r = at(right, ld_right, k, j0 + c);
        float* a = acc[c];
        for (int i = 0; i < n_rows; ++i) a[i] = a[i] + lk[i] * r;
      }
    }
    for (int c = 0; c < cols; ++c)
      for (int i = 1; i <= n_rows; ++i) at(prod, ld_prod, i, j0 + c) = acc[c][i - 1];
  }
}

void decomp(int n, int ndim, const float* xlam, float* b, DiagnosticLog& log) {
  decomp(kernel_path(), n, ndim, xlam, b, log);
}

void decomp(const KernelPath& path, int n, int ndim, const float* xlam, float* bf, DiagnosticLog& log) {
  const int ld = FACTOR_LD;
  check_first_diagonals(ndim, xlam, log);

  // Rows 1 and 2 are always formed and row 2 is not checked.
  at(bf, ld, 1, 1) = root(at(xlam, ndim, 1, 1));
  at(bf, ld, 2, 1) = at(xlam, ndim, 2, 1) / at(bf, ld, 1, 1);
  at(bf, ld, 2, 2) = root(at(xlam, ndim, 2, 2) - at(bf, ld, 2, 1) * at(bf, ld, 2, 1));
  if (n < 3) return;

  // Rows 3..n, row by row:
  //   b(i,1) = xlam(i,1) / b(1,1);  bn = xlam(i,i) - b(i,1)^2;
  //   for k = 2..i-1: b(i,k) = (xlam(i,k) - b(i,1) b(k,1) - ... - b(i,k-1) b(k,k-1)) / b(k,k),
  //                   bn = bn - b(i,k)^2;
  //   b(i,i) = sqrt(bn), 0 when bn < 0, with a warning when bn <= 0.
  // The path carries the rows along column by column; row k's remainder is
  // final once column k begins, so the warnings come after, in row order.
  float bn[FACTOR_LD + 8];
  path.factor(n, ndim, xlam, bf, bn);
  for (int k = 3; k <= n; ++k) check_remainder(k, bn[k], log);
}

void invert(int n, int ndim, float& det, float* a_inv, const float* a, KernelWork& work,
            DiagnosticLog& log) {
  invert(*work.path, n, ndim, det, a_inv, a, work, log);
}

void invert(const KernelPath& path, int n, int ndim, float& det, float* a_inv, const float* a, KernelWork& work,
            DiagnosticLog& log) {
  if (n == 2) {
    // Closed form on the upper off-diagonal entry; no factor, no check.
    det = at(a, ndim, 1, 1) * at(a, ndim, 2, 2) - at(a, ndim, 1, 2) * at(a, ndim, 1, 2);
    at(a_inv, ndim, 1, 1) = at(a, ndim, 2, 2) / det;
    at(a_inv, ndim, 2, 2) = at(a, ndim, 1, 1) / det;
    at(a_inv, ndim, 1, 2) = -(at(a, ndim, 1, 2) / det);
    at(a_inv, ndim, 2, 1) = at(a_inv, ndim, 1, 2);
    return;
  }

  const int ld = FACTOR_LD;
  float* const b = work.b;
  decomp(path, n, ndim, a, b, log);

  // The guard precedes each multiplication: it sees the partial products of
  // diagonal entries 1..n-1 here and the full product after the loop.
  float p = at(b, ld, 1, 1);
  for (int k = 2; k <= n; ++k) {
    if (p > DET_GUARD) stop_on_overflow(1);
    p = p * at(b, ld, k, k);
  }
  if (p > DET_GUARD) stop_on_overflow(2);
  det = p * p;

  // Inverse of the lower-triangular factor, row by row:
  //   binv(i,j) = -((0 + b(i,j) binv(j,j) + ... + b(i,i-1) binv(i-1,j)) binv(i,i)),
  // then a_inv = binv' binv: (i,j) = 0 + binv(i,i) binv(i,j) + ... + binv(n,i) binv(n,j)
  // for j <= i, one sum feeding both triangles, so the result is exactly symmetric.
  path.inverse_from_factor(n, ndim, a_inv, b, work.b_inverse_t);
}

void mltply_symmetric(float* prod, const float* left, const float* sym, int n_rows, int n, int ld_prod,
                      int ld_left, int ld_sym) {
  kernel_path().times_symmetric(prod, left, sym, n_rows, n, ld_prod, ld_left, ld_sym);
}

void mltply_symmetric(const KernelPath& path, float* prod, const float* left, const float* sym, int n_rows, int n,
                      int ld_prod, int ld_left, int ld_sym) {
  path.times_symmetric(prod, left, sym, n_rows, n, ld_prod, ld_left, ld_sym);
}

int lane_count(const KernelPath& path) { return path.lanes; }

void invert_lanes(const KernelPath& path, int n, int ndim, LaneMatrix* lanes, int count, LaneWork& work) {
  if (n < 3 || count < path.lanes_from) {
    // The closed form of order 2, or too few matrices to fill the lanes:
    // one inverse after another.
    for (int l = 0; l < count; ++l) {
      LaneMatrix& m = lanes[l];
      m.stop = nullptr;
      try {
        invert(path, n, ndim, m.det, m.a_inv, m.a, work.single, *m.log);
      } catch (const StopError&) {
        m.stop = std::current_exception();
      }
    }
    return;
  }
  invert_lanes_together(path, n, ndim, lanes, count, work);
}

void invert_lanes_together(const KernelPath& path, int n, int ndim, LaneMatrix* lanes, int count,
                           LaneWork& work) {
  const int width = path.lanes;
  // Lanes past count repeat the first matrix, their results dropped.
  const float* a[MAX_LANES];
  float* a_inv[MAX_LANES];
  float det[MAX_LANES];
  int stopped[MAX_LANES];
  for (int l = 0; l < width; ++l) {
    a[l] = lanes[l < count ? l : 0].a;
    a_inv[l] = l < count ? lanes[l].a_inv : nullptr;
  }
  path.invert_lanes(n, ndim, a, a_inv, det, stopped, work.w, work.bn);
  // Each lane's warnings and stop, in invert's order.
  for (int l = 0; l < count; ++l) {
    LaneMatrix& m = lanes[l];
    m.stop = nullptr;
    check_first_diagonals(ndim, m.a, *m.log);
    for (int k = 3; k <= n; ++k) check_remainder(k, work.bn[k * width + l], *m.log);
    if (stopped[l] != 0) {
      try {
        stop_on_overflow(stopped[l]);
      } catch (const StopError&) {
        m.stop = std::current_exception();
      }
    } else {
      m.det = det[l];
    }
  }
}

}  // namespace kelvor::detail
