// Inverses of several symmetric matrices of one order at once, one matrix per
// vector lane of L floats, included by one source file per register width
// (internal linkage, as numerics/kernel_blocks.h and for the same reason).
//
// Each lane runs exactly the scalar sequence of the plain factor and inverse
// (numerics/kernels_reference): the same operations on the same operands in
// the same order, one vector operation standing for L scalar ones. So every
// lane's bits are those of the plain loops by construction, no lane idles
// while a sum is short, and no value is broadcast. What is left to arrange is
// only which independent sums run side by side: registers of up to
// LANE_SUMS of them hide the adder's latency.
//
// Work storage: element (i, j) of lane l at ((j-1)*LDF + (i-1))*L + l, aligned
// to the register. Only the lower triangle is used: the factor overwrites
// the gathered matrix, the inverse of the factor overwrites the factor row
// by row, and the result overwrites that, all in one array, which the
// scatter reads for both triangles of each lane's inverse.
#pragma once

#include <cstring>

#include "kelvor/constants.h"  // constants only: nothing here may bring inline code

#ifndef KERNEL_ALWAYS_INLINE
#define KERNEL_ALWAYS_INLINE inline __attribute__((always_inline))
#endif
// A lambda's call operator is an ordinary function to the inliner.
#define KERNEL_ALWAYS_INLINE_LAMBDA __attribute__((always_inline))

namespace kelvor::detail {
namespace {

constexpr int LANE_LD = kelvor::MAX_STATIONS;  // leading dimension of the work storage (FACTOR_LD)
#ifndef KELVOR_LANE_SUMS
#define KELVOR_LANE_SUMS 12
#endif
constexpr int LANE_SUMS = KELVOR_LANE_SUMS;    // independent sums in flight
constexpr float LANE_DET_GUARD = 5.0e19f;      // invert's guard on the product of the factor's diagonal

// count sums (0 .. LANE_LD) split into the fewest groups of at most MAXG,
// as even as they come: `extra` groups of base + 1, then base.
struct LaneSplit {
  unsigned char groups[LANE_LD + 1], base[LANE_LD + 1], extra[LANE_LD + 1];
};
template <int MAXG>
constexpr LaneSplit lane_split_table() {
  LaneSplit t{};
  for (int c = 1; c <= LANE_LD; ++c) {
    const int g = (c + MAXG - 1) / MAXG;
    t.groups[c] = static_cast<unsigned char>(g);
    t.base[c] = static_cast<unsigned char>(c / g);
    t.extra[c] = static_cast<unsigned char>(c % g);
  }
  return t;
}
template <int MAXG>
constexpr LaneSplit kLaneSplit = lane_split_table<MAXG>();

// run(first, size) over the groups of count sums from first = 1.
template <int MAXG, class F>
KERNEL_ALWAYS_INLINE void in_even_groups(int count, F&& run) {
  const LaneSplit& t = kLaneSplit<MAXG>;
  const int groups = t.groups[count], base = t.base[count], extra = t.extra[count];
  int first = 1;
  for (int g = 0; g < groups; ++g) {
    const int size = base + (g < extra ? 1 : 0);
    run(first, size);
    first += size;
  }
}

template <int L>
struct LaneTypes;
template <>
struct LaneTypes<4> {
  typedef float V __attribute__((vector_size(16), __may_alias__));
  typedef int M __attribute__((vector_size(16), __may_alias__));
};
template <>
struct LaneTypes<8> {
  typedef float V __attribute__((vector_size(32), __may_alias__));
  typedef int M __attribute__((vector_size(32), __may_alias__));
};

typedef float Quad __attribute__((vector_size(16), __may_alias__));
typedef float QuadU __attribute__((vector_size(16), __may_alias__, aligned(4)));

#if defined(__clang__)
#define LANE_SHUFFLE4(a, b, i0, i1, i2, i3) __builtin_shufflevector(a, b, i0, i1, i2, i3)
#else
#define LANE_SHUFFLE4(a, b, i0, i1, i2, i3) \
  __builtin_shuffle(a, b, (int __attribute__((vector_size(16)))){i0, i1, i2, i3})
#endif

// r[q] lane p := c[p] lane q: a 4 x 4 transpose, only copies.
KERNEL_ALWAYS_INLINE void transpose4(const Quad (&c)[4], Quad (&r)[4]) {
  const Quad t0 = LANE_SHUFFLE4(c[0], c[1], 0, 4, 1, 5), t1 = LANE_SHUFFLE4(c[0], c[1], 2, 6, 3, 7);
  const Quad t2 = LANE_SHUFFLE4(c[2], c[3], 0, 4, 1, 5), t3 = LANE_SHUFFLE4(c[2], c[3], 2, 6, 3, 7);
  r[0] = LANE_SHUFFLE4(t0, t2, 0, 1, 4, 5);
  r[1] = LANE_SHUFFLE4(t0, t2, 2, 3, 6, 7);
  r[2] = LANE_SHUFFLE4(t1, t3, 0, 1, 4, 5);
  r[3] = LANE_SHUFFLE4(t1, t3, 2, 3, 6, 7);
}
#undef LANE_SHUFFLE4

template <int L>
struct LaneInverse {
  typedef typename LaneTypes<L>::V V;
  typedef typename LaneTypes<L>::M M;

