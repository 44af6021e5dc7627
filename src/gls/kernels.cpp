// Matrix kernels of the GLS fit: general product, Cholesky factor and the
// inverse of a symmetric positive-definite matrix through that factor.
//
// Every sum runs in the order written here, in 32-bit arithmetic; only square
// roots go through double. The printed digits of the reports depend on it.
#include "gls/kernels.h"

#include <cmath>

#include "core/records.h"
#include "core/stop.h"
#include "report/textfmt.h"

namespace {

constexpr int FACTOR_LD = 50;             // leading dimension of every factor and its inverse
constexpr float DET_GUARD = 5.0e19f;      // product of the factor's diagonal beyond which det^2 would overflow

float root(float x) { return static_cast<float>(std::sqrt(static_cast<double>(x))); }

// Work storage of invert: the factor and its inverse, order at most 50.
float b[FACTOR_LD * FACTOR_LD];
float b_inverse[FACTOR_LD * FACTOR_LD];

}  // namespace

void mltply(float* prod, const float* left, const float* right, int n_rows, int n_inner, int n_cols,
            int ld_prod, int ld_left, int ld_right) {
  for (int i = 1; i <= n_rows; ++i) {
    for (int j = 1; j <= n_cols; ++j) {
      float s = 0.0f;
      for (int k = 1; k <= n_inner; ++k) s = s + at(left, ld_left, i, k) * at(right, ld_right, k, j);
      at(prod, ld_prod, i, j) = s;
    }
  }
}

void decomp(int n, int ndim, const float* xlam, float* bf) {
  const int ld = FACTOR_LD;
  if (at(xlam, ndim, 1, 1) <= 0.0f || at(xlam, ndim, 2, 2) <= 0.0f) {
    // " IN DECOMP/ NDIM,XLAM 1-1,2-1,2-2,1-2 = ",I5,4F10.4 / " COVARIANCE MATRIX NOT POSITIVE DEFINITE"
    write_laid(g_console,
               R"(" IN DECOMP/ NDIM,XLAM 1-1,2-1,2-2,1-2 = ",I5,4F10.4,/," COVARIANCE MATRIX NOT POSITIVE DEFINITE")",
               {int32_t{ndim}, at(xlam, ndim, 1, 1), at(xlam, ndim, 2, 1), at(xlam, ndim, 2, 2),
                at(xlam, ndim, 1, 2)});
  }

  // Rows 1 and 2 are always formed and row 2 is not checked.
  at(bf, ld, 1, 1) = root(at(xlam, ndim, 1, 1));
  at(bf, ld, 2, 1) = at(xlam, ndim, 2, 1) / at(bf, ld, 1, 1);
  at(bf, ld, 2, 2) = root(at(xlam, ndim, 2, 2) - at(bf, ld, 2, 1) * at(bf, ld, 2, 1));

  for (int i = 3; i <= n; ++i) {
    at(bf, ld, i, 1) = at(xlam, ndim, i, 1) / at(bf, ld, 1, 1);
    float bn = at(xlam, ndim, i, i) - at(bf, ld, i, 1) * at(bf, ld, i, 1);
    for (int k = 2; k <= i - 1; ++k) {
      float t = at(xlam, ndim, i, k);
      for (int m = 1; m <= k - 1; ++m) t = t - at(bf, ld, i, m) * at(bf, ld, k, m);
      at(bf, ld, i, k) = t / at(bf, ld, k, k);
      bn = bn - at(bf, ld, i, k) * at(bf, ld, i, k);
    }
    if (bn <= 0.0f) {
      // 1X," COVARIANCE MATRIX NOT POSITIVE DEFINITE BN=",F10.3
      write_laid(g_console, R"(1X," COVARIANCE MATRIX NOT POSITIVE DEFINITE BN=",F10.3)", {bn});
    }
    at(bf, ld, i, i) = bn >= 0.0f ? root(bn) : 0.0f;
  }
}

void invert(int n, int ndim, float& det, float* a_inv, const float* a) {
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
  decomp(n, ndim, a, b);

  // The guard precedes each multiplication: it sees the partial products of
  // diagonal entries 1..n-1 here and the full product after the loop.
  float p = at(b, ld, 1, 1);
  for (int k = 2; k <= n; ++k) {
    if (p > DET_GUARD) {
      write_free(g_console, {"ERROR--Numerical overflow on B(i,i)"});
      write_free(g_console, {"       product expansion series."});
      fatal_stop();
    }
    p = p * at(b, ld, k, k);
  }
  if (p > DET_GUARD) {
    write_free(g_console, {"ERR0R--Determinant is too large."});
    write_free(g_console, {"       Numerical overflow."});
    write_free(g_console, {"       Bad fix, but try fewer stations."});
    fatal_stop();
  }
  det = p * p;

  // Inverse of the lower-triangular factor, row by row.
  at(b_inverse, ld, 1, 1) = 1.0f / at(b, ld, 1, 1);
  at(b_inverse, ld, 2, 2) = 1.0f / at(b, ld, 2, 2);
  at(b_inverse, ld, 2, 1) = -(at(b, ld, 2, 1) * at(b_inverse, ld, 1, 1) * at(b_inverse, ld, 2, 2));
  for (int i = 3; i <= n; ++i) {
    at(b_inverse, ld, i, i) = 1.0f / at(b, ld, i, i);
    for (int j = 1; j <= i - 1; ++j) {
      float s = 0.0f;
      for (int k = j; k <= i - 1; ++k) s = s + at(b, ld, i, k) * at(b_inverse, ld, k, j);
      at(b_inverse, ld, i, j) = -(s * at(b_inverse, ld, i, i));
    }
  }

  // a_inv = b_inverse' b_inverse; one sum feeds both triangles, so the result is exactly symmetric.
  for (int i = 1; i <= n; ++i) {
    for (int j = 1; j <= i; ++j) {
      float s = 0.0f;
      for (int k = i; k <= n; ++k) s = s + at(b_inverse, ld, k, i) * at(b_inverse, ld, k, j);
      at(a_inv, ndim, i, j) = s;
      at(a_inv, ndim, j, i) = s;
    }
  }
}
