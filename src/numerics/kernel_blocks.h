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
// The first `count` lanes of v (0 < count <= lanes), the others left as
// they are in `out`. Constant sizes keep each case a few plain stores.
template <class V>
KERNEL_ALWAYS_INLINE void vstore_first(float* out, V v, int count) {
  switch (count) {
    case 1: std::memcpy(out, &v, 4); break;
    case 2: std::memcpy(out, &v, 8); break;
    case 3: std::memcpy(out, &v, 12); break;
    default:
      if constexpr (sizeof(V) == 32) {
        switch (count) {
          case 4: std::memcpy(out, &v, 16); break;
          case 5: std::memcpy(out, &v, 20); break;
          case 6: std::memcpy(out, &v, 24); break;
          case 7: std::memcpy(out, &v, 28); break;
          default: vstore(out, v); break;
        }
      } else {
        vstore(out, v);
      }
      break;
  }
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

// Lanes [lo, hi) of a register set, the others clear (0 <= lo <= hi <= L).
constexpr int kFirstBits[16] = {-1, -1, -1, -1, -1, -1, -1, -1, 0, 0, 0, 0, 0, 0, 0, 0};
template <int L>
KERNEL_ALWAYS_INLINE typename Lanes<L>::M lanes_between(int lo, int hi) {
  typename Lanes<L>::M below_hi, below_lo;
  std::memcpy(&below_hi, kFirstBits + 8 - hi, sizeof below_hi);
  std::memcpy(&below_lo, kFirstBits + 8 - lo, sizeof below_lo);
  return below_hi & ~below_lo;
}
// v on lanes [lo, hi), old elsewhere: the bits of each lane are one or the other.
template <int L>
KERNEL_ALWAYS_INLINE typename Lanes<L>::V blend(typename Lanes<L>::V v, typename Lanes<L>::V old, int lo, int hi) {
  typedef typename Lanes<L>::M M;
  typedef typename Lanes<L>::V V;
  const M m = lanes_between<L>(lo, hi);
  return (V)(((M)v & m) | ((M)old & ~m));
}
// The first `count` floats at p (count > 0), the other lanes +0: never reads past them.
template <int L>
KERNEL_ALWAYS_INLINE typename Lanes<L>::V load_first(const float* p, int count) {
  typedef typename Lanes<L>::V V;
  if (count >= L) return vload<V>(p);
  float lanes[L] = {};
  for (int c = 0; c < count; ++c) lanes[c] = p[c];
  return vload<V>(lanes);
}

// Columns k .. k+C-1 of the factor (C <= L, each with a row below its
// diagonal), rows i0 = k+1 + r0*L onwards in R registers, up to n:
//   t = xlam(i,col) - b(i,1) b(col,1) - ... - b(i,col-1) b(col,col-1),
//   b(i,col) = t / b(col,col),  bn(i) = bn(i) - b(i,col)^2,  for i > col.
// Terms m < k are common to the C columns: one load of b(i,m) feeds C sums.
// Then column by column: the terms m = k .. col-1 (the block's own columns,
// just formed), the quotient, the remainders. Rows at or above a column's
// diagonal and rows past n are computed and never stored. The group that
// holds rows k+1 .. k+C-1 (FIRST) settles the block's diagonals from its
// registers; the others read them back.
template <int L, int C, int R, bool FIRST>
KERNEL_ALWAYS_INLINE void factor_block(int k, int r0, int n, int ndim, const float* xlam, float* bf, float* bn) {
  typedef typename Lanes<L>::V V;
  const int i0 = k + 1 + r0 * L;
  const int live = n - i0 + 1;  // rows of the group up to n: (R-1)*L < live <= R*L
  V t[C][R];
#pragma GCC unroll 8
  for (int c = 0; c < C; ++c) {
    const float* const x = xlam + (i0 - 1) + (k + c - 1) * ndim;
#pragma GCC unroll 16
    for (int r = 0; r < R; ++r) t[c][r] = load_first<L>(x + r * L, live - r * L);
  }
  for (int m = 1; m <= k - 1; ++m) {
    const float* const bm = bf + (i0 - 1) + (m - 1) * LDF;
    V v[R];
#pragma GCC unroll 16
    for (int r = 0; r < R; ++r) v[r] = vload<V>(bm + r * L);
#pragma GCC unroll 8
    for (int c = 0; c < C; ++c) {
      const V bcm = vsplat<V>(bf[(k + c - 1) + (m - 1) * LDF]);
#pragma GCC unroll 16
      for (int r = 0; r < R; ++r) t[c][r] = t[c][r] - v[r] * bcm;
    }
  }
  V rem[R];
#pragma GCC unroll 16
  for (int r = 0; r < R; ++r) rem[r] = vload<V>(bn + i0 + r * L);
  V q[C][R];
#pragma GCC unroll 8
  for (int c = 0; c < C; ++c) {
    const int col = k + c;
    float bcc;
    if (c == 0) {
      bcc = el(bf, LDF, k, k);
    } else if constexpr (FIRST) {
      const float rc = rem[0][c - 1];  // row col is lane c-1 of the first register
      bcc = rc >= 0.0f ? root32(rc) : 0.0f;
      el(bf, LDF, col, col) = bcc;
    } else {
      bcc = el(bf, LDF, col, col);
    }
#pragma GCC unroll 8
    for (int d = 0; d < c; ++d) {
      const V bcm = vsplat<V>(FIRST ? q[d][0][c - 1] : el(bf, LDF, col, k + d));
#pragma GCC unroll 16
      for (int r = 0; r < R; ++r) t[c][r] = t[c][r] - q[d][r] * bcm;
    }
    const V d = vsplat<V>(bcc);
    float* const out = bf + (i0 - 1) + (col - 1) * LDF;
#pragma GCC unroll 16
    for (int r = 0; r < R; ++r) {
      q[c][r] = t[c][r] / d;
      const V updated = rem[r] - q[c][r] * q[c][r];
      const int lo = FIRST && r == 0 ? c : 0;  // rows k+1 .. col of the first register are not below col
      const int hi = live - r * L < L ? live - r * L : L;
      if (lo == 0 && hi == L) {
        rem[r] = updated;
        vstore(out + r * L, q[c][r]);
      } else {
        rem[r] = blend<L>(updated, rem[r], lo, hi);
        vstore(out + r * L, blend<L>(q[c][r], vload<V>(out + r * L), lo, hi));
      }
    }
  }
#pragma GCC unroll 16
  for (int r = 0; r < R; ++r) {
    const int hi = live - r * L < L ? live - r * L : L;
    if (hi == L)
      vstore(bn + i0 + r * L, rem[r]);
    else
      vstore(bn + i0 + r * L, blend<L>(rem[r], vload<V>(bn + i0 + r * L), 0, hi));
  }
}

template <int L, int C, bool FIRST>
void factor_block_any(int regs, int k, int r0, int n, int ndim, const float* xlam, float* bf, float* bn) {
  switch (regs) {
    case 1: factor_block<L, C, 1, FIRST>(k, r0, n, ndim, xlam, bf, bn); break;
    case 2: factor_block<L, C, 2, FIRST>(k, r0, n, ndim, xlam, bf, bn); break;
    case 3: factor_block<L, C, 3, FIRST>(k, r0, n, ndim, xlam, bf, bn); break;
    default:
      if constexpr (C <= 2) factor_block<L, C, 4, FIRST>(k, r0, n, ndim, xlam, bf, bn);
      break;
  }
}

// Columns k .. k+C-1, rows k+1 .. n in groups of at most four registers
// (three for four columns: twelve sums in flight), the group holding the
// block's diagonals first.
template <int L, int C>
void factor_columns_block(int k, int n, int ndim, const float* xlam, float* bf, float* bn) {
  const int regs = (n - k + L - 1) / L;
  constexpr int per = C >= 4 ? 3 : 4;
  const int groups = (regs + per - 1) / per;
  int done = 0;
  for (int g = 0; g < groups; ++g) {
    const int size = (regs - done + (groups - g) - 1) / (groups - g);
    if (g == 0)
      factor_block_any<L, C, true>(size, k, 0, n, ndim, xlam, bf, bn);
    else
      factor_block_any<L, C, false>(size, k, done, n, ndim, xlam, bf, bn);
    done += size;
  }
}

// ------------------------------------------------------- inverse of the factor

// Rows i0 .. i0+C-1 of binv, lanes j = j0 .. j0 + R*L - 1, with binv(k, j)
// at bt(j, k): s(j) = 0 + b(i,j) binv(j,j) + ... + b(i,i-1) binv(i-1,j),
// binv(i,j) = -(s(j) binv(i,i)). The sum for lane j starts at k = j: while k
// passes through a register's own lanes its terms are masked to +0 on the
// lanes not yet started, and adding +0 to a sum that is still +0 leaves it
// +0, whatever the product was. Terms k < i0 are common to the C rows (one
// load of a column of bt feeds C sums); row i0+c then adds its terms k = i0
// .. i0+c-1, from the rows of the block just stored.
template <int L, int C, int R, int S>
KERNEL_ALWAYS_INLINE void triangle_segments(typename Lanes<L>::V (&s)[C][R], const float* bf, const float* bt,
                                            int i0, int j0, int last) {
  if constexpr (S < R) {
    typedef typename Lanes<L>::V V;
    typedef typename Lanes<L>::M M;
    const int k0 = j0 + S * L;
    const int k1 = k0 + L - 1 < last ? k0 + L - 1 : last;
    for (int k = k0; k <= k1; ++k) {
      const float* const col = bt + (j0 - 1) + (k - 1) * LDF;
      const M keep = leading_lanes<L>(k - k0);
      V v[S + 1];
#pragma GCC unroll 16
      for (int r = 0; r <= S; ++r) v[r] = vload<V>(col + r * L);
#pragma GCC unroll 8
      for (int c = 0; c < C; ++c) {
        const V bik = vsplat<V>(bf[(i0 + c - 1) + (k - 1) * LDF]);
#pragma GCC unroll 16
        for (int r = 0; r < S; ++r) s[c][r] = s[c][r] + bik * v[r];
        const V p = bik * v[S];
        s[c][S] = s[c][S] + (V)((M)p & keep);
      }
    }
    if (k1 == last) return;
    triangle_segments<L, C, R, S + 1>(s, bf, bt, i0, j0, last);
  }
}

template <int L, int C, int R>
KERNEL_ALWAYS_INLINE void triangle_block(int i0, int j0, const float* bf, float* bt, const float* dii) {
  typedef typename Lanes<L>::V V;
  typedef typename Lanes<L>::M M;
  V s[C][R];
#pragma GCC unroll 8
  for (int c = 0; c < C; ++c)
#pragma GCC unroll 16
    for (int r = 0; r < R; ++r) s[c][r] = vsplat<V>(0.0f);
  if (j0 <= i0 - 1) triangle_segments<L, C, R, 0>(s, bf, bt, i0, j0, i0 - 1);
  for (int k = j0 + R * L; k <= i0 - 1; ++k) {
    const float* const col = bt + (j0 - 1) + (k - 1) * LDF;
    V v[R];
#pragma GCC unroll 16
    for (int r = 0; r < R; ++r) v[r] = vload<V>(col + r * L);
#pragma GCC unroll 8
    for (int c = 0; c < C; ++c) {
      const V bik = vsplat<V>(bf[(i0 + c - 1) + (k - 1) * LDF]);
#pragma GCC unroll 16
      for (int r = 0; r < R; ++r) s[c][r] = s[c][r] + bik * v[r];
    }
  }
#pragma GCC unroll 8
  for (int c = 0; c < C; ++c) {
    const int i = i0 + c;
#pragma GCC unroll 8
    for (int d = 0; d < c; ++d) {  // term k = i0 + d: lanes j <= k have begun
      const int k = i0 + d;
      const float* const col = bt + (j0 - 1) + (k - 1) * LDF;
      const V bik = vsplat<V>(bf[(i - 1) + (k - 1) * LDF]);
#pragma GCC unroll 16
      for (int r = 0; r < R; ++r) {
        const int first = j0 + r * L;
        if (first + L - 1 <= k)
          s[c][r] = s[c][r] + bik * vload<V>(col + r * L);
        else if (first <= k)
          s[c][r] = s[c][r] + (V)((M)(bik * vload<V>(col + r * L)) & leading_lanes<L>(k - first));
      }
    }
    // Row i into column i of bt: lanes below i live, lane i its diagonal
    // (so that the next rows' loads of it meet one whole store), lanes past
    // it below the diagonal, where nothing reads a live value, but never
    // past row 50, which is the next column's top.
    float* const out = bt + (j0 - 1) + (i - 1) * LDF;
    const V d = vsplat<V>(dii[c]);
#pragma GCC unroll 16
    for (int r = 0; r < R; ++r) {
      const int first = j0 + r * L;
      if (first > i) break;
      V v = -(s[c][r] * d);
      if (first + L - 1 >= i) v = blend<L>(d, v, i - first, i - first + 1);
      if (first + L - 1 <= LDF)
        vstore(out + r * L, v);
      else
        vstore_first(out + r * L, v, i - first + 1);
    }
  }
}

template <int L, int C>
void triangle_block_any(int regs, int i0, int j0, const float* bf, float* bt, const float* dii) {
  switch (regs) {
    case 1: triangle_block<L, C, 1>(i0, j0, bf, bt, dii); break;
    case 2: triangle_block<L, C, 2>(i0, j0, bf, bt, dii); break;
    case 3: triangle_block<L, C, 3>(i0, j0, bf, bt, dii); break;
    default:
      if constexpr (C <= 2) triangle_block<L, C, 4>(i0, j0, bf, bt, dii);
      break;
  }
}

// Rows i0 .. i0+C-1 of binv: their diagonals, then lanes 1 .. i0+C-1 (the
// last row's live lanes and its diagonal) in groups of registers.
template <int L, int C>
KERNEL_ALWAYS_INLINE void triangle_rows(int i0, const float* bf, float* bt) {
  float dii[C];
#pragma GCC unroll 8
  for (int c = 0; c < C; ++c) {
    dii[c] = 1.0f / el(bf, LDF, i0 + c, i0 + c);
    el(bt, LDF, i0 + c, i0 + c) = dii[c];
  }
  const int regs = (i0 + C - 1 + L - 1) / L;
  constexpr int per = C >= 4 ? 2 : 4;
  const int groups = (regs + per - 1) / per;
  int done = 0;
  for (int g = 0; g < groups; ++g) {
    const int size = (regs - done + (groups - g) - 1) / (groups - g);
    triangle_block_any<L, C>(size, i0, 1 + done * L, bf, bt, dii);
    done += size;
  }
}

// a_inv(i, j) for the C columns i = i0 .. i0+C-1 and lanes j = j0 .. j0 +
// R*L - 1 (those beyond i dropped): 0 + binv(i,i) binv(i,j) + ... + binv(n,i)
// binv(n,j). Neighbouring columns share every term from k = i0+C-1 on, so
// one load of binv(k, j0..) feeds C sums and C*R sums are in flight (a
// column alone near the left edge has too few lanes to cover the adder's
// latency); column i's terms before that are added first, in order.
template <int L, int C, int R>
KERNEL_ALWAYS_INLINE void product_block(int i0, int j0, int n, const float* bt, float* a_inv, int ndim) {
  typedef typename Lanes<L>::V V;
  V s[C][R];
#pragma GCC unroll 16
  for (int c = 0; c < C; ++c)
#pragma GCC unroll 16
    for (int r = 0; r < R; ++r) s[c][r] = vsplat<V>(0.0f);
#pragma GCC unroll 8
  for (int d = 0; d + 1 < C; ++d) {  // k = i0 + d: columns i0 .. i0+d have begun
    const float* const col = bt + (j0 - 1) + (i0 + d - 1) * LDF;
#pragma GCC unroll 8
    for (int c = 0; c <= d; ++c) {
      const V bki = vsplat<V>(col[(i0 + c) - j0]);
#pragma GCC unroll 16
      for (int r = 0; r < R; ++r) s[c][r] = s[c][r] + vload<V>(col + r * L) * bki;
    }
  }
  for (int k = i0 + C - 1; k <= n; ++k) {
    const float* const col = bt + (j0 - 1) + (k - 1) * LDF;
    V v[R];
#pragma GCC unroll 16
    for (int r = 0; r < R; ++r) v[r] = vload<V>(col + r * L);
#pragma GCC unroll 8
    for (int c = 0; c < C; ++c) {
      const V bki = vsplat<V>(col[(i0 + c) - j0]);
#pragma GCC unroll 16
      for (int r = 0; r < R; ++r) s[c][r] = s[c][r] + v[r] * bki;
    }
  }
#pragma GCC unroll 8
  for (int c = 0; c < C; ++c) {
    float* const out = a_inv + (j0 - 1) + (i0 + c - 1) * ndim;
    const int live = i0 + c - j0 + 1;
#pragma GCC unroll 16
    for (int r = 0; r < R; ++r) {
      if ((r + 1) * L <= live)
        vstore(out + r * L, s[c][r]);
      else if (r * L < live)
        vstore_first(out + r * L, s[c][r], live - r * L);
    }
  }
}

template <int L, int C>
void product_block_any(int regs, int i0, int j0, int n, const float* bt, float* a_inv, int ndim) {
  // Groups hold at most 8 / C registers: no other widths are made.
  switch (regs) {
    case 1: product_block<L, C, 1>(i0, j0, n, bt, a_inv, ndim); break;
    case 2: product_block<L, C, 2>(i0, j0, n, bt, a_inv, ndim); break;
    default:
      if constexpr (C <= 2) {
        switch (regs) {
          case 3: product_block<L, C, 3>(i0, j0, n, bt, a_inv, ndim); break;
          case 4: product_block<L, C, 4>(i0, j0, n, bt, a_inv, ndim); break;
          default:
            if constexpr (C == 1) {
              switch (regs) {
                case 5: product_block<L, C, 5>(i0, j0, n, bt, a_inv, ndim); break;
                case 6: product_block<L, C, 6>(i0, j0, n, bt, a_inv, ndim); break;
                case 7: product_block<L, C, 7>(i0, j0, n, bt, a_inv, ndim); break;
                default: product_block<L, C, 8>(i0, j0, n, bt, a_inv, ndim); break;
              }
            }
            break;
        }
      }
      break;
  }
}

// Columns i0 .. i0+C-1 of a_inv in groups of registers of at most 8 / C,
// then each column's upper part copied to its row.
template <int L, int C>
KERNEL_ALWAYS_INLINE void product_columns(int i0, int n, const float* bt, float* a_inv, int ndim) {
  const int regs = (i0 + C - 1 + L - 1) / L;
  constexpr int per = 8 / C;
  const int groups = (regs + per - 1) / per;
  int done = 0;
  for (int g = 0; g < groups; ++g) {
    const int size = (regs - done + (groups - g) - 1) / (groups - g);
    product_block_any<L, C>(size, i0, 1 + done * L, n, bt, a_inv, ndim);
    done += size;
  }
}

// Four lanes of the pair (a, b), lanes 0..3 of a and 4..7 of b: the same
// copies whichever compiler builds the kernels (clang for the fuzz targets).
#if defined(__clang__)
#define KERNEL_SHUFFLE4(a, b, i0, i1, i2, i3) __builtin_shufflevector(a, b, i0, i1, i2, i3)
#else
#define KERNEL_SHUFFLE4(a, b, i0, i1, i2, i3) \
  __builtin_shuffle(a, b, (int __attribute__((vector_size(16)))){i0, i1, i2, i3})
#endif

// The lower triangle of a_inv from its upper one: 4 x 4 tiles wholly above
// the diagonal go through registers (a transpose is only copies), the rest
// element by element.
KERNEL_ALWAYS_INLINE void mirror_upper(int n, int ndim, float* a) {
  typedef float V4 __attribute__((vector_size(16)));
  const int tiles = n / 4;
  for (int tc = 1; tc < tiles; ++tc) {      // tile column: columns 4tc+1 .. 4tc+4
    for (int tr = 0; tr < tc; ++tr) {       // tile row: rows 4tr+1 .. 4tr+4
      const float* const src = a + 4 * tr + 4 * tc * ndim;
      const V4 c0 = vload<V4>(src), c1 = vload<V4>(src + ndim), c2 = vload<V4>(src + 2 * ndim),
               c3 = vload<V4>(src + 3 * ndim);
      const V4 t0 = KERNEL_SHUFFLE4(c0, c1, 0, 4, 1, 5), t1 = KERNEL_SHUFFLE4(c0, c1, 2, 6, 3, 7);
      const V4 t2 = KERNEL_SHUFFLE4(c2, c3, 0, 4, 1, 5), t3 = KERNEL_SHUFFLE4(c2, c3, 2, 6, 3, 7);
      float* const dst = a + 4 * tc + 4 * tr * ndim;
      vstore(dst, KERNEL_SHUFFLE4(t0, t2, 0, 1, 4, 5));
      vstore(dst + ndim, KERNEL_SHUFFLE4(t0, t2, 2, 3, 6, 7));
      vstore(dst + 2 * ndim, KERNEL_SHUFFLE4(t1, t3, 0, 1, 4, 5));
      vstore(dst + 3 * ndim, KERNEL_SHUFFLE4(t1, t3, 2, 3, 6, 7));
    }
  }
  for (int c = 2; c <= n; ++c) {
    const float* const col = a + (c - 1) * ndim;
    const int r0 = c <= 4 * tiles ? 4 * ((c - 1) / 4) + 1 : 1;  // rows above: done by the tiles
    for (int r = r0; r < c; ++r) el(a, ndim, c, r) = col[r - 1];
  }
}
#undef KERNEL_SHUFFLE4

// a_inv := binv' binv, column by column in blocks: four columns at a time
// while a column fills at most two registers, two while it fills four, then
// one (whose registers alone keep enough sums in flight).
template <int L>
__attribute__((noinline)) void product_of_inverses(int n, int ndim, float* a_inv, const float* bt) {
  int i = 1;
  for (; i + 3 <= n && i + 3 <= 2 * L; i += 4) product_columns<L, 4>(i, n, bt, a_inv, ndim);
  for (; i + 1 <= n && i + 1 <= 4 * L; i += 2) product_columns<L, 2>(i, n, bt, a_inv, ndim);
  for (; i <= n; ++i) product_columns<L, 1>(i, n, bt, a_inv, ndim);
  mirror_upper(n, ndim, a_inv);
}

// ------------------------------------------------ factor, then its inverse

// bn[i] = xlam(i,i) - b(i,1)^2 after column 1, then columns 2 .. n in
// blocks of four (one load of b(i,m) for four sums), two or one where fewer
// columns have rows below their diagonal. b(k,k) = sqrt(bn[k]), or 0 when
// bn[k] < 0, as column k begins.
template <int L>
void factor_columns(int n, int ndim, const float* xlam, float* bf, float* bn) {
  for (int i = 3; i <= n; ++i) {
    el(bf, LDF, i, 1) = el(xlam, ndim, i, 1) / el(bf, LDF, 1, 1);
    bn[i] = el(xlam, ndim, i, i) - el(bf, LDF, i, 1) * el(bf, LDF, i, 1);
  }
  int k = 2;
  for (;;) {
    if (k >= 3) el(bf, LDF, k, k) = bn[k] >= 0.0f ? root32(bn[k]) : 0.0f;
    const int rows = n - k;
    if (rows <= 0) break;
    constexpr int wide = L < 4 ? L : 4;
    if (rows >= wide) {
      factor_columns_block<L, wide>(k, n, ndim, xlam, bf, bn);
      k += wide;
    } else if (rows >= 2) {
      factor_columns_block<L, 2>(k, n, ndim, xlam, bf, bn);
      k += 2;
    } else {
      factor_columns_block<L, 1>(k, n, ndim, xlam, bf, bn);
      k += 1;
    }
  }
}

// binv's rows four at a time, the last one or two alone or in a pair, then
// a_inv = binv' binv. Lanes past a row's last live one read below the
// diagonal of the transposed inverse, up to row 50 + L - 1 of column n: the
// work array carries a pad of 8 floats for it. What they compute is never
// stored as a live value.
template <int L>
void inverse_from_factor(int n, int ndim, float* a_inv, const float* bf, float* bt) {
  el(bt, LDF, 1, 1) = 1.0f / el(bf, LDF, 1, 1);
  el(bt, LDF, 2, 2) = 1.0f / el(bf, LDF, 2, 2);
  el(bt, LDF, 1, 2) = -(el(bf, LDF, 2, 1) * el(bt, LDF, 1, 1) * el(bt, LDF, 2, 2));
  int i = 3;
  for (; i + 3 <= n; i += 4) triangle_rows<L, 4>(i, bf, bt);
  for (; i + 1 <= n; i += 2) triangle_rows<L, 2>(i, bf, bt);
  if (i <= n) triangle_rows<L, 1>(i, bf, bt);
  product_of_inverses<L>(n, ndim, a_inv, bt);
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