  V* w_;   // the work storage, as registers
  V* bn_;  // bn[i]: row i's remainder, final once column i begins
  int n_;

  // Each member function reads the members into locals first: a store
  // through the storage's type may alias anything in memory, this included.
#define LANE_LOCALS            \
  V* const w = w_;             \
  V* const bn = bn_;           \
  const int n = n_;            \
  (void)w, (void)bn, (void)n
  static KERNEL_ALWAYS_INLINE V& at_(V* w, int i, int j) { return w[(j - 1) * LANE_LD + (i - 1)]; }
#define at(i, j) at_(w, i, j)

  static KERNEL_ALWAYS_INLINE V splat(float x) {
    V v;
    for (int l = 0; l < L; ++l) v[l] = x;
    return v;
  }

  // Per lane float(sqrt(double(x))), the plain loops' root: widened, the
  // packed square root of doubles (no library call, no errno), narrowed.
  // Halves are taken by shuffles so that nothing goes through memory.
  static KERNEL_ALWAYS_INLINE V root(V x) {
#if defined(__AVX__)
    typedef float F4 __attribute__((vector_size(16)));
    typedef double D4 __attribute__((vector_size(32)));
    auto root4 = [](F4 q) {
      return __builtin_convertvector(__builtin_ia32_sqrtpd256(__builtin_convertvector(q, D4)), F4);
    };
    if constexpr (L == 4) {
      return (V)root4((F4)x);
    } else {
      const F4 lo = root4(__builtin_shufflevector(x, x, 0, 1, 2, 3));
      const F4 hi = root4(__builtin_shufflevector(x, x, 4, 5, 6, 7));
      return __builtin_shufflevector(lo, hi, 0, 1, 2, 3, 4, 5, 6, 7);
    }
#else
    static_assert(L == 4, "128-bit registers hold four lanes");
    typedef float F2 __attribute__((vector_size(8)));
    typedef double D2 __attribute__((vector_size(16)));
    auto root2 = [](F2 q) {
      return __builtin_convertvector(__builtin_ia32_sqrtpd(__builtin_convertvector(q, D2)), F2);
    };
    const F2 lo = root2(__builtin_shufflevector(x, x, 0, 1));
    const F2 hi = root2(__builtin_shufflevector(x, x, 2, 3));
    return __builtin_shufflevector(lo, hi, 0, 1, 2, 3);
#endif
  }

  // bn >= 0 ? root(bn) : 0, lane by lane (a NaN gives 0).
  static KERNEL_ALWAYS_INLINE V root_or_zero(V x) {
    const M keep = x >= splat(0.0f);
    return (V)((M)root(x) & keep);
  }

  // ------------------------------------------------------------------ factor

