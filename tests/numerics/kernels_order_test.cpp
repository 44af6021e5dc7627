// The kernels sum independent elements side by side for speed; every element
// must still be the sum of the same terms in the same order as one element at
// a time. The reference below is that plain form, and the comparison is
// bitwise (any NaN matches any NaN: the sign of a NaN is the compiler's).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>

#include <memory>

#include "core/records.h"
#include "numerics/kernels.h"
#include "support/float_bits.h"
#include "support/text_lines.h"
#include "text/textfmt.h"

using namespace kelvor::detail;

namespace {

constexpr int LD = 50;

float root(float x) { return static_cast<float>(std::sqrt(static_cast<double>(x))); }

void plain_mltply(float* prod, const float* left, const float* right, int n_rows, int n_inner,
                  int n_cols, int ld_prod, int ld_left, int ld_right) {
  for (int i = 1; i <= n_rows; ++i)
    for (int j = 1; j <= n_cols; ++j) {
      float s = 0.0f;
      for (int k = 1; k <= n_inner; ++k) s = s + at(left, ld_left, i, k) * at(right, ld_right, k, j);
      at(prod, ld_prod, i, j) = s;
    }
}

// The factor row by row, each entry one running sum; the warnings as lines.
void plain_decomp(int n, const float* x, float* b, std::string& warnings) {
  if (at(x, LD, 1, 1) <= 0.0f || at(x, LD, 2, 2) <= 0.0f)
    warnings += render_laid(
        R"(" IN DECOMP/ NDIM,XLAM 1-1,2-1,2-2,1-2 = ",I5,4F10.4,/," COVARIANCE MATRIX NOT POSITIVE DEFINITE")",
        {int32_t{LD}, at(x, LD, 1, 1), at(x, LD, 2, 1), at(x, LD, 2, 2), at(x, LD, 1, 2)});
  at(b, LD, 1, 1) = root(at(x, LD, 1, 1));
  at(b, LD, 2, 1) = at(x, LD, 2, 1) / at(b, LD, 1, 1);
  at(b, LD, 2, 2) = root(at(x, LD, 2, 2) - at(b, LD, 2, 1) * at(b, LD, 2, 1));
  for (int i = 3; i <= n; ++i) {
    at(b, LD, i, 1) = at(x, LD, i, 1) / at(b, LD, 1, 1);
    float bn = at(x, LD, i, i) - at(b, LD, i, 1) * at(b, LD, i, 1);
    for (int k = 2; k <= i - 1; ++k) {
      float t = at(x, LD, i, k);
      for (int m = 1; m <= k - 1; ++m) t = t - at(b, LD, i, m) * at(b, LD, k, m);
      at(b, LD, i, k) = t / at(b, LD, k, k);
      bn = bn - at(b, LD, i, k) * at(b, LD, i, k);
    }
    if (bn <= 0.0f) warnings += render_laid(R"(1X," COVARIANCE MATRIX NOT POSITIVE DEFINITE BN=",F10.3)", {bn});
    at(b, LD, i, i) = bn >= 0.0f ? root(bn) : 0.0f;
  }
}

// The inverse through the factor, for n >= 3 and a determinant in range.
void plain_inverse(int n, const float* b, float* binv, float* a_inv) {
  at(binv, LD, 1, 1) = 1.0f / at(b, LD, 1, 1);
  at(binv, LD, 2, 2) = 1.0f / at(b, LD, 2, 2);
  at(binv, LD, 2, 1) = -(at(b, LD, 2, 1) * at(binv, LD, 1, 1) * at(binv, LD, 2, 2));
  for (int i = 3; i <= n; ++i) {
    at(binv, LD, i, i) = 1.0f / at(b, LD, i, i);
    for (int j = 1; j <= i - 1; ++j) {
      float s = 0.0f;
      for (int k = j; k <= i - 1; ++k) s = s + at(b, LD, i, k) * at(binv, LD, k, j);
      at(binv, LD, i, j) = -(s * at(binv, LD, i, i));
    }
  }
  for (int i = 1; i <= n; ++i)
    for (int j = 1; j <= i; ++j) {
      float s = 0.0f;
      for (int k = i; k <= n; ++k) s = s + at(binv, LD, k, i) * at(binv, LD, k, j);
      at(a_inv, LD, i, j) = s;
      at(a_inv, LD, j, i) = s;
    }
}

TEST(KernelOrder, ProductsOfEveryShapeMatchThePlainSums) {
  Lcg g{99};
  static float left[LD * LD], right[LD * LD], got[LD * LD], want[LD * LD];
  for (int it = 0; it < 3000; ++it) {
    // Rows from 1 (e' L^-1) over few (X' L^-1) to a pool; inner and columns alike.
    int rows = 1 + g.below(50), inner = 1 + g.below(50), cols = 1 + g.below(50);
    for (int k = 0; k < LD * LD; ++k) {
      left[k] = g.next() * (g.below(4) ? 1.0f : 1.0e-4f);
      right[k] = g.next();
    }
    std::memset(got, 0x5a, sizeof got);
    std::memset(want, 0x5a, sizeof want);
    mltply(got, left, right, rows, inner, cols, LD, LD, LD);
    plain_mltply(want, left, right, rows, inner, cols, LD, LD, LD);
    ASSERT_TRUE(same(got, want, LD * LD)) << rows << " x " << inner << " x " << cols;
  }
  // The leading dimensions of the fit: p x n with ld 10 times n x n with ld 50.
  static float xt[MAX_VARS * MAX_POOL], out_got[MAX_VARS * MAX_POOL], out_want[MAX_VARS * MAX_POOL];
  for (int k = 0; k < MAX_VARS * MAX_POOL; ++k) xt[k] = g.next();
  mltply(out_got, xt, right, 4, 50, 50, MAX_VARS, MAX_VARS, LD);
  plain_mltply(out_want, xt, right, 4, 50, 50, MAX_VARS, MAX_VARS, LD);
  EXPECT_TRUE(same(out_got, out_want, MAX_VARS * MAX_POOL));
}

TEST(KernelOrder, FactorAndInverseMatchThePlainSums) {
  auto work = std::make_unique<KernelWork>();
  DiagnosticLog log;
  // What the warnings of the log would print, in order.
  auto console = [&log] {
    std::string out;
    for (const Diagnostic& d : log.entries) out += text_of_lines(d.console_lines);
    return out;
  };
  Lcg g{7};
  int warned = 0;
  static float a[LD * LD], m[LD * LD], b_got[LD * LD], b_want[LD * LD], inv_got[LD * LD],
      inv_want[LD * LD], binv[LD * LD];
  for (int it = 0; it < 400; ++it) {
    int n = 3 + g.below(48);
    for (int k = 0; k < LD * LD; ++k) a[k] = g.next();
    // A A' / n plus a ridge: definite, or now and then spoiled into an indefinite one.
    bool spoil = g.below(5) == 0;
    for (int i = 1; i <= n; ++i)
      for (int j = 1; j <= i; ++j) {
        float s = 0.0f;
        for (int k = 1; k <= n; ++k) s = s + at(a, LD, i, k) * at(a, LD, j, k);
        s = s / static_cast<float>(n);  // entries near 1/3: the determinant stays in range
        if (i == j) s = s + (spoil && i > n / 2 ? -2.0f : 0.5f);  // spoiled rows warn
        at(m, LD, i, j) = s;
        at(m, LD, j, i) = s;
      }
    std::memset(b_got, 0x5a, sizeof b_got);
    std::memset(b_want, 0x5a, sizeof b_want);
    log.entries.clear();
    decomp(n, LD, m, b_got, log);
    std::string warnings;
    plain_decomp(n, m, b_want, warnings);
    ASSERT_TRUE(same(b_got, b_want, LD * LD)) << "factor, n = " << n;
    EXPECT_EQ(console(), warnings) << "n = " << n;
    if (!warnings.empty()) ++warned;
    if (spoil) continue;  // the inverse of a definite matrix only
    float det = 0.0f;
    log.entries.clear();
    invert(n, LD, det, inv_got, m, *work, log);
    EXPECT_TRUE(log.entries.empty());
    plain_inverse(n, b_want, binv, inv_want);
    for (int i = 1; i <= n; ++i)
      for (int j = 1; j <= n; ++j)
        ASSERT_TRUE(same(&at(inv_got, LD, i, j), &at(inv_want, LD, i, j), 1)) << "inverse, n = " << n;
  }
  EXPECT_GT(warned, 20);  // the spoiled matrices did reach the warnings
}

}  // namespace
