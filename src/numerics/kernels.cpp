// Matrix kernels of the GLS fit: general product, Cholesky factor and the
// inverse of a symmetric positive-definite matrix through that factor.
//
// Every sum runs in the order written here, in 32-bit arithmetic; only square
// roots go through double. The printed digits of the reports depend on it.
// For speed, sums that do not depend on each other run side by side: four
// neighbouring elements share one vector register, and each register stays
// put while all of its terms are added, one term at a time in the order of
// the plain sum. That changes where the running sums live and when the
// additions happen, never what is added to what: the rounding is the same.
// Vector lanes are plain 32-bit multiplies and adds (no fused multiply-add:
// the build forbids contraction), so a lane rounds exactly as a scalar would.
#include "numerics/kernels.h"

#include <cmath>
#include <cstring>

#include <string>
#include <vector>

#include "numerics/matrix.h"
#include "numerics/via_double.h"
#include "text/textfmt.h"

namespace kelvor::detail {

namespace {

constexpr int MAX_ACC_ROWS = 50;          // product rows summed side by side: a pool
constexpr int ACC_COLS = 4;               // product columns summed side by side
constexpr float DET_GUARD = 5.0e19f;      // product of the factor's diagonal beyond which det^2 would overflow

float root(float x) { return sqrt_via_double(x); }

// Four consecutive floats of one column. Loads and stores go through memcpy:
// columns need not be 16-byte aligned and the compiler makes one move of it.
typedef float f4 __attribute__((vector_size(16)));
inline f4 load4(const float* p) {
  f4 v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
inline void store4(float* p, f4 v) { std::memcpy(p, &v, sizeof v); }
inline f4 splat(float x) { return f4{x, x, x, x}; }

// prod(i, j) for rows i0 .. i0+NR-1 and every j: the sum over k of
// left(i, k) sym(k, j), read as sym(j, k) so that the four j of a register
// come from one contiguous stretch of column k.
template <int NR>
void rows_times_symmetric(float* prod, const float* left, const float* sym, int i0, int n, int ld_prod,
                          int ld_left, int ld_sym) {
  int j = 1;
  for (; j + 7 <= n; j += 8) {
    f4 acc[NR][2];
    for (int r = 0; r < NR; ++r) acc[r][0] = acc[r][1] = splat(0.0f);
    for (int k = 1; k <= n; ++k) {
      const float* col = sym + (j - 1) + (k - 1) * ld_sym;
      const f4 c0 = load4(col), c1 = load4(col + 4);
      for (int r = 0; r < NR; ++r) {
        const f4 l = splat(at(left, ld_left, i0 + r, k));
        acc[r][0] = acc[r][0] + l * c0;
        acc[r][1] = acc[r][1] + l * c1;
      }
    }
    for (int r = 0; r < NR; ++r) {
      float out[8];
      store4(out, acc[r][0]);
      store4(out + 4, acc[r][1]);
      for (int c = 0; c < 8; ++c) at(prod, ld_prod, i0 + r, j + c) = out[c];
    }
  }
  for (; j + 3 <= n; j += 4) {
    f4 acc[NR];
    for (int r = 0; r < NR; ++r) acc[r] = splat(0.0f);
    for (int k = 1; k <= n; ++k) {
      const f4 c0 = load4(sym + (j - 1) + (k - 1) * ld_sym);
      for (int r = 0; r < NR; ++r) acc[r] = acc[r] + splat(at(left, ld_left, i0 + r, k)) * c0;
    }
    for (int r = 0; r < NR; ++r) {
      float out[4];
      store4(out, acc[r]);
      for (int c = 0; c < 4; ++c) at(prod, ld_prod, i0 + r, j + c) = out[c];
    }
  }
  for (; j <= n; ++j) {
    for (int r = 0; r < NR; ++r) {
      float s = 0.0f;
      for (int k = 1; k <= n; ++k) s = s + at(left, ld_left, i0 + r, k) * at(sym, ld_sym, j, k);
      at(prod, ld_prod, i0 + r, j) = s;
    }
  }
}


}  // namespace

void mltply(float* prod, const float* left, const float* right, int n_rows, int n_inner, int n_cols,
            int ld_prod, int ld_left, int ld_right) {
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
  float bn[FACTOR_LD + 4];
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
    const float bkk = at(bf, ld, k, k);
    const float* const bk = bf + (k - 1);  // row k, one column apart
    int i = k + 1 > 3 ? k + 1 : 3;
    // Eight rows at a time: their sums stay in two registers over all k - 1 terms.
    for (; i + 7 <= n; i += 8) {
      const float* const xk = xlam + (i - 1) + (k - 1) * ndim;  // xlam(i, k)
      f4 t0 = load4(xk), t1 = load4(xk + 4);
      for (int m = 1; m <= k - 1; ++m) {
        const f4 bkm = splat(bk[(m - 1) * ld]);
        const float* bm = &at(bf, ld, i, m);
        t0 = t0 - load4(bm) * bkm;
        t1 = t1 - load4(bm + 4) * bkm;
      }
      const f4 q0 = t0 / splat(bkk), q1 = t1 / splat(bkk);
      store4(&at(bf, ld, i, k), q0);
      store4(&at(bf, ld, i + 4, k), q1);
      store4(bn + i, load4(bn + i) - q0 * q0);
      store4(bn + i + 4, load4(bn + i + 4) - q1 * q1);
    }
    for (; i + 3 <= n; i += 4) {
      f4 t0 = load4(xlam + (i - 1) + (k - 1) * ndim);
      for (int m = 1; m <= k - 1; ++m) t0 = t0 - load4(&at(bf, ld, i, m)) * splat(bk[(m - 1) * ld]);
      const f4 q0 = t0 / splat(bkk);
      store4(&at(bf, ld, i, k), q0);
      store4(bn + i, load4(bn + i) - q0 * q0);
    }
    for (; i <= n; ++i) {
      float t = at(xlam, ndim, i, k);
      for (int m = 1; m <= k - 1; ++m) t = t - at(bf, ld, i, m) * bk[(m - 1) * ld];
      float& bik = at(bf, ld, i, k);
      bik = t / bkk;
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
  decomp(n, ndim, a, b, log);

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

  // Inverse of the lower-triangular factor, row by row:
  // binv(i,j) = -((0 + b(i,j) binv(j,j) + b(i,j+1) binv(j+1,j) + ... + b(i,i-1) binv(i-1,j)) binv(i,i)).
  // Column k of b_inverse_t holds binv(k, 1..k), so the sums of neighbouring
  // j read neighbouring storage. Below its diagonal that column holds nothing
  // of this matrix: the sum for j starts at k = j, and a register of j .. j+3
  // joins in only from k = j+3 on, its first terms added one lane at a time.
  at(b_inverse_t, ld, 1, 1) = 1.0f / at(b, ld, 1, 1);
  at(b_inverse_t, ld, 2, 2) = 1.0f / at(b, ld, 2, 2);
  at(b_inverse_t, ld, 1, 2) = -(at(b, ld, 2, 1) * at(b_inverse_t, ld, 1, 1) * at(b_inverse_t, ld, 2, 2));
  for (int i = 3; i <= n; ++i) {
    const float dii = 1.0f / at(b, ld, i, i);
    at(b_inverse_t, ld, i, i) = dii;
    const float* const bi = b + (i - 1);  // row i of the factor, one column apart
    float* const out = &at(b_inverse_t, ld, 1, i);
    int j = 1;
    for (; j + 7 <= i - 1; j += 8) {
      float s[8];
      for (int c = 0; c < 8; ++c) {
        s[c] = 0.0f;
        for (int k = j + c; k <= j + 6; ++k) s[c] = s[c] + bi[(k - 1) * ld] * at(b_inverse_t, ld, j + c, k);
      }
      f4 s0 = load4(s), s1 = load4(s + 4);
      for (int k = j + 7; k <= i - 1; ++k) {
        const f4 bik = splat(bi[(k - 1) * ld]);
        const float* col = &at(b_inverse_t, ld, j, k);
        s0 = s0 + bik * load4(col);
        s1 = s1 + bik * load4(col + 4);
      }
      store4(out + (j - 1), -(s0 * splat(dii)));
      store4(out + (j + 3), -(s1 * splat(dii)));
    }
    for (; j + 3 <= i - 1; j += 4) {
      float s[4];
      for (int c = 0; c < 4; ++c) {
        s[c] = 0.0f;
        for (int k = j + c; k <= j + 2; ++k) s[c] = s[c] + bi[(k - 1) * ld] * at(b_inverse_t, ld, j + c, k);
      }
      f4 s0 = load4(s);
      for (int k = j + 3; k <= i - 1; ++k) s0 = s0 + splat(bi[(k - 1) * ld]) * load4(&at(b_inverse_t, ld, j, k));
      store4(out + (j - 1), -(s0 * splat(dii)));
    }
    for (; j <= i - 1; ++j) {
      float s = 0.0f;
      for (int k = j; k <= i - 1; ++k) s = s + bi[(k - 1) * ld] * at(b_inverse_t, ld, j, k);
      out[j - 1] = -(s * dii);
    }
  }

  // a_inv = b_inverse' b_inverse: (i,j) = 0 + binv(i,i) binv(i,j) + ... + binv(n,i) binv(n,j)
  // for j <= i. Every j <= i <= k is inside column k of b_inverse_t, so the
  // registers need no ragged start. One sum feeds both triangles, so the
  // result is exactly symmetric.
  for (int i = 1; i <= n; ++i) {
    const float* const bti = b_inverse_t + (i - 1);  // binv(k, i) at bti[(k - 1) * ld]
    float* const col_i = &at(a_inv, ndim, 1, i);
    int j = 1;
    for (; j + 7 <= i; j += 8) {
      f4 s0 = splat(0.0f), s1 = splat(0.0f);
      for (int k = i; k <= n; ++k) {
        const f4 bki = splat(bti[(k - 1) * ld]);
        const float* col = &at(b_inverse_t, ld, j, k);
        s0 = s0 + bki * load4(col);
        s1 = s1 + bki * load4(col + 4);
      }
      store4(col_i + (j - 1), s0);
      store4(col_i + (j + 3), s1);
    }
    for (; j + 3 <= i; j += 4) {
      f4 s0 = splat(0.0f);
      for (int k = i; k <= n; ++k) s0 = s0 + splat(bti[(k - 1) * ld]) * load4(&at(b_inverse_t, ld, j, k));
      store4(col_i + (j - 1), s0);
    }
    for (; j <= i; ++j) {
      float s = 0.0f;
      for (int k = i; k <= n; ++k) s = s + bti[(k - 1) * ld] * at(b_inverse_t, ld, j, k);
      col_i[j - 1] = s;
    }
    for (int jj = 1; jj <= i; ++jj) at(a_inv, ndim, i, jj) = col_i[jj - 1];
  }
}

void mltply_symmetric(float* prod, const float* left, const float* sym, int n_rows, int n, int ld_prod,
                      int ld_left, int ld_sym) {
  int i = 1;
  for (; i + 3 <= n_rows; i += 4) rows_times_symmetric<4>(prod, left, sym, i, n, ld_prod, ld_left, ld_sym);
  switch (n_rows - i + 1) {
    case 3: rows_times_symmetric<3>(prod, left, sym, i, n, ld_prod, ld_left, ld_sym); break;
    case 2: rows_times_symmetric<2>(prod, left, sym, i, n, ld_prod, ld_left, ld_sym); break;
    case 1: rows_times_symmetric<1>(prod, left, sym, i, n, ld_prod, ld_left, ld_sym); break;
    default: break;
  }
}

}  // namespace kelvor::detail