  // Rows i0 .. i0+R-1 of column k (k >= 2, rows below k):
  //   t = x(i,k) - b(i,1) b(k,1) - ... - b(i,k-1) b(k,k-1),
  //   b(i,k) = t / b(k,k),  bn(i) = bn(i) - b(i,k)^2.
  template <int R>
  KERNEL_ALWAYS_INLINE void factor_rows(int k, int i0) const {
    LANE_LOCALS;
    V t[R];
#pragma GCC unroll 16
    for (int r = 0; r < R; ++r) t[r] = at(i0 + r, k);
    const V* bk = &at(k, 1);
    const V* bi = &at(i0, 1);
#pragma GCC unroll 2
    for (int m = 1; m <= k - 1; ++m) {
      const V bkm = *bk;
#pragma GCC unroll 16
      for (int r = 0; r < R; ++r) t[r] = t[r] - bi[r] * bkm;
      bk += LANE_LD;
      bi += LANE_LD;
    }
    const V bkk = at(k, k);
    V* const out = &at(i0, k);
    V* const rem = bn + i0;
#pragma GCC unroll 16
    for (int r = 0; r < R; ++r) {
      const V q = t[r] / bkk;
      out[r] = q;
      rem[r] = rem[r] - q * q;
    }
  }

  template <int R = 1>
  KERNEL_ALWAYS_INLINE void factor_rows_any(int rows, int k, int i0) const {
    if constexpr (R < LANE_SUMS) {
      if (rows != R) return factor_rows_any<R + 1>(rows, k, i0);
    }
    factor_rows<R>(k, i0);
  }

  __attribute__((noinline)) void factor() const {
    LANE_LOCALS;
    at(1, 1) = root(at(1, 1));
    at(2, 1) = at(2, 1) / at(1, 1);
    at(2, 2) = root(at(2, 2) - at(2, 1) * at(2, 1));
    for (int i = 3; i <= n; ++i) {
      at(i, 1) = at(i, 1) / at(1, 1);
      bn[i] = at(i, i) - at(i, 1) * at(i, 1);
    }
    for (int k = 2; k <= n; ++k) {
      if (k >= 3) at(k, k) = root_or_zero(bn[k]);
      // Rows k+1 .. n in groups of at most LANE_SUMS, as even as they come.
      in_even_groups<LANE_SUMS>(n - k, [&](int first, int size) KERNEL_ALWAYS_INLINE_LAMBDA {
        factor_rows_any(size, k, k + first);
      });
    }
  }

  // ------------------------------------------------------- the determinant

  // invert's guard, lane by lane: 1 where the running product of the
  // diagonal passed the guard before some multiplication, else 2 where the
  // full product did, else 0 (and det the product squared).
  KERNEL_ALWAYS_INLINE void determinant(V& det, M& early, M& late) const {
    LANE_LOCALS;
    const V guard = splat(LANE_DET_GUARD);
    V p = at(1, 1);
    M e = {};
    for (int k = 2; k <= n; ++k) {
      e = e | (M)(p > guard);
      p = p * at(k, k);
    }
    early = e;
    late = (M)(p > guard);
    det = p * p;
  }

  // ----------------------------------------------- inverse of the factor

  // Sums j0 .. j0+N-1 of row i of binv, over terms k = j0 .. last:
  //   s(j) = 0 + b(i,j) binv(j,j) + ... + b(i,last) binv(last,j),
  // sum j starting at k = j. The first N terms form the starting triangle;
  // when last = j0+N-1 (the row's last group) that is all.
  template <int N>
  KERNEL_ALWAYS_INLINE void triangle_group(int i, int j0, V dii) const {
    LANE_LOCALS;
    V s[N];
    const V zero = splat(0.0f);
#pragma GCC unroll 16
    for (int c = 0; c < N; ++c) s[c] = zero;
    const V* bi = &at(i, j0);  // b(i, k), k = j0 ..
#pragma GCC unroll 16
    for (int d = 0; d < N; ++d) {
      const V bik = bi[d * LANE_LD];
      const V* row = &at(j0 + d, j0);  // binv(k, j0 ..), k = j0 + d
#pragma GCC unroll 16
      for (int c = 0; c <= d; ++c) s[c] = s[c] + bik * row[c * LANE_LD];
    }
#pragma GCC unroll 2
    for (int k = j0 + N; k <= i - 1; ++k) {
      const V bik = at(i, k);
      const V* row = &at(k, j0);
#pragma GCC unroll 16
      for (int c = 0; c < N; ++c) s[c] = s[c] + bik * row[c * LANE_LD];
    }
    // b(i, j0 .. j0+N-1) are read by this group alone: replaced by binv.
    V* const out = &at(i, j0);
#pragma GCC unroll 16
    for (int c = 0; c < N; ++c) out[c * LANE_LD] = -(s[c] * dii);
  }

