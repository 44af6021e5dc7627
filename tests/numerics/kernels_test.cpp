// Matrix kernels: products with their own leading dimensions, the Cholesky
// factor with its warnings and fixed summation order, and the inverse with its
// determinant guard.
#include "numerics/kernels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "core/records.h"
#include "support/run_fixture.h"
#include "support/text_lines.h"

using namespace kelvor::detail;

namespace {

// The warnings' console lines stand for what the console showed.
class KernelTest : public RunStageTest {
 protected:
  std::string console() const {
    std::string out;
    for (const Diagnostic& d : st->log.entries) {
      EXPECT_EQ(d.stage, "decomp");
      EXPECT_FALSE(d.message.empty());
      out += text_of_lines(d.console_lines);
    }
    return out;
  }
};

// Fills the leading n x n block (leading dimension ld) from rows given in reading order.
void fill_rows(float* m, int ld, int n, const std::vector<float>& rows) {
  for (int i = 1; i <= n; ++i)
    for (int j = 1; j <= n; ++j) at(m, ld, i, j) = rows[(i - 1) * n + (j - 1)];
}

TEST_F(KernelTest, ProductRowVectorTimesMatrix) {
  // 1 x 3 row times a 3 x 2 matrix held with leading dimension 4.
  float row[3] = {1.0f, 2.0f, 3.0f};
  float m[4 * 2] = {1.0f, 4.0f, 7.0f, 99.0f,   // column 1 (row 4 is outside the block)
                    2.0f, 5.0f, 8.0f, 99.0f};  // column 2
  float prod[2] = {-1.0f, -1.0f};
  mltply(prod, row, m, 1, 3, 2, 1, 1, 4);
  EXPECT_EQ(prod[0], 30.0f);  // 1*1 + 2*4 + 3*7
  EXPECT_EQ(prod[1], 36.0f);  // 1*2 + 2*5 + 3*8
  EXPECT_TRUE(console().empty());
}

TEST_F(KernelTest, ProductMatrixTimesColumnVector) {
  // 3 x 2 matrix with leading dimension 5 times a column of 2; product ld 3.
  float m[5 * 2] = {1.0f, 2.0f, 3.0f, 99.0f, 99.0f, 10.0f, 20.0f, 30.0f, 99.0f, 99.0f};
  float v[2] = {2.0f, -1.0f};
  float prod[3] = {};
  mltply(prod, m, v, 3, 2, 1, 3, 5, 2);
  EXPECT_EQ(prod[0], -8.0f);
  EXPECT_EQ(prod[1], -16.0f);
  EXPECT_EQ(prod[2], -24.0f);
}

TEST_F(KernelTest, ProductSumsInAscendingOrderAndEmptyInnerGivesZeros) {
  // In 32 bits 1E8 + 1 is 1E8: only the ascending order gives 0 here, 1 in
  // the order 1E8 - 1E8 + 1.
  float row[3] = {1.0f, 1.0f, 1.0f};
  float col[3] = {1.0e8f, 1.0f, -1.0e8f};
  float s = -5.0f;
  mltply(&s, row, col, 1, 3, 1, 1, 1, 3);
  EXPECT_EQ(s, 0.0f);

  float prod[4] = {7.0f, 7.0f, 7.0f, 7.0f};
  mltply(prod, row, col, 2, 0, 2, 2, 2, 1);
  for (float p : prod) EXPECT_EQ(p, 0.0f);
}

TEST_F(KernelTest, TwoByTwoClosedFormUsesUpperEntryAndNoFactor) {
  float a[10 * 10] = {};
  float inv[10 * 10] = {};
  fill_rows(a, 10, 2, {4.0f, 2.0f, 2.0f, 3.0f});
  at(a, 10, 2, 1) = 1000.0f;  // the closed form reads only the upper off-diagonal entry
  float det = 0.0f;
  invert(2, 10, det, inv, a, st->kernels, st->log);
  EXPECT_EQ(det, 8.0f);
  EXPECT_EQ(at(inv, 10, 1, 1), 0.375f);
  EXPECT_EQ(at(inv, 10, 1, 2), -0.25f);
  EXPECT_EQ(at(inv, 10, 2, 1), -0.25f);
  EXPECT_EQ(at(inv, 10, 2, 2), 0.5f);
  EXPECT_TRUE(console().empty());

  // A negative leading entry would make the factor warn; the closed form does not look.
  fill_rows(a, 10, 2, {-4.0f, 2.0f, 2.0f, 3.0f});
  invert(2, 10, det, inv, a, st->kernels, st->log);
  EXPECT_EQ(det, -16.0f);
  EXPECT_EQ(at(inv, 10, 1, 1), -0.1875f);
  EXPECT_TRUE(console().empty());
}

TEST_F(KernelTest, DiagonalThreeByThree) {
  static float a[50 * 50], inv[50 * 50];
  fill_rows(a, 50, 3, {4.0f, 0.0f, 0.0f, 0.0f, 9.0f, 0.0f, 0.0f, 0.0f, 16.0f});
  float det = 0.0f;
  invert(3, 50, det, inv, a, st->kernels, st->log);
  EXPECT_EQ(det, 576.0f);
  EXPECT_EQ(at(inv, 50, 1, 1), 0.25f);
  EXPECT_NEAR(at(inv, 50, 2, 2), 0.111111f, 1.0e-6f);
  EXPECT_EQ(at(inv, 50, 3, 3), 0.0625f);
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 3; ++j) {
      if (i != j) {
        EXPECT_EQ(at(inv, 50, i, j), 0.0f) << i << "," << j;
      }
    }
  EXPECT_TRUE(console().empty());
}

