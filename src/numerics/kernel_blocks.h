// The arithmetic of the GLS kernels for registers of L floats, included by
// one source file per register width. Everything here has internal linkage
// (the anonymous namespace): the widths are compiled for different
// instruction sets, and a shared inline function could otherwise run one
// width's instructions on the other's machines.
//
// Every element is a sum whose terms are added one at a time in the order of
// the plain loops (numerics/kernels_reference); vector lanes hold neighbouring
// elements, never parts of one sum, and registers of independent sums run side
// by side so that the adder's latency is hidden. Multiplies and adds stay
// separate (the build forbids contraction), so a lane rounds as a scalar would.
#pragma once

#include <cstring>

#include "kelvor/constants.h"  // constants only: nothing here may bring inline code

#ifndef KERNEL_ALWAYS_INLINE
#define KERNEL_ALWAYS_INLINE inline __attribute__((always_inline))
#endif

namespace kelvor::detail {
namespace {

constexpr int LDF = kelvor::MAX_STATIONS;  // leading dimension of the factor and its inverse (FACTOR_LD)

template <int L>
struct Lanes;
template <>
struct Lanes<4> {
  typedef float V __attribute__((vector_size(16)));
  typedef int M __attribute__((vector_size(16)));
};
template <>
struct Lanes<8> {
  typedef float V __attribute__((vector_size(32)));
  typedef int M __attribute__((vector_size(32)));
};

// Loads and stores go through memcpy: columns need not be aligned.
template <class V>
KERNEL_ALWAYS_INLINE V vload(const float* p) {
  V v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
template <class V>
KERNEL_ALWAYS_INLINE void vstore(float* p, V v) {
  std::memcpy(p, &v, sizeof v);
}
// Written out lane by lane: the compiler makes one broadcast of it (a loop
// over the lanes became a chain of shuffles).
template <class V>
KERNEL_ALWAYS_INLINE V vsplat(float x) {
  if constexpr (sizeof(V) == 16)
    return V{x, x, x, x};
  else
    return V{x, x, x, x, x, x, x, x};
}
// The first `count` lanes of v, the others left as they are in `out`.
template <class V>
KERNEL_ALWAYS_INLINE void vstore_first(float* out, V v, int count) {
  float lanes[sizeof(V) / sizeof(float)];
  vstore(lanes, v);
  for (int c = 0; c < count; ++c) out[c] = lanes[c];
}

KERNEL_ALWAYS_INLINE float el(const float* m, int ld, int i, int j) { return m[(i - 1) + (j - 1) * ld]; }
KERNEL_ALWAYS_INLINE float& el(float* m, int ld, int i, int j) { return m[(i - 1) + (j - 1) * ld]; }
KERNEL_ALWAYS_INLINE float root32(float x) { return static_cast<float>(__builtin_sqrt(static_cast<double>(x))); }

// The mask keeping lanes 0 .. q of a register (q = 0 .. L-1) starts at
// kLeadingBits + 7 - q.
constexpr int kLeadingBits[15] = {-1, -1, -1, -1, -1, -1, -1, -1, 0, 0, 0, 0, 0, 0, 0};
template <int L>
KERNEL_ALWAYS_INLINE typename Lanes<L>::M leading_lanes(int q) {
  typename Lanes<L>::M m;
  std::memcpy(&m, kLeadingBits + 7 - q, sizeof m);
  return m;
}

// ---------------------------------------------------------------- factor

// Rows i0 .. i0 + R*L - 1 of column k: t = xlam(i,k) - b(i,1) b(k,1) - ... -
// b(i,k-1) b(k,k-1), b(i,k) = t / b(k,k), bn(i) = bn(i) - b(i,k)^2.
template <int L, int R>
KERNEL_ALWAYS_INLINE void factor_rows(int i0, int k, int ndim, const float* xlam, float* bf, float* bn) {
  typedef typename Lanes<L>::V V;
  const float* const bk = bf + (k - 1);  // row k, one column apart
  const float* const xk = xlam + (i0 - 1) + (k - 1) * ndim;
  V t[R];
#pragma GCC unroll 16
  for (int r = 0; r < R; ++r) t[r] = vload<V>(xk + r * L);
  for (int m = 1; m <= k - 1; ++m) {
    const V bkm = vsplat<V>(bk[(m - 1) * LDF]);
    const float* const bm = bf + (i0 - 1) + (m - 1) * LDF;
#pragma GCC unroll 16
    for (int r = 0; r < R; ++r) t[r] = t[r] - vload<V>(bm + r * L) * bkm;
  }
  const V bkk = vsplat<V>(el(bf, LDF, k, k));
#pragma GCC unroll 16
  for (int r = 0; r < R; ++r) {
    const V q = t[r] / bkk;
    vstore(bf + (i0 - 1 + r * L) + (k - 1) * LDF, q);
    vstore(bn + i0 + r * L, vload<V>(bn + i0 + r * L) - q * q);
  }
}

template <int L>
void factor_rows_any(int count, int i0, int k, int ndim, const float* xlam, float* bf, float* bn) {
  switch (count) {
    case 1: factor_rows<L, 1>(i0, k, ndim, xlam, bf, bn); break;
    case 2: factor_rows<L, 2>(i0, k, ndim, xlam, bf, bn); break;
    case 3: factor_rows<L, 3>(i0, k, ndim, xlam, bf, bn); break;
    case 4: factor_rows<L, 4>(i0, k, ndim, xlam, bf, bn); break;
    case 5: factor_rows<L, 5>(i0, k, ndim, xlam, bf, bn); break;
    case 6: factor_rows<L, 6>(i0, k, ndim, xlam, bf, bn); break;
    case 7: factor_rows<L, 7>(i0, k, ndim, xlam, bf, bn); break;
    default: factor_rows<L, 8>(i0, k, ndim, xlam, bf, bn); break;
  }
}

// Registers of `count` full vectors split into groups of at most eight, as
// even as they come (eight sums in flight cover the adder's latency).
template <class F>
KERNEL_ALWAYS_INLINE void in_groups(int count, F&& run) {
  const int groups = (count + 7) / 8;
  int done = 0;
  for (int g = 0; g < groups; ++g) {
    const int size = (count - done + (groups - g) - 1) / (groups - g);
    run(done, size);
    done += size;
  }
}

template <int L>
void factor_columns(int n, int ndim, const float* xlam, float* bf, float* bn) {
  for (int i = 3; i <= n; ++i) {
    el(bf, LDF, i, 1) = el(xlam, ndim, i, 1) / el(bf, LDF, 1, 1);
    bn[i] = el(xlam, ndim, i, i) - el(bf, LDF, i, 1) * el(bf, LDF, i, 1);
  }
  for (int k = 2; k <= n; ++k) {
    if (k >= 3) el(bf, LDF, k, k) = bn[k] >= 0.0f ? root32(bn[k]) : 0.0f;
    const float bkk = el(bf, LDF, k, k);
    const int first = k + 1 > 3 ? k + 1 : 3;
    const int vectors = (n - first + 1) / L;
    in_groups(vectors, [&](int g0, int size) {
      factor_rows_any<L>(size, first + g0 * L, k, ndim, xlam, bf, bn);
    });
    int i = first + vectors * L;
    if constexpr (L == 8) {
      if (i + 3 <= n) {
        factor_rows<4, 1>(i, k, ndim, xlam, bf, bn);
        i += 4;
      }
    }
    const float* const bk = bf + (k - 1);
    for (; i <= n; ++i) {
      float t = el(xlam, ndim, i, k);
      for (int m = 1; m <= k - 1; ++m) t = t - el(bf, LDF, i, m) * bk[(m - 1) * LDF];
      float& bik = el(bf, LDF, i, k);
      bik = t / bkk;
      bn[i] = bn[i] - bik * bik;
    }
  }
}

// ------------------------------------------------------- inverse of the factor

// Row i of binv, lanes j = j0 .. j0 + R*L - 1 (those beyond i-1 are computed
// and dropped): s(j) = 0 + b(i,j) binv(j,j) + ... + b(i,i-1) binv(i-1,j),
// binv(i,j) = -(s(j) binv(i,i)), with binv(k, j) at bt(j, k). The sum for
// lane j starts at k = j: while k passes through a register's own lanes its
// terms are masked to +0 on the lanes not yet started, and adding +0 to a sum
// that is still +0 leaves it +0, whatever the product was.
template <int L, int R, int S>
KERNEL_ALWAYS_INLINE void triangle_segments(typename Lanes<L>::V (&s)[R], const float* bi, const float* bt,
                                            int j0, int last) {
  if constexpr (S < R) {
    typedef typename Lanes<L>::V V;
    typedef typename Lanes<L>::M M;
    const int k0 = j0 + S * L;
    const int k1 = k0 + L - 1 < last ? k0 + L - 1 : last;
    for (int k = k0; k <= k1; ++k) {
      const V bik = vsplat<V>(bi[(k - 1) * LDF]);
      const float* const col = bt + (j0 - 1) + (k - 1) * LDF;
#pragma GCC unroll 16
      for (int r = 0; r < S; ++r) s[r] = s[r] + bik * vload<V>(col + r * L);
      const V p = bik * vload<V>(col + S * L);
      s[S] = s[S] + (V)((M)p & leading_lanes<L>(k - k0));
    }
    if (k1 == last) return;
    triangle_segments<L, R, S + 1>(s, bi, bt, j0, last);
  }
}

template <int L, int R>
KERNEL_ALWAYS_INLINE void triangle_row(int i, int j0, int live, const float* bf, float* bt, float dii) {
  typedef typename Lanes<L>::V V;
  const float* const bi = bf + (i - 1);  // row i of the factor, one column apart
  V s[R];
#pragma GCC unroll 16
  for (int r = 0; r < R; ++r) s[r] = vsplat<V>(0.0f);
  triangle_segments<L, R, 0>(s, bi, bt, j0, i - 1);
  for (int k = j0 + R * L; k <= i - 1; ++k) {
    const V bik = vsplat<V>(bi[(k - 1) * LDF]);
    const float* const col = bt + (j0 - 1) + (k - 1) * LDF;
#pragma GCC unroll 16
    for (int r = 0; r < R; ++r) s[r] = s[r] + bik * vload<V>(col + r * L);
  }
  float* const out = bt + (j0 - 1) + (i - 1) * LDF;
  const V d = vsplat<V>(dii);
#pragma GCC unroll 16
  for (int r = 0; r < R; ++r) {
    const V v = -(s[r] * d);
    if ((r + 1) * L <= live)
      vstore(out + r * L, v);
    else
      vstore_first(out + r * L, v, live - r * L);
  }
}

template <int L>
void triangle_row_any(int regs, int i, int j0, int live, const float* bf, float* bt, float dii) {
  switch (regs) {
    case 1: triangle_row<L, 1>(i, j0, live, bf, bt, dii); break;
    case 2: triangle_row<L, 2>(i, j0, live, bf, bt, dii); break;
    case 3: triangle_row<L, 3>(i, j0, live, bf, bt, dii); break;
    case 4: triangle_row<L, 4>(i, j0, live, bf, bt, dii); break;
    case 5: triangle_row<L, 5>(i, j0, live, bf, bt, dii); break;
    case 6: triangle_row<L, 6>(i, j0, live, bf, bt, dii); break;
    case 7: triangle_row<L, 7>(i, j0, live, bf, bt, dii); break;
    default: triangle_row<L, 8>(i, j0, live, bf, bt, dii); break;
  }
}

// a_inv(i, j), lanes j = j0 .. j0 + R*L - 1 of column i (those beyond i
// dropped): 0 + binv(i,i) binv(i,j) + ... + binv(n,i) binv(n,j).
template <int L, int R>
KERNEL_ALWAYS_INLINE void product_column(int i, int j0, int live, int n, const float* bt, float* col_i) {
  typedef typename Lanes<L>::V V;
  const float* const bti = bt + (i - 1);  // binv(k, i) at bti[(k - 1) * LDF]
  V s[R];
#pragma GCC unroll 16
  for (int r = 0; r < R; ++r) s[r] = vsplat<V>(0.0f);
  for (int k = i; k <= n; ++k) {
    const V bki = vsplat<V>(bti[(k - 1) * LDF]);
    const float* const col = bt + (j0 - 1) + (k - 1) * LDF;
#pragma GCC unroll 16
    for (int r = 0; r < R; ++r) s[r] = s[r] + bki * vload<V>(col + r * L);
  }
#pragma GCC unroll 16
  for (int r = 0; r < R; ++r) {
    if ((r + 1) * L <= live)
      vstore(col_i + (j0 - 1) + r * L, s[r]);
    else
      vstore_first(col_i + (j0 - 1) + r * L, s[r], live - r * L);
  }
}

template <int L>
void product_column_any(int regs, int i, int j0, int live, int n, const float* bt, float* col_i) {
  switch (regs) {
    case 1: product_column<L, 1>(i, j0, live, n, bt, col_i); break;
    case 2: product_column<L, 2>(i, j0, live, n, bt, col_i); break;
    case 3: product_column<L, 3>(i, j0, live, n, bt, col_i); break;
    case 4: product_column<L, 4>(i, j0, live, n, bt, col_i); break;
    case 5: product_column<L, 5>(i, j0, live, n, bt, col_i); break;
    case 6: product_column<L, 6>(i, j0, live, n, bt, col_i); break;
    case 7: product_column<L, 7>(i, j0, live, n, bt, col_i); break;
    default: product_column<L, 8>(i, j0, live, n, bt, col_i); break;
  }
}

// Lanes past the last live one read below the diagonal of the transposed
// inverse, up to row 50 + L - 1 of column n: the work array carries a pad of
// 8 floats for it. What they compute is never stored.
template <int L>
void inverse_from_factor(int n, int ndim, float* a_inv, const float* bf, float* bt) {
  el(bt, LDF, 1, 1) = 1.0f / el(bf, LDF, 1, 1);
  el(bt, LDF, 2, 2) = 1.0f / el(bf, LDF, 2, 2);
  el(bt, LDF, 1, 2) = -(el(bf, LDF, 2, 1) * el(bt, LDF, 1, 1) * el(bt, LDF, 2, 2));
  for (int i = 3; i <= n; ++i) {
    const float dii = 1.0f / el(bf, LDF, i, i);
    el(bt, LDF, i, i) = dii;
    const int live = i - 1;
    const int regs = (live + L - 1) / L;
    in_groups(regs, [&](int g0, int size) {
      const int j0 = 1 + g0 * L;
      triangle_row_any<L>(size, i, j0, live - g0 * L, bf, bt, dii);
    });
  }
  for (int i = 1; i <= n; ++i) {
    float* const col_i = a_inv + (i - 1) * ndim;
    const int regs = (i + L - 1) / L;
    in_groups(regs, [&](int g0, int size) {
      product_column_any<L>(size, i, 1 + g0 * L, i - g0 * L, n, bt, col_i);
    });
    for (int jj = 1; jj <= i; ++jj) el(a_inv, ndim, i, jj) = col_i[jj - 1];
  }
}

// ------------------------------------------------- left times a symmetric one

// prod(i, j) for rows i0 .. i0+NR-1 and lanes j0 .. j0 + NV*L - 1: the sum over
// k of left(i, k) sym(k, j), read as sym(j, k) so that a register's lanes come
// from one contiguous stretch of column k.
template <int L, int NR, int NV>
KERNEL_ALWAYS_INLINE void rows_times_symmetric(float* prod, const float* left, const float* sym, int i0, int j0,
                                               int n, int ld_prod, int ld_left, int ld_sym) {
  typedef typename Lanes<L>::V V;
  V acc[NR][NV];
#pragma GCC unroll 16
  for (int r = 0; r < NR; ++r)
#pragma GCC unroll 16
    for (int v = 0; v < NV; ++v) acc[r][v] = vsplat<V>(0.0f);
  for (int k = 1; k <= n; ++k) {
    const float* const col = sym + (j0 - 1) + (k - 1) * ld_sym;
    V c[NV];
#pragma GCC unroll 16
    for (int v = 0; v < NV; ++v) c[v] = vload<V>(col + v * L);
#pragma GCC unroll 16
    for (int r = 0; r < NR; ++r) {
      const V l = vsplat<V>(el(left, ld_left, i0 + r, k));
#pragma GCC unroll 16
      for (int v = 0; v < NV; ++v) acc[r][v] = acc[r][v] + l * c[v];
    }
  }
#pragma GCC unroll 16
  for (int r = 0; r < NR; ++r) {
#pragma GCC unroll 16
    for (int v = 0; v < NV; ++v) {
      float out[L];
      vstore(out, acc[r][v]);
      for (int c = 0; c < L; ++c) el(prod, ld_prod, i0 + r, j0 + v * L + c) = out[c];
    }
  }
}

template <int L, int NR>
void rows_times_symmetric_nv(int nv, float* prod, const float* left, const float* sym, int i0, int j0, int n,
                             int ld_prod, int ld_left, int ld_sym) {
  switch (nv) {
    case 1: rows_times_symmetric<L, NR, 1>(prod, left, sym, i0, j0, n, ld_prod, ld_left, ld_sym); break;
    case 2: rows_times_symmetric<L, NR, 2>(prod, left, sym, i0, j0, n, ld_prod, ld_left, ld_sym); break;
    case 3: rows_times_symmetric<L, NR, 3>(prod, left, sym, i0, j0, n, ld_prod, ld_left, ld_sym); break;
    case 4: rows_times_symmetric<L, NR, 4>(prod, left, sym, i0, j0, n, ld_prod, ld_left, ld_sym); break;
    case 5: rows_times_symmetric<L, NR, 5>(prod, left, sym, i0, j0, n, ld_prod, ld_left, ld_sym); break;
    case 6: rows_times_symmetric<L, NR, 6>(prod, left, sym, i0, j0, n, ld_prod, ld_left, ld_sym); break;
    case 7: rows_times_symmetric<L, NR, 7>(prod, left, sym, i0, j0, n, ld_prod, ld_left, ld_sym); break;
    default: rows_times_symmetric<L, NR, 8>(prod, left, sym, i0, j0, n, ld_prod, ld_left, ld_sym); break;
  }
}

// Rows i0 .. i0+NR-1, all columns: as many full registers side by side as
// keep about eight sums in flight, then (256 bits) one register of 128, then
// one element at a time.
template <int L, int NR>
void rows_times_symmetric_all(float* prod, const float* left, const float* sym, int i0, int n, int ld_prod,
                              int ld_left, int ld_sym) {
  constexpr int NV = NR >= 4 ? 2 : NR == 3 ? 3 : NR == 2 ? 4 : 8;
  int j = 1;
  const int vectors = n / L;
  for (int done = 0; done < vectors;) {
    const int nv = vectors - done < NV ? vectors - done : NV;
    rows_times_symmetric_nv<L, NR>(nv, prod, left, sym, i0, j, n, ld_prod, ld_left, ld_sym);
    done += nv;
    j += nv * L;
  }
  if constexpr (L == 8) {
    if (j + 3 <= n) {
      rows_times_symmetric<4, NR, 1>(prod, left, sym, i0, j, n, ld_prod, ld_left, ld_sym);
      j += 4;
    }
  }
  for (; j <= n; ++j) {
    for (int r = 0; r < NR; ++r) {
      float s = 0.0f;
      for (int k = 1; k <= n; ++k) s = s + el(left, ld_left, i0 + r, k) * el(sym, ld_sym, j, k);
      el(prod, ld_prod, i0 + r, j) = s;
    }
  }
}

template <int L>
void times_symmetric(float* prod, const float* left, const float* sym, int n_rows, int n, int ld_prod, int ld_left,
                     int ld_sym) {
  int i = 1;
  for (; i + 3 <= n_rows; i += 4) rows_times_symmetric_all<L, 4>(prod, left, sym, i, n, ld_prod, ld_left, ld_sym);
  switch (n_rows - i + 1) {
    case 3: rows_times_symmetric_all<L, 3>(prod, left, sym, i, n, ld_prod, ld_left, ld_sym); break;
    case 2: rows_times_symmetric_all<L, 2>(prod, left, sym, i, n, ld_prod, ld_left, ld_sym); break;
    case 1: rows_times_symmetric_all<L, 1>(prod, left, sym, i, n, ld_prod, ld_left, ld_sym); break;
    default: break;
  }
}

}  // namespace
}  // namespace kelvor::detail
