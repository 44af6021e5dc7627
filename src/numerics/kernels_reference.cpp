// The kernels as they were before register blocking, kept so that the
// bitwise tests and the benchmarks can hold the blocked ones against them.
// Not called by any estimate.
#include "numerics/kernels_reference.h"

#include <cmath>

#include <string>
#include <vector>

#include "numerics/matrix.h"
#include "numerics/via_double.h"
#include "text/textfmt.h"

namespace kelvor::detail::kernels_reference {
namespace {

constexpr int MAX_ACC_ROWS = FACTOR_LD;   // product rows summed side by side: a pool
constexpr int ACC_COLS = 4;               // product columns summed side by side
constexpr float DET_GUARD = 5.0e19f;      // product of the factor's diagonal beyond which det^2 would overflow

float root(float x) { return sqrt_via_double(x); }


}  // namespace

void mltply(float* prod, const float* left, const float* right, int n_rows, int n_inner, int n_cols,
            int ld_prod, int ld_left, int ld_right) {
  if (n_rows < ACC_COLS * 2 && n_cols <= MAX_ACC_ROWS) {
    // Few rows (X' L^-1, e' L^-1): the elements of one row are summed together.
    float acc[MAX_ACC_ROWS];
    for (int i = 1; i <= n_rows; ++i) {
      for (int j = 0; j < n_cols; ++j) acc[j] = 0.0f;
      for (int k = 1; k <= n_inner; ++k) {
        const float l = at(left, ld_left, i, k);
        const float* rk = right + (k - 1);  // row k of right, one column apart
        for (int j = 0; j < n_cols; ++j) acc[j] = acc[j] + l * rk[j * ld_right];
      }
      for (int j = 1; j <= n_cols; ++j) at(prod, ld_prod, i, j) = acc[j - 1];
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

void decomp(int n, int ndim, const float* xlam, float* bf, DiagnosticLog& log) {
  const int ld = FACTOR_LD;
  if (at(xlam, ndim, 1, 1) <= 0.0f || at(xlam, ndim, 2, 2) <= 0.0f) {
    // " IN DECOMP/ NDIM,XLAM 1-1,2-1,2-2,1-2 = ",I5,4F10.4 / " COVARIANCE MATRIX NOT POSITIVE DEFINITE"
    log.warn("decomp", "covariance matrix not positive definite (first two diagonal entries)",
             split_lines(render_laid(
                 R"(" IN DECOMP/ NDIM,XLAM 1-1,2-1,2-2,1-2 = ",I5,4F10.4,/," COVARIANCE MATRIX NOT POSITIVE DEFINITE")",
                 {int32_t{ndim}, at(xlam, ndim, 1, 1), at(xlam, ndim, 2, 1), at(xlam, ndim, 2, 2),
                  at(xlam, ndim, 1, 2)})));
  }

  // Rows 1 and 2 are always formed and row 2 is not checked.
  at(bf, ld, 1, 1) = root(at(xlam, ndim, 1, 1));
  at(bf, ld, 2, 1) = at(xlam, ndim, 2, 1) / at(bf, ld, 1, 1);
  at(bf, ld, 2, 2) = root(at(xlam, ndim, 2, 2) - at(bf, ld, 2, 1) * at(bf, ld, 2, 1));

  // Rows 3..n, row by row:
  //   b(i,1) = xlam(i,1) / b(1,1);  bn = xlam(i,i) - b(i,1)^2;
  //   for k = 2..i-1: b(i,k) = (xlam(i,k) - b(i,1) b(k,1) - ... - b(i,k-1) b(k,k-1)) / b(k,k),
  //                   bn = bn - b(i,k)^2;
  //   b(i,i) = sqrt(bn), 0 when bn < 0, with a warning when bn <= 0.
  // Entry (i,k) needs only rows below k and row i left of k, so the rows are
  // carried along column by column, each row's bn kept apart; the diagonal of
  // row k is settled (and warned about, in row order) as column k begins.
  float bn[FACTOR_LD + 1];
  float t[FACTOR_LD + 1];
  for (int i = 3; i <= n; ++i) {
    at(bf, ld, i, 1) = at(xlam, ndim, i, 1) / at(bf, ld, 1, 1);
    bn[i] = at(xlam, ndim, i, i) - at(bf, ld, i, 1) * at(bf, ld, i, 1);
  }
  for (int k = 2; k <= n; ++k) {
    if (k >= 3) {
      if (bn[k] <= 0.0f) {
        // 1X," COVARIANCE MATRIX NOT POSITIVE DEFINITE BN=",F10.3
        log.warn("decomp", "covariance matrix not positive definite (row " + std::to_string(k) + ")",
                 split_lines(render_laid(R"(1X," COVARIANCE MATRIX NOT POSITIVE DEFINITE BN=",F10.3)", {bn[k]})));
      }
      at(bf, ld, k, k) = bn[k] >= 0.0f ? root(bn[k]) : 0.0f;
    }
    const int first = k + 1 > 3 ? k + 1 : 3;
    for (int i = first; i <= n; ++i) t[i] = at(xlam, ndim, i, k);
    for (int m = 1; m <= k - 1; ++m) {
      const float bkm = at(bf, ld, k, m);
      const float* bm = &at(bf, ld, 1, m);  // column m
      for (int i = first; i <= n; ++i) t[i] = t[i] - bm[i - 1] * bkm;
    }
    const float bkk = at(bf, ld, k, k);
    for (int i = first; i <= n; ++i) {
      float& bik = at(bf, ld, i, k);
      bik = t[i] / bkk;
      bn[i] = bn[i] - bik * bik;
    }
  }
}

void invert(int n, int ndim, float& det, float* a_inv, const float* a, KernelWork& work,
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
  float* const b_inverse_t = work.b_inverse_t;
  kernels_reference::decomp(n, ndim, a, b, log);

  // The guard precedes each multiplication: it sees the partial products of
  // diagonal entries 1..n-1 here and the full product after the loop.
  float p = at(b, ld, 1, 1);
  for (int k = 2; k <= n; ++k) {
    if (p > DET_GUARD) {
      stop(EXIT_FATAL, "invert", "numerical overflow in the product of the factor's diagonal",
           split_lines(render_free({"ERROR--Numerical overflow on B(i,i)"}) +
                       render_free({"       product expansion series."})));
    }
    p = p * at(b, ld, k, k);
  }
  if (p > DET_GUARD) {
    stop(EXIT_FATAL, "invert", "determinant too large (numerical overflow); try fewer stations",
         split_lines(render_free({"ERR0R--Determinant is too large."}) +
                     render_free({"       Numerical overflow."}) +
                     render_free({"       Bad fix, but try fewer stations."})));
  }
  det = p * p;

  // Inverse of the lower-triangular factor, row by row.
  at(b_inverse_t, ld, 1, 1) = 1.0f / at(b, ld, 1, 1);
  at(b_inverse_t, ld, 2, 2) = 1.0f / at(b, ld, 2, 2);
  at(b_inverse_t, ld, 1, 2) = -(at(b, ld, 2, 1) * at(b_inverse_t, ld, 1, 1) * at(b_inverse_t, ld, 2, 2));
  // binv(i,j) = -((0 + b(i,j) binv(j,j) + b(i,j+1) binv(j+1,j) + ... + b(i,i-1) binv(i-1,j)) binv(i,i)),
  // the sums of one row side by side.
  float s[FACTOR_LD];
  for (int i = 3; i <= n; ++i) {
    at(b_inverse_t, ld, i, i) = 1.0f / at(b, ld, i, i);
    for (int j = 1; j <= i - 1; ++j) s[j - 1] = 0.0f;
    for (int k = 1; k <= i - 1; ++k) {
      const float bik = at(b, ld, i, k);
      for (int j = 1; j <= k; ++j) s[j - 1] = s[j - 1] + bik * at(b_inverse_t, ld, j, k);
    }
    for (int j = 1; j <= i - 1; ++j) at(b_inverse_t, ld, j, i) = -(s[j - 1] * at(b_inverse_t, ld, i, i));
  }

  // a_inv = b_inverse' b_inverse: (i,j) = 0 + binv(i,i) binv(i,j) + ... + binv(n,i) binv(n,j)
  // for j <= i, the sums of one row side by side; one sum feeds both
  // triangles, so the result is exactly symmetric.
  for (int i = 1; i <= n; ++i) {
    for (int j = 1; j <= i; ++j) s[j - 1] = 0.0f;
    for (int k = i; k <= n; ++k) {
      const float bki = at(b_inverse_t, ld, i, k);
      for (int j = 1; j <= i; ++j) s[j - 1] = s[j - 1] + bki * at(b_inverse_t, ld, j, k);
    }
    for (int j = 1; j <= i; ++j) {
      at(a_inv, ndim, i, j) = s[j - 1];
      at(a_inv, ndim, j, i) = s[j - 1];
    }
  }
}

}  // namespace kelvor::detail::kernels_reference