// A symmetric positive-definite covariance of the GLS kind: exponential
// correlation over a line of stations plus a diagonal.
void covariance_like(float* a, int ld, int n) {
  for (int i = 1; i <= n; ++i)
    for (int j = 1; j <= n; ++j) {
      double d = std::fabs(i - j) * 7.0;
      at(a, ld, i, j) = static_cast<float>(0.01 * std::pow(0.983, d) + (i == j ? 0.02 + 0.001 * i : 0.0));
    }
}

TEST_F(KernelTest, InverseIsExactlySymmetricAndInvertsTheMatrix) {
  for (int n : {3, 4, 17, 50}) {
    SCOPED_TRACE(n);
    static float a[50 * 50], inv[50 * 50];
    covariance_like(a, 50, n);
    float det = 0.0f;
    invert(n, 50, det, inv, a, st->kernels, st->log);
    double worst = 0.0;
    for (int i = 1; i <= n; ++i) {
      for (int j = 1; j <= n; ++j) {
        EXPECT_EQ(at(inv, 50, i, j), at(inv, 50, j, i));
        double s = 0.0;
        for (int k = 1; k <= n; ++k) s += static_cast<double>(at(a, 50, i, k)) * at(inv, 50, k, j);
        worst = std::fmax(worst, std::fabs(s - (i == j ? 1.0 : 0.0)));
      }
    }
    // Condition number below 10 here: single precision leaves well under 1E-5.
    EXPECT_LT(worst, 1.0e-5);
  }
  EXPECT_TRUE(console().empty());
}

TEST_F(KernelTest, FactorSubtractsEachProductInTurn) {
  // Built so that every subtraction is exact in ascending order. Summing the
  // products first would round 1E8 + 1 to 1E8 and give b(3,3) = 4, b(4,3) = 0.
  static float xlam[50 * 50], b[50 * 50];
  fill_rows(xlam, 50, 4,
            {1.0f,    0.0f, 1.0e4f,          1.0e4f,           //
             0.0f,    1.0f, 1.0f,            1.0f,             //
             1.0e4f,  1.0f, 100000016.0f,    1.0e8f,           //
             1.0e4f,  1.0f, 1.0e8f,          100000016.0f});
  decomp(4, 50, xlam, b, st->log);
  EXPECT_EQ(at(b, 50, 3, 1), 1.0e4f);
  EXPECT_EQ(at(b, 50, 3, 2), 1.0f);
  const float b33 = static_cast<float>(std::sqrt(15.0));
  EXPECT_EQ(at(b, 50, 3, 3), b33);
  EXPECT_EQ(at(b, 50, 4, 3), -1.0f / b33);
  EXPECT_NEAR(at(b, 50, 4, 4), std::sqrt(15.0 - 1.0 / 15.0), 1.0e-5);
  EXPECT_TRUE(console().empty());
}

TEST_F(KernelTest, FirstWarningShowsLeadingDimensionAndFourEntries) {
  struct Case {
    float x11, x21, x22, x12;
    const char* first_line;
  };
  const Case cases[] = {
      {-1.0f, 0.5f, 2.0f, 0.25f,
       " IN DECOMP/ NDIM,XLAM 1-1,2-1,2-2,1-2 =    50   -1.0000    0.5000    2.0000    0.2500"},
      {4.0f, 0.125f, 0.0f, 0.125f,
       " IN DECOMP/ NDIM,XLAM 1-1,2-1,2-2,1-2 =    50    4.0000    0.1250    0.0000    0.1250"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.first_line);
    st->log.entries.clear();
    static float xlam[50 * 50], b[50 * 50];
    fill_rows(xlam, 50, 3, {c.x11, c.x12, 0.0f, c.x21, c.x22, 0.0f, 0.0f, 0.0f, 1.0f});
    decomp(3, 50, xlam, b, st->log);  // goes on: no stop
    EXPECT_EQ(console(), std::string(c.first_line) + "\n COVARIANCE MATRIX NOT POSITIVE DEFINITE\n");
  }
}