  template <int N = 1>
  KERNEL_ALWAYS_INLINE void triangle_group_any(int size, int i, int j0, V dii) const {
    if constexpr (N < LANE_SUMS / 2) {
      if (size != N) return triangle_group_any<N + 1>(size, i, j0, dii);
    }
    triangle_group<N>(i, j0, dii);
  }

  // Rows i and i+1 of binv together, sums j0 .. j0+N-1 (< i): one load of
  // binv(k, j) feeds both rows' terms k = j .. i-1; then row i's results,
  // and from them row i+1's last term, k = i.
  template <int N>
  KERNEL_ALWAYS_INLINE void triangle_pair_group(int i, int j0, V d0, V d1) const {
    LANE_LOCALS;
    V s0[N], s1[N];
    const V zero = splat(0.0f);
#pragma GCC unroll 16
    for (int c = 0; c < N; ++c) s0[c] = s1[c] = zero;
    const V* b0 = &at(i, j0);  // b(i, k), k = j0 ..
    const V* b1 = &at(i + 1, j0);
#pragma GCC unroll 16
    for (int d = 0; d < N; ++d) {
      const V x0 = b0[d * LANE_LD], x1 = b1[d * LANE_LD];
      const V* row = &at(j0 + d, j0);  // binv(k, j0 ..), k = j0 + d
#pragma GCC unroll 16
      for (int c = 0; c <= d; ++c) {
        const V y = row[c * LANE_LD];
        s0[c] = s0[c] + x0 * y;
        s1[c] = s1[c] + x1 * y;
      }
    }
#pragma GCC unroll 2
    for (int k = j0 + N; k <= i - 1; ++k) {
      const V x0 = at(i, k), x1 = at(i + 1, k);
      const V* row = &at(k, j0);
#pragma GCC unroll 16
      for (int c = 0; c < N; ++c) {
        const V y = row[c * LANE_LD];
        s0[c] = s0[c] + x0 * y;
        s1[c] = s1[c] + x1 * y;
      }
    }
    const V b_next = at(i + 1, i);
    V* const out = &at(i, j0);
#pragma GCC unroll 16
    for (int c = 0; c < N; ++c) {
      const V r = -(s0[c] * d0);
      out[c * LANE_LD] = r;
      s1[c] = s1[c] + b_next * r;
      out[c * LANE_LD + 1] = -(s1[c] * d1);
    }
  }

  template <int N = 1>
  KERNEL_ALWAYS_INLINE void triangle_pair_any(int size, int i, int j0, V d0, V d1) const {
    if constexpr (N < LANE_SUMS / 2) {
      if (size != N) return triangle_pair_any<N + 1>(size, i, j0, d0, d1);
    }
    triangle_pair_group<N>(i, j0, d0, d1);
  }

  __attribute__((noinline)) void factor_inverse() const {
    LANE_LOCALS;
    const V one = splat(1.0f);
    at(1, 1) = one / at(1, 1);
    at(2, 2) = one / at(2, 2);
    at(2, 1) = -(at(2, 1) * at(1, 1) * at(2, 2));
    int i = 3;
    for (; i + 1 <= n; i += 2) {
      // Rows i and i+1: sums 1 .. i-1 of both in groups from the left, each
      // group's stores replacing only factor entries no later group reads;
      // then row i+1's sum i, whose one term b(i+1, i) every group read.
      const V d0 = one / at(i, i), d1 = one / at(i + 1, i + 1);
      int j0 = 1;
      for (; j0 + LANE_SUMS / 2 <= i - 1; j0 += LANE_SUMS / 2) triangle_pair_group<LANE_SUMS / 2>(i, j0, d0, d1);
      triangle_pair_any(i - j0, i, j0, d0, d1);
      const V last = splat(0.0f) + at(i + 1, i) * d0;
      at(i + 1, i) = -(last * d1);
      at(i, i) = d0;
      at(i + 1, i + 1) = d1;
    }
    for (; i <= n; ++i) {  // the last row, when it pairs with none
      const V dii = one / at(i, i);
      // Sums 1 .. i-1 in groups from the left (the last one smaller): each
      // group's stores replace only factor entries that no later group
      // reads. Groups of the pairs' size: this runs once a call at most,
      // and each group size made is code in the binary.
      int j0 = 1;
      for (; j0 + LANE_SUMS / 2 <= i - 1; j0 += LANE_SUMS / 2) triangle_group<LANE_SUMS / 2>(i, j0, dii);
      triangle_group_any(i - j0, i, j0, dii);
      at(i, i) = dii;
    }
  }

  // ----------------------------------------------------------- binv' binv

  // a_inv(i, j) for j = j0 .. j0+N-1 (<= i): 0 + binv(i,i) binv(i,j) + ...
  // + binv(n,i) binv(n,j), into (i, j); the scatter mirrors it.
  template <int N>
  KERNEL_ALWAYS_INLINE void product_group(int i, int j0) const {
    LANE_LOCALS;
    V s[N];
    const V zero = splat(0.0f);
#pragma GCC unroll 16
    for (int c = 0; c < N; ++c) s[c] = zero;
    const V* ki = &at(i, i);
    const V* kj = &at(i, j0);
#pragma GCC unroll 2
    for (int k = i; k <= n; ++k) {
      const V bki = *ki;
#pragma GCC unroll 16
      for (int c = 0; c < N; ++c) s[c] = s[c] + bki * kj[c * LANE_LD];
      ++ki;
      ++kj;
    }
    V* const out = &at(i, j0);  // one base: no index arithmetic per store
#pragma GCC unroll 16
    for (int c = 0; c < N; ++c) out[c * LANE_LD] = s[c];
  }

  template <int N = 1>
  KERNEL_ALWAYS_INLINE void product_group_any(int size, int i, int j0) const {
    if constexpr (N < LANE_SUMS) {
      if (size != N) return product_group_any<N + 1>(size, i, j0);
    }
    product_group<N>(i, j0);
  }