TEST_F(KernelTest, SecondWarningShowsPivotAndClampsToZero) {
  // Rows 1 and 2 factor to (2), (1, 1); row 3 to (1, 2, ?) with pivot x33 - 5.
  struct Case {
    float x33;
    const char* line;
  };
  const Case cases[] = {
      {2.0f, "  COVARIANCE MATRIX NOT POSITIVE DEFINITE BN=    -3.000\n"},
      {5.0f, "  COVARIANCE MATRIX NOT POSITIVE DEFINITE BN=     0.000\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.x33);
    st->log.entries.clear();
    static float xlam[50 * 50], b[50 * 50];
    fill_rows(xlam, 50, 3, {4.0f, 2.0f, 2.0f, 2.0f, 2.0f, 3.0f, 2.0f, 3.0f, c.x33});
    decomp(3, 50, xlam, b, st->log);
    EXPECT_EQ(console(), c.line);
    EXPECT_EQ(at(b, 50, 3, 1), 1.0f);
    EXPECT_EQ(at(b, 50, 3, 2), 2.0f);
    EXPECT_EQ(at(b, 50, 3, 3), 0.0f);
  }

  // invert goes on past the warning: the zero pivot gives an infinite inverse.
  st->log.entries.clear();
  static float a[50 * 50], inv[50 * 50];
  fill_rows(a, 50, 3, {4.0f, 2.0f, 2.0f, 2.0f, 2.0f, 3.0f, 2.0f, 3.0f, 2.0f});
  float det = -1.0f;
  invert(3, 50, det, inv, a, st->kernels, st->log);
  EXPECT_EQ(console(), "  COVARIANCE MATRIX NOT POSITIVE DEFINITE BN=    -3.000\n");
  EXPECT_EQ(det, 0.0f);
  EXPECT_TRUE(std::isinf(at(inv, 50, 3, 3)));
}

TEST_F(KernelTest, DeterminantOverflowStops) {
  // Matrix diagonals are the squares of the factor's diagonal.
  struct Case {
    float d1, d2, d3;
    const char* lines;
  };
  const char* first =
      " ERROR--Numerical overflow on B(i,i)\n"
      "        product expansion series.\n";
  const char* second =
      " ERR0R--Determinant is too large.\n"
      "        Numerical overflow.\n"
      "        Bad fix, but try fewer stations.\n";
  const Case cases[] = {
      {1.0e14f, 1.0e14f, 1.0e14f, second},  // products 1E7, 1E14, then 1E21 in full
      {1.0e20f, 1.0e20f, 1.0e20f, first},   // partial product 1E20 already too large
      {1.0e20f, 1.0e20f, 1.0e-30f, first},  // the guard comes before each multiplication
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.d1);
    st->log.entries.clear();
    static float a[50 * 50], inv[50 * 50];
    fill_rows(a, 50, 3, {c.d1, 0.0f, 0.0f, 0.0f, c.d2, 0.0f, 0.0f, 0.0f, c.d3});
    float det = 0.0f;
    const StopInfo s = expect_stop([&] { invert(3, 50, det, inv, a, st->kernels, st->log); });
    EXPECT_EQ(s.stage, "invert");
    EXPECT_EQ(text_of_lines(s.console_lines), c.lines);
    EXPECT_TRUE(console().empty());
  }

  // Just below the guard the inverse is formed: products 1E6, 1E12, 4E19.
  st->log.entries.clear();
  static float a[50 * 50], inv[50 * 50];
  fill_rows(a, 50, 3, {1.0e12f, 0.0f, 0.0f, 0.0f, 1.0e12f, 0.0f, 0.0f, 0.0f, 1.6e15f});
  float det = 0.0f;
  invert(3, 50, det, inv, a, st->kernels, st->log);
  EXPECT_TRUE(console().empty());
  EXPECT_TRUE(std::isinf(det));  // 4E19 squared is beyond 32 bits; nobody reads det
  EXPECT_FLOAT_EQ(at(inv, 50, 1, 1), 1.0e-12f);
}

}  // namespace