  __attribute__((noinline)) void product() const {
    LANE_LOCALS;
    for (int i = 1; i <= n; ++i) {
      // Sums 1 .. i in groups as even as they come; the group holding j = i
      // last, since every group reads binv(i, i), which it overwrites.
      in_even_groups<LANE_SUMS>(i, [&](int first, int size) KERNEL_ALWAYS_INLINE_LAMBDA {
        product_group_any(size, i, first);
      });
    }
  }
};
#undef at
#undef LANE_LOCALS

// Four lanes' stretches of four floats at p[q] + off, transposed into the
// element registers at dst, dst + L, dst + 2L, dst + 3L.
template <int L>
KERNEL_ALWAYS_INLINE void gather4(const float* const* p, long off, float* dst) {
  Quad c[4], r[4];
#pragma GCC unroll 4
  for (int q = 0; q < 4; ++q) {
    QuadU u;
    std::memcpy(&u, p[q] + off, sizeof u);
    c[q] = u;
  }
  transpose4(c, r);
#pragma GCC unroll 4
  for (int q = 0; q < 4; ++q) *reinterpret_cast<Quad*>(dst + q * L) = r[q];
}

// Column k rows k .. n of each lane's matrix into the work storage (the
// entries the factor reads), by 4 x 4 transposes of four lanes' rows; the
// last block of a column overlaps the one before (writing the same values
// again) rather than going one by one, where the column has four rows.
template <int L>
KERNEL_ALWAYS_INLINE void gather_lanes(int n, int ndim, const float* const* lanes, float* w) {
  // Stores through the register type may alias anything: the pointers are
  // copied out of memory first.
  const float* a[L];
#pragma GCC unroll 8
  for (int l = 0; l < L; ++l) a[l] = lanes[l];
  for (int k = 1; k <= n; ++k) {
    float* const col = w + static_cast<long>(k - 1) * LANE_LD * L;
    const long top = (k - 1) * static_cast<long>(ndim);
    if (n - k + 1 < 4) {
      for (int i = k; i <= n; ++i)
        for (int l = 0; l < L; ++l) col[(i - 1) * L + l] = a[l][top + (i - 1)];
      continue;
    }
    for (int i = k;; i += 4) {
      if (i + 3 > n) i = n - 3;
#pragma GCC unroll 2
      for (int g = 0; g < L / 4; ++g) gather4<L>(a + 4 * g, top + (i - 1), col + (i - 1) * L + 4 * g);
      if (i + 3 == n) break;
    }
  }
}

// Rows lo .. hi of column j of each lane's inverse from the lower triangle
// of the work storage: element r of the stretch is at src + (r - lo) *
// step (rows of column j below the diagonal, step L; row j left of it,
// step LANE_LD * L). By 4 x 4 transposes, the last block overlapping the one
// before (writing the same values again); one by one below four rows.
template <int L>
KERNEL_ALWAYS_INLINE void scatter_stretch(int lo, int hi, const float* src, long step, float* const* p) {
  if (hi - lo + 1 < 4) {
    for (int r = lo; r <= hi; ++r)
      for (int l = 0; l < L; ++l) p[l][r - 1] = src[(r - lo) * step + l];
    return;
  }
  for (int i = lo;; i += 4) {
    if (i + 3 > hi) i = hi - 3;
    const float* const at_i = src + (i - lo) * step;
#pragma GCC unroll 2
    for (int g = 0; g < L / 4; ++g) {
      Quad c[4], r[4];
#pragma GCC unroll 4
      for (int q = 0; q < 4; ++q) c[q] = *reinterpret_cast<const Quad*>(at_i + q * step + 4 * g);
      transpose4(c, r);
#pragma GCC unroll 4
      for (int q = 0; q < 4; ++q) {
        const QuadU u = r[q];
        std::memcpy(p[4 * g + q] + (i - 1), &u, sizeof u);
      }
    }
    if (i + 3 == hi) break;
  }
}

// Each lane's whole inverse, both triangles, from the lower triangle of the
// work storage: out[l] + (j-1) stride[l] is column j of lane l (stride 0:
// every column into one sink).
template <int L>
KERNEL_ALWAYS_INLINE void scatter_lanes(int n, const long* stride, float* const* out, const float* w) {
  for (int j = 1; j <= n; ++j) {
    float* p[L];
#pragma GCC unroll 8
    for (int l = 0; l < L; ++l) p[l] = out[l] + (j - 1) * stride[l];
    const float* const diagonal = w + (static_cast<long>(j - 1) * LANE_LD + (j - 1)) * L;
    if (j > 1) scatter_stretch<L>(1, j - 1, w + static_cast<long>(j - 1) * L, static_cast<long>(LANE_LD) * L, p);
    scatter_stretch<L>(j, n, diagonal, L, p);
  }
}

// The whole lane inverse: a[l] the lanes' matrices (leading dimension ndim,
// read below the diagonal and on it), a_inv[l] where to write each inverse
// (null: not written), det[l], stopped[l] (invert's stop: 0 none, 1 the
// running product, 2 the determinant), bn[k*L + l] row k's final remainder
// (k = 3 .. n). w holds LANE_LD * (LANE_LD * L + 1) floats and bn (n + 1) * L,
// both aligned to the register.
template <int L>
void invert_lanes_of(int n, int ndim, const float* const* a, float* const* a_inv, float* det, int* stopped,
                     float* w, float* bn) {
  gather_lanes<L>(n, ndim, a, w);
  typedef typename LaneTypes<L>::V V;
  typedef typename LaneTypes<L>::M M;
  const LaneInverse<L> li{reinterpret_cast<V*>(w), reinterpret_cast<V*>(bn), n};
  li.factor();
  V d;
  M early, late;
  li.determinant(d, early, late);
  // Lanes whose inverse is not wanted write every column into one spare
  // column past the storage, so that the stores need no test.
  float* out[L];
  long stride[L];
  float* const sink = w + static_cast<long>(LANE_LD) * LANE_LD * L;
  for (int l = 0; l < L; ++l) {
    det[l] = d[l];
    stopped[l] = early[l] != 0 ? 1 : late[l] != 0 ? 2 : 0;
    const bool wanted = stopped[l] == 0 && a_inv[l] != nullptr;
    out[l] = wanted ? a_inv[l] : sink;
    stride[l] = wanted ? ndim : 0;
  }
  li.factor_inverse();
  li.product();
  scatter_lanes<L>(n, stride, out, w);
}

}  // namespace
}  // namespace kelvor::detail
