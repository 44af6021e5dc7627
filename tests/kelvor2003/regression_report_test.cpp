// Regression report: the step and final-equation lines as laid out column by
// column, the thresholds of the listing, the hint and the warning, the units
// texts, the averages of the final equation, and its statistics held against
// a double-precision computation of the same fit done here. The records of a
// fit go through engine::fit_of / final_equation and the writers, as in a run.
#include "kelvor2003/regression_report.h"

#include <cmath>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/constants.h"
#include "core/records.h"
#include "engine/final_equation.h"
#include "kelvor/engine.h"
#include "kelvor2003/console_channels.h"
#include "numerics/student.h"
#include "text/textfmt.h"
#include "support/text_lines.h"

using namespace kelvor::detail;

namespace {

// Index of the first line that starts with `prefix`, or -1.
int find_line(const std::vector<std::string>& lines, const std::string& prefix, int from = 0) {
  for (int k = from; k < (int)lines.size(); ++k)
    if (lines[k].compare(0, prefix.size(), prefix) == 0) return k;
  return -1;
}

// The numbers on a line after its first `skip` characters.
std::vector<double> numbers_after(const std::string& line, std::size_t skip) {
  std::vector<double> out;
  std::istringstream in(line.substr(skip));
  double v;
  while (in >> v) out.push_back(v);
  return out;
}

const std::string RULE = " " + std::string(70, '-');

// Everything the final equation reads, laid out in the records' shapes and leading
// dimensions, with a small well-behaved fit as the default: N = 20, p = 2,
// diagonal coefficient covariance diag(0.01, 0.004), identity inverse
// covariance, site at x = (1, 0) so that ysite = beta(1) and ssite = 0.01.
struct Inputs {
  int32_t t_index = 1;
  float x_matrix[MAX_POOL * MAX_VARS] = {};
  float xt_matrix[MAX_VARS * MAX_POOL] = {};
  float beta_cov[MAX_VARS * MAX_VARS] = {};
  float lambda_inverse[MAX_POOL * MAX_POOL] = {};
  float beta[MAX_VARS] = {};
  float x_site[MAX_VARS] = {};
  float y_vector[MAX_POOL] = {};
  float samp_var[MAX_POOL] = {};
  float pool_station_id[MAX_POOL] = {};
  char model_label[N_LABELS][LABEL_LEN] = {};
  char t_label[N_INTERVALS][LABEL_LEN] = {};
  float site_area = 12.5f, site_slope = 31.25f, site_shape = 2.75f;
  float gamma2 = 0.03f;
  float sum_samp_var = 0.4f, sum_samp_cov = 1.9f;
  int32_t p = 2, n = 20;
  char site_name[SITE_NAME_LEN];
  bool metric = false;
  int32_t criterion = 3;

  Inputs() {
    const char* labels[N_INTERVALS] = {"   2-   ", "   5-   ", "  10-   ", "  25-   ", "  50-   ", " 100-   "};
    for (int k = 0; k < N_INTERVALS; ++k) std::memcpy(t_label[k], labels[k], LABEL_LEN);
    std::memcpy(model_label[0], "log(A)  ", LABEL_LEN);
    std::memcpy(model_label[1], "log(SL) ", LABEL_LEN);
    std::memcpy(model_label[2], "log(SH) ", LABEL_LEN);
    std::memcpy(site_name, "Tarn Brook near Velsk Mills   ", SITE_NAME_LEN);
    for (int i = 1; i <= n; ++i) {
      x(i, 1) = 1.0f;
      x(i, 2) = 0.1f * (float)i;
      y_vector[i - 1] = 3.0f + 0.8f * x(i, 2) + 0.05f * (float)std::sin((double)i);
      samp_var[i - 1] = 0.02f;
      pool_station_id[i - 1] = (float)(7100000 + 10 * i);
    }
    for (int i = 1; i <= MAX_POOL; ++i) at(lambda_inverse, MAX_POOL, i, i) = 1.0f;
    at(beta_cov, MAX_VARS, 1, 1) = 0.01f;
    at(beta_cov, MAX_VARS, 2, 2) = 0.004f;
    beta[0] = (float)std::log10(1234.5);
    beta[1] = 0.8f;
    x_site[0] = 1.0f;
    x_site[1] = 0.0f;
    sync_transpose();
  }

  float& x(int i, int j) { return at(x_matrix, MAX_POOL, i, j); }
  void sync_transpose() {
    for (int c = 1; c <= MAX_POOL; ++c)
      for (int v = 1; v <= MAX_VARS; ++v) at(xt_matrix, MAX_VARS, v, c) = at(x_matrix, MAX_POOL, c, v);
  }
};

class RegressionReport : public ::testing::Test {
 protected:
  std::string console, full, summary;
  Inputs in;

  void SetUp() override {
    g_console.memory = &console;
    g_full.memory = &full;
    g_summary.memory = &summary;
  }
  void TearDown() override {
    g_console.memory = nullptr;
    g_full.memory = nullptr;
    g_summary.memory = nullptr;
  }

  // The records of a run holding `in`, then the report of a step or, for a
  // step above FINAL_STEP_ABOVE, of the final equation (kept in `last`).
  void call(int32_t step) {
    auto st = std::make_unique<RunState>();
    st->regression.t_index = in.t_index;
    std::memcpy(st->regression.x_matrix, in.x_matrix, sizeof in.x_matrix);
    std::memcpy(st->regression.xt_matrix, in.xt_matrix, sizeof in.xt_matrix);
    std::memcpy(st->regression.beta_cov, in.beta_cov, sizeof in.beta_cov);
    std::memcpy(st->regression.lambda_inverse, in.lambda_inverse, sizeof in.lambda_inverse);
    std::memcpy(st->regression.beta, in.beta, sizeof in.beta);
    std::memcpy(st->regression.x_site, in.x_site, sizeof in.x_site);
    std::memcpy(st->regression.y_vector, in.y_vector, sizeof in.y_vector);
    std::memcpy(st->pool.samp_var, in.samp_var, sizeof in.samp_var);
    std::memcpy(st->pool.station_id, in.pool_station_id, sizeof in.pool_station_id);
    std::memcpy(st->labels.model_label, in.model_label, sizeof in.model_label);
    std::memcpy(st->labels.t_label, in.t_label, sizeof in.t_label);
    std::memcpy(st->site.name, in.site_name, sizeof in.site_name);
    st->site.area = in.site_area;
    st->site.slope = in.site_slope;
    st->site.shape = in.site_shape;
    st->regression.gamma2 = in.gamma2;
    st->pool.sum_samp_var = in.sum_samp_var;
    st->pool.sum_samp_cov = in.sum_samp_cov;
    st->regression.n_model_vars = in.p;
    st->pool.n_stations = in.n;
    st->selection.criterion = in.criterion;
    if (step <= FINAL_STEP_ABOVE) {
      write_step_report(engine::fit_of(*st, step), in.t_index, in.n, in.criterion);
      return;
    }
    kelvor::Result run;
    run.units = in.metric ? kelvor::Units::metric : kelvor::Units::english;
    run.site.name.assign(in.site_name, SITE_NAME_LEN);
    run.site.area = in.site_area;
    run.site.slope = in.site_slope;
    run.site.shape = in.site_shape;
    last = kelvor::IntervalResult{};
    last.T = kelvor::RECURRENCE_INTERVALS[static_cast<std::size_t>(in.t_index - 1)];
    engine::final_equation(*st, {90.0f, 67.0f, 50.0f}, last);
    write_final_report(last, in.t_index, run);
  }
  kelvor::IntervalResult last;
  void reset_outputs() { console.clear(), full.clear(), summary.clear(); }
};

// ---------------------------------------------------------------------------
// Step calls

TEST_F(RegressionReport, StepOneOpensWithThePoolHeader) {
  call(1);
  const std::vector<std::string> lines = lines_of(full);
  ASSERT_GE(lines.size(), 6u);
  EXPECT_EQ(lines[0], "  ");
  EXPECT_EQ(lines[1], "   Number of stations in regression = 20");
  EXPECT_EQ(lines[2], "   Stations chosen by SIMILARITY (3) CDA, Cf25");
  EXPECT_EQ(lines[3], std::string(20, ' ') + "(see text for details)");
  EXPECT_EQ(lines[4], "");
  EXPECT_EQ(lines[5], "  STEPWISE GLS REGRESSION FOR    2-YEAR PEAK === STEP  1");
  EXPECT_EQ(console, "");
  EXPECT_EQ(summary, "");
}

TEST_F(RegressionReport, CriterionLabelsOfThePoolHeader) {
  const struct {
    int32_t criterion;
    const char* line;
  } cases[] = {
      {1, "   Stations chosen by PROXIMITY (1) alpha = 1.5 log10"},
      {2, "   Stations chosen by SIMILARITY (2) CDA, Cf25, SL, SH, Distance"},
      {3, "   Stations chosen by SIMILARITY (3) CDA, Cf25"},
  };
  for (const auto& c : cases) {
    reset_outputs();
    in.criterion = c.criterion;
    call(1);
    const std::vector<std::string> lines = lines_of(full);
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[2], c.line) << "criterion " << c.criterion;
  }
}

TEST_F(RegressionReport, LaterStepsHaveNoPoolHeader) {
  call(2);
  const std::vector<std::string> lines = lines_of(full);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0], "  STEPWISE GLS REGRESSION FOR    2-YEAR PEAK === STEP  2");
  EXPECT_EQ(full.find("Number of stations"), std::string::npos);
  EXPECT_EQ(full.find("Stations chosen by"), std::string::npos);
  // The step ends with the table and a free-form blank line.
  EXPECT_EQ(lines.back(), "  ");
  EXPECT_EQ(console, "");
  EXPECT_EQ(summary, "");
}

TEST_F(RegressionReport, StepAndFinalTitles) {
  in.t_index = 6;
  call(3);
  EXPECT_EQ(lines_of(full)[0], "  STEPWISE GLS REGRESSION FOR  100-YEAR PEAK === STEP  3");

  reset_outputs();
  in.t_index = 1;
  call(99);
  const std::vector<std::string> lines = lines_of(full);
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[0], RULE);
  EXPECT_EQ(lines[1], "  FINAL GLS REGRESSION FOR    2-YEAR PEAK === FINAL EQUATION");
}

TEST_F(RegressionReport, CoefficientTableColumnsAndPValues) {
  // se = (0.5, 1, 2) and t = (3, 50, 0): the t of 50 is floored to 0.0001,
  // the t of 0 gives a P-value of 1.
  in.p = 3;
  in.beta[0] = 1.5f, in.beta[1] = 50.0f, in.beta[2] = 0.0f;
  at(in.beta_cov, MAX_VARS, 1, 1) = 0.25f;
  at(in.beta_cov, MAX_VARS, 2, 2) = 1.0f;
  at(in.beta_cov, MAX_VARS, 3, 3) = 4.0f;
  call(2);
  const std::vector<std::string> lines = lines_of(full);
  ASSERT_EQ(lines.size(), 7u);
  EXPECT_EQ(lines[1], "  Regression Coefficients (Betas)");
  EXPECT_EQ(lines[2], "  Variable      Beta       Std Error   T for Ho:Beta=0  P-Value > |T|");
  // "  Constant",3X,F10.5,3X,F7.4,9X,F8.4 and nothing after the t ratio.
  EXPECT_EQ(lines[3], "  Constant      1.50000    0.5000           3.0000");
  // 2X,A8,3X,F10.5,3X,F7.4,9X,F8.4,12X,F6.4
  EXPECT_EQ(lines[4], "  log(A)       50.00000    1.0000          50.0000            0.0001");
  EXPECT_EQ(lines[5], "  log(SL)       0.00000    2.0000           0.0000            1.0000");
  EXPECT_EQ(lines[6], "  ");
}

TEST_F(RegressionReport, PValueIsTwoSidedFromTheStudentT) {
  // t = 2.109816 is the 97.5 percent point of t with 17 degrees of freedom:
  // the two-sided P-value is 0.05 (N = 20, p = 3).
  in.p = 3;
  in.beta[1] = -2.109816f;
  at(in.beta_cov, MAX_VARS, 2, 2) = 1.0f;
  at(in.beta_cov, MAX_VARS, 3, 3) = 1.0f;
  in.beta[2] = 2.109816f;
  call(2);
  const std::vector<std::string> lines = lines_of(full);
  EXPECT_EQ(lines[4].substr(lines[4].size() - 6), "0.0500");
  EXPECT_EQ(lines[5].substr(lines[5].size() - 6), "0.0500");
}

// ---------------------------------------------------------------------------
// Final call: frame, estimate and errors

TEST_F(RegressionReport, FinalConsoleTranscript) {
  // ysite = log10(1234.5) in 32 bits, ssite = 0.01, vsite = 0.03 + 0.01, so
  // pctsite = 100 sqrt(exp(5.302 x 0.04) - 1) = 48.605.
  call(99);
  const std::vector<std::string> c = lines_of(console);
  ASSERT_EQ(c.size(), 16u);
  EXPECT_EQ(c[0], RULE);
  EXPECT_EQ(c[1], "  UNGAGED SITE ESTIMATION (cubic feet per second)");
  EXPECT_EQ(c[2], "      T-year    Estimation");
  EXPECT_EQ(c[3], "     2-year     1234.50");
  EXPECT_EQ(c[4], "");
  EXPECT_EQ(c[5], "  ESTIMATION ERRORS AND LIMITS                         Sqroot (log10)");
  EXPECT_EQ(c[5].size(), 69u);
  EXPECT_EQ(c[6], "          Standard Error of Estimation:   48.61 percent");
  EXPECT_EQ(c[7], "      Std Error Variance of Estimation:    0.0400 --->  0.2000");
  EXPECT_EQ(c[8], " Sampling Error Variance of Estimation:    0.0100 --->  0.1000");
  EXPECT_EQ(c[9], "  ");
  EXPECT_EQ(c[10], "  Estimation Limits     Upper         Lower");
  EXPECT_EQ(c[11].substr(0, 19), "      90-percent   ");
  EXPECT_EQ(c[12].substr(0, 19), "      67-percent   ");
  EXPECT_EQ(c[13].substr(0, 19), "      50-percent   ");
  EXPECT_EQ(c[14], RULE);
  EXPECT_EQ(c[15], "  ");
}

TEST_F(RegressionReport, FinalSummaryHasNoColumnHeadOfTheEstimate) {
  call(99);
  const std::vector<std::string> s = lines_of(summary);
  ASSERT_EQ(s.size(), 15u);
  EXPECT_EQ(s[0], RULE);
  EXPECT_EQ(s[1], "  UNGAGED SITE ESTIMATION (cubic feet per second)");
  EXPECT_EQ(s[2], "     2-year     1234.50");
  EXPECT_EQ(s[3], "");
  EXPECT_EQ(s[4], "  ESTIMATION ERRORS AND LIMITS                         Sqroot (log10)");
  EXPECT_EQ(s[13], RULE);
  EXPECT_EQ(s[14], "  ");
}

TEST_F(RegressionReport, EstimateLineOnEveryChannel) {
  in.t_index = 1;
  call(99);
  for (const std::string* text : {&console, &summary, &full}) {
    const std::vector<std::string> lines = lines_of(*text);
    const int k = find_line(lines, "     2-year");
    ASSERT_GE(k, 0);
    EXPECT_EQ(lines[k], "     2-year     1234.50");
    EXPECT_EQ(lines[k + 1], "");
  }
}

TEST_F(RegressionReport, LimitsCarryClosingTextsOnConsoleAndSummaryOnly) {
  call(99);
  const char* rows[3] = {"      90-percent   ", "      67-percent   ", "      50-percent   "};
  const char* closing[3] = {"   Limits are two-", "   tailed, or ___%", "   bounding limits."};
  const std::vector<std::string> c = lines_of(console), s = lines_of(summary), f = lines_of(full);
  double previous_width = 1e30;
  for (int k = 0; k < 3; ++k) {
    const int ck = find_line(c, rows[k]), sk = find_line(s, rows[k]), fk = find_line(f, rows[k]);
    ASSERT_GE(ck, 0);
    ASSERT_GE(sk, 0);
    ASSERT_GE(fk, 0);
    const std::string tail = closing[k];
    ASSERT_GT(c[ck].size(), tail.size());
    EXPECT_EQ(c[ck].substr(c[ck].size() - tail.size()), tail);
    EXPECT_EQ(s[sk], c[ck]);
    // The FULL line is the console line without its closing text.
    EXPECT_EQ(f[fk], c[ck].substr(0, c[ck].size() - tail.size()));
    // Two free-form reals: blank, sign column, nine significant digits.
    const std::vector<double> v = numbers_after(f[fk], 19);
    ASSERT_EQ(v.size(), 2u);
    EXPECT_EQ(f[fk], rows[k] + format_free_real((float)v[0]) + format_free_real((float)v[1]));
    EXPECT_GT(v[0], 1234.5);
    EXPECT_LT(v[1], 1234.5);
    EXPECT_NEAR(v[0] * v[1], 1234.4996 * 1234.4996, 1e-3 * 1234.5 * 1234.5);  // symmetric in log
    EXPECT_LT(v[0] - v[1], previous_width);  // 90 wider than 67 wider than 50
    previous_width = v[0] - v[1];
  }
}

TEST_F(RegressionReport, FullOutputOrderAfterTheDiagnostics) {
  call(99);
  const std::vector<std::string> f = lines_of(full);
  const int est = find_line(f, "  UNGAGED SITE ESTIMATION ");
  ASSERT_GE(est, 0);
  EXPECT_EQ(f[est - 1], "                     Maximum Leverage:     0.0260");
  EXPECT_EQ(f[est + 1], "      T-year    Estimation");
  const int limits = find_line(f, "  Estimation Limits");
  ASSERT_GE(limits, 0);
  EXPECT_EQ(f[limits - 1], "  ");
  EXPECT_EQ(f[limits - 2], " Sampling Error Variance of Estimation:    0.0100 --->  0.1000");
  EXPECT_EQ(f[limits + 4], "");
  EXPECT_EQ(f[limits + 5], "  UNGAGED SITE SUMMARY");
  EXPECT_EQ(f[limits + 6], "        Ungaged Site Name: Tarn Brook near Velsk Mills   ");
  EXPECT_EQ(f[limits + 7], "             Drainage Area (mi^2):    12.50");
  EXPECT_EQ(f[limits + 8], "             Stream Slope (ft/mi):    31.25");
  EXPECT_EQ(f[limits + 9], "                 Basin Shape (--):     2.75");
  EXPECT_EQ(f[limits + 10], RULE);
  EXPECT_EQ(f[limits + 11], "  ");
  EXPECT_EQ((int)f.size(), limits + 12);
}

TEST_F(RegressionReport, UnitTexts) {
  const struct {
    char code;
    bool metric;
  } cases[] = {{'E', false}, {'M', true}};
  for (const auto& c : cases) {
    reset_outputs();
    in.metric = c.metric;
    call(99);
    const std::string unit_line = c.metric ? "  UNGAGED SITE ESTIMATION (cubic meters per second)"
                                           : "  UNGAGED SITE ESTIMATION (cubic feet per second)";
    for (const std::string* text : {&console, &summary, &full}) {
      const std::vector<std::string> lines = lines_of(*text);
      const int k = find_line(lines, "  UNGAGED SITE ESTIMATION");
      ASSERT_GE(k, 0);
      EXPECT_EQ(lines[k], unit_line) << "code '" << c.code << "'";
    }
    const std::vector<std::string> f = lines_of(full);
    const int name = find_line(f, "        Ungaged Site Name: ");
    ASSERT_GE(name, 0);
    if (c.metric) {
      EXPECT_EQ(f[name + 1], "             Drainage Area (km^2):    12.50");
      EXPECT_EQ(f[name + 2], "              Stream Slope (m/km):    31.25");
    } else {
      EXPECT_EQ(f[name + 1], "             Drainage Area (mi^2):    12.50") << "code '" << c.code << "'";
      EXPECT_EQ(f[name + 2], "             Stream Slope (ft/mi):    31.25") << "code '" << c.code << "'";
    }
    EXPECT_EQ(f[name + 3], "                 Basin Shape (--):     2.75");
  }
}

// ---------------------------------------------------------------------------
// Hint and warning

// pctsite in the report's own 32-bit order for vsite = 0 + c.
float percent_of(float c) {
  const float var = 0.0f + c;
  return 100.0f * (float)std::sqrt((double)((float)std::exp((double)(5.302f * var)) - 1.0f));
}

const char* const HINT[8] = {
    "",
    "   HELPFUL HINT--",
    "   Testing during development of program indicated that percent errors",
    "   in excess of about 55% might be higher than necessary.  A NEW",
    "   regression equation generated with different options often resulted",
    "   in a smaller precent error.  An inference could be made that the",
    "   smaller percent error regression produces a more accurate  10-year",
    "   peak streamflow estimate than the regression shown here.",
};

TEST_F(RegressionReport, HintFromExactlyFiftyFivePercent) {
  // The smallest site variance whose percent error comes out at 55.0 exactly
  // (ssite = beta_cov(1,1) for the site x = (1, 0); gamma2 = 0), and the one
  // just below it, found by stepping through the 32-bit values.
  float c = 0.0498f;
  while (percent_of(c) < 55.0f) c = std::nextafter(c, 1.0f);
  ASSERT_EQ(percent_of(c), 55.0f) << "no 32-bit variance gives exactly 55 percent";
  const float below = std::nextafter(c, 0.0f);
  ASSERT_LT(percent_of(below), 55.0f);

  in.t_index = 3;
  in.gamma2 = 0.0f;
  at(in.beta_cov, MAX_VARS, 2, 2) = 1.0f;  // keep every s(i) above ssite: no warning
  at(in.beta_cov, MAX_VARS, 1, 1) = c;
  call(99);
  std::vector<std::string> f = lines_of(full);
  int k = find_line(f, "          Standard Error of Estimation: ");
  ASSERT_GE(k, 0);
  EXPECT_EQ(f[k], "          Standard Error of Estimation:   55.00 percent");
  ASSERT_GE((int)f.size(), k + 12);
  for (int j = 0; j < 8; ++j) EXPECT_EQ(f[k + 3 + j], HINT[j]) << "hint line " << j + 1;
  EXPECT_EQ(f[k + 11], "  ");
  EXPECT_EQ(console.find("HELPFUL HINT"), std::string::npos);
  EXPECT_EQ(summary.find("HELPFUL HINT"), std::string::npos);

  reset_outputs();
  at(in.beta_cov, MAX_VARS, 1, 1) = below;
  call(99);
  f = lines_of(full);
  k = find_line(f, "          Standard Error of Estimation: ");
  EXPECT_EQ(f[k], "          Standard Error of Estimation:   55.00 percent");  // rounds to 55.00 all the same
  EXPECT_EQ(full.find("HELPFUL HINT"), std::string::npos);
  EXPECT_EQ(f[k + 3], "  ");
}

const char* const WARNING[20] = {
    "",
    "  *** WARNING ***********************",
    "  Estimation is OUTSIDE range of observed data.",
    "  Basin characteristics of ungaged site are substanitally different from ",
    "  the basin characteristics of the selected stations.",
    "",
    "  ** Specifically, the sampling error variance of estimation is larger than ",
    "  the maximum sampling error variance of the selected stations.",
    "  Therefore, the GLS regression model and its estimates might not be",
    "  appropriate for peak-streamflow frequency estimation for the ungaged site.",
    "",
    "  ** The user assumes complete responsibility for the use and interpretation ",
    "     of the presented values.",
    "",
    "  ** However, choosing different station selection criteria might produce",
    "     a different set of stations, which in turn might alter",
    "     the regression so that the ungaged site lies WITHIN range of",
    "     the observed data.  This is a situation where it might be appropriate",
    "      to reconsider the  50-year peak streamflow in favor of an",
    "      alternative value from another 'run' of the program.",
};

// The 20 lines that end `text` before the closing rule and blank, or fewer.
std::vector<std::string> lines_before_closing_rule(const std::string& text) {
  std::vector<std::string> lines = lines_of(text);
  if (lines.size() < 22) return {};
  return std::vector<std::string>(lines.end() - 22, lines.end() - 2);
}

TEST_F(RegressionReport, WarningWhenTheSiteVarianceExceedsThePoolMaximum) {
  // s(i) = 0.01 + 0.004 x(i)^2 with x up to 2.0: max_s = 0.026. A site at
  // x = 2.0 has ssite = max_s exactly (same products in the same order); one
  // further out has more.
  in.t_index = 5;
  in.x_site[1] = 2.0f;
  call(99);
  EXPECT_EQ(full.find("WARNING"), std::string::npos);
  EXPECT_EQ(console.find("WARNING"), std::string::npos);
  EXPECT_NE(full.find("      Maximum Sampling Error Variance:     0.0260"), std::string::npos);
  EXPECT_NE(full.find(" Sampling Error Variance of Estimation:    0.0260"), std::string::npos);

  reset_outputs();
  in.x_site[1] = 2.05f;
  call(99);
  const std::vector<std::string> f = lines_before_closing_rule(full);
  const std::vector<std::string> c = lines_before_closing_rule(console);
  ASSERT_EQ(f.size(), 20u);
  ASSERT_EQ(c.size(), 20u);
  for (int j = 0; j < 20; ++j) {
    EXPECT_EQ(f[j], WARNING[j]) << "FULL warning line " << j + 1;
    EXPECT_EQ(c[j], WARNING[j]) << "console warning line " << j + 1;
  }
  // On the FULL output it follows the site block.
  EXPECT_EQ(lines_of(full)[lines_of(full).size() - 23], "                 Basin Shape (--):     2.75");
  EXPECT_EQ(summary.find("WARNING"), std::string::npos);
}

// ---------------------------------------------------------------------------
// Listing of high leverage and high influence

// N = 32, p = 2, so both thresholds, 2p / N and 4 / N, are 0.125 exactly.
// beta = 0, inverse covariance = I, beta_cov = diag(1/16, 1/16), gamma2 = 5/16,
// samp_var = 0: a station with x = 0 has s = h = 1/16 and v = 1/4; one with
// x = 1 has s = h = 1/8; a residual of 1/2 at x = 0 gives r = 1 and
// D = 1/16 / (2 x 1/4) = 1/8. All values are exact in 32 bits.
class LeverageListing : public RegressionReport {
 protected:
  void SetUp() override {
    RegressionReport::SetUp();
    in.n = 32;
    in.gamma2 = 0.3125f;
    for (int i = 1; i <= in.n; ++i) {
      in.x(i, 1) = 1.0f;
      in.pool_station_id[i - 1] = (float)(7100000 + 10 * i);
    }
    in.beta[0] = in.beta[1] = 0.0f;
    at(in.beta_cov, MAX_VARS, 1, 1) = 0.0625f;
    at(in.beta_cov, MAX_VARS, 2, 2) = 0.0625f;
    for (int i = 1; i <= in.n; ++i) {
      in.x(i, 2) = 0.0f;
      in.y_vector[i - 1] = 0.0f;
      in.samp_var[i - 1] = 0.0f;
    }
  }
  // The station numbers of the listed rows.
  std::vector<double> listed() {
    const std::vector<std::string> f = lines_of(full);
    const int head = find_line(f, "     Station");
    EXPECT_GE(head, 0);
    EXPECT_EQ(f[head - 1], "  High Leverage or Highly Influencial Observations (log10 if applicable)");
    EXPECT_EQ(f[head - 2], "");
    std::vector<double> ids;
    for (int k = head + 1; k < (int)f.size() && f[k] != "  "; ++k) ids.push_back(numbers_after(f[k], 0)[0]);
    return ids;
  }
};

TEST_F(LeverageListing, HeadingOnlyWhenNoStationQualifies) {
  in.sync_transpose();
  call(99);
  const std::vector<std::string> f = lines_of(full);
  const int head = find_line(f, "     Station");
  ASSERT_GE(head, 0);
  EXPECT_EQ(f[head], "     Station     Obser      Pred       Std Resid   Leverage   Cook-D");
  EXPECT_EQ(f[head + 1], "  ");
  EXPECT_EQ(f[head + 2], "  TOTAL REGRESSION ERRORS AND DIAGNOSTICS              SqRoot (log10)");
  EXPECT_TRUE(listed().empty());
}

TEST_F(LeverageListing, ThresholdsAreStrict) {
  in.x(3, 2) = 1.0f;          // h = 1/8 exactly: not listed
  in.y_vector[6] = 0.5f;      // D = 1/8 exactly: not listed
  in.x(10, 2) = 1.25f;        // h = 1/16 + 1/16 x 1.5625 > 1/8: listed
  in.y_vector[14] = 0.5625f;  // D = 0.158 > 1/8: listed
  in.sync_transpose();
  call(99);
  const std::vector<double> ids = listed();
  ASSERT_EQ(ids.size(), 2u);
  EXPECT_EQ(ids[0], 7100100.0);
  EXPECT_EQ(ids[1], 7100150.0);
  // 1X,F10.0,4F12.5,F10.5: id, observed, predicted, std residual, leverage, Cook-D.
  const std::vector<std::string> f = lines_of(full);
  const int head = find_line(f, "     Station");
  EXPECT_EQ(f[head + 1], "   7100100.     0.00000     0.00000     0.00000     0.16016   0.00000");
  EXPECT_EQ(f[head + 2], "   7100150.     0.56250     0.00000     1.12500     0.06250   0.15820");
  // The largest leverage is the one of station 10.
  EXPECT_NE(full.find("                     Maximum Leverage:     0.1602"), std::string::npos);
}

// ---------------------------------------------------------------------------
// Averages of the sums

TEST_F(RegressionReport, FinalEquationAveragesTheSums) {
  const struct {
    int32_t n;
    float pairs;  // N (N - 1) / 2
  } cases[] = {{20, 190.0f}, {21, 210.0f}, {50, 1225.0f}};
  for (const auto& c : cases) {
    Inputs fresh;
    in = fresh;
    for (int i = 1; i <= c.n; ++i) {
      in.x(i, 1) = 1.0f;
      in.x(i, 2) = 0.05f * (float)i;
      in.samp_var[i - 1] = 0.02f;
    }
    in.sync_transpose();
    in.n = c.n;
    const float sum_var = 3.8f, sum_cov = 19.0f;
    in.sum_samp_var = sum_var;
    in.sum_samp_cov = sum_cov;
    call(99);
    ASSERT_TRUE(last.final_fit);
    EXPECT_EQ(last.final_fit->avg_time_sampling_variance, sum_var / (float)c.n) << "N = " << c.n;
    EXPECT_EQ(last.final_fit->avg_sampling_covariance, sum_cov / c.pairs) << "N = " << c.n;
  }
}

TEST_F(RegressionReport, TimeSamplingAndCrossCorrelationLines) {
  // N = 20: avg_tsv = 0.4 / 20 = 0.02, average covariance 1.9 / 190 = 0.01,
  // cross correlation 0.5.
  call(99);
  EXPECT_NE(full.find("\n    Ave. Time-Sampling Error Variance:     0.0200 --->  0.1414\n"), std::string::npos);
  EXPECT_NE(full.find("\n            Average Cross Correlation:     0.5000\n"), std::string::npos);
  EXPECT_NE(full.find("\n      Model Error Variance (gamma**2):     0.0300 --->  0.1732\n"), std::string::npos);
}

// ---------------------------------------------------------------------------
// Final-call statistics against a double-precision reference

// Inverse of the n x n matrix a (leading dimension n), in double,
// by Gauss-Jordan elimination with partial pivoting.
std::vector<double> inverse(const std::vector<double>& a, int n) {
  std::vector<double> m(a), r(n * n, 0.0);
  for (int i = 0; i < n; ++i) r[i + i * n] = 1.0;
  for (int c = 0; c < n; ++c) {
    int piv = c;
    for (int i = c + 1; i < n; ++i)
      if (std::fabs(m[i + c * n]) > std::fabs(m[piv + c * n])) piv = i;
    for (int j = 0; j < n; ++j) std::swap(m[c + j * n], m[piv + j * n]), std::swap(r[c + j * n], r[piv + j * n]);
    const double d = m[c + c * n];
    for (int j = 0; j < n; ++j) m[c + j * n] /= d, r[c + j * n] /= d;
    for (int i = 0; i < n; ++i) {
      if (i == c) continue;
      const double f = m[i + c * n];
      for (int j = 0; j < n; ++j) m[i + j * n] -= f * m[c + j * n], r[i + j * n] -= f * r[c + j * n];
    }
  }
  return r;
}

TEST_F(RegressionReport, FinalStatisticsAgreeWithDoublePrecision) {
  // A GLS fit of 20 stations on a constant and two regressors, with
  // correlated errors, fitted here in double and handed over in 32 bits.
  // Residuals are large beside the error covariance so that stations get
  // listed by influence as well as by leverage.
  const int n = 20, p = 3;
  Inputs fresh;
  in = fresh;
  in.n = n, in.p = p, in.gamma2 = 0.35f;
  std::vector<double> lam(n * n);
  float sum_var = 0.0f, sum_cov = 0.0f;
  for (int i = 1; i <= n; ++i) {
    in.x(i, 1) = 1.0f;
    in.x(i, 2) = (float)(1.0 + 0.15 * i + 0.05 * std::sin(3.0 * i));
    in.x(i, 3) = (float)(0.8 + 0.3 * std::cos(1.7 * i));
    in.samp_var[i - 1] = (float)(0.4 + 0.05 * i);
    in.y_vector[i - 1] = (float)(2.0 + 0.7 * in.x(i, 2) - 0.4 * in.x(i, 3) + 2.5 * std::sin(2.3 * i + 0.5));
    sum_var = sum_var + in.samp_var[i - 1];
  }
  in.x(20, 2) = 5.5f;  // one far-out station of high leverage
  for (int i = 1; i <= n; ++i)
    for (int j = 1; j <= n; ++j) {
      const double cov = 0.4 * std::sqrt((double)in.samp_var[i - 1] * in.samp_var[j - 1]) * std::pow(0.6, std::abs(i - j));
      lam[(i - 1) + (j - 1) * n] = i == j ? in.gamma2 + (double)in.samp_var[i - 1] : cov;
      if (i < j) sum_cov = sum_cov + (float)cov;
    }
  in.sum_samp_var = sum_var, in.sum_samp_cov = sum_cov;
  in.sync_transpose();
  const std::vector<double> li = inverse(lam, n);
  for (int i = 1; i <= n; ++i)
    for (int j = 1; j <= n; ++j) at(in.lambda_inverse, MAX_POOL, i, j) = (float)li[(i - 1) + (j - 1) * n];
  // A = X' Li X, B = A^-1, beta = B X' Li y (from the 32-bit inputs).
  auto X = [&](int i, int j) { return (double)at(in.x_matrix, MAX_POOL, i, j); };
  auto Li = [&](int i, int j) { return (double)at(in.lambda_inverse, MAX_POOL, i, j); };
  std::vector<double> a(p * p, 0.0), xty(p, 0.0);
  for (int u = 1; u <= p; ++u)
    for (int w = 1; w <= p; ++w)
      for (int i = 1; i <= n; ++i)
        for (int k = 1; k <= n; ++k) a[(u - 1) + (w - 1) * p] += X(i, u) * Li(i, k) * X(k, w);
  for (int u = 1; u <= p; ++u)
    for (int i = 1; i <= n; ++i)
      for (int k = 1; k <= n; ++k) xty[u - 1] += X(i, u) * Li(i, k) * in.y_vector[k - 1];
  const std::vector<double> b = inverse(a, p);
  for (int u = 1; u <= p; ++u) {
    double s = 0;
    for (int w = 1; w <= p; ++w) s += b[(u - 1) + (w - 1) * p] * xty[w - 1];
    in.beta[u - 1] = (float)s;
    for (int w = 1; w <= p; ++w) at(in.beta_cov, MAX_VARS, u, w) = (float)b[(u - 1) + (w - 1) * p];
  }
  in.x_site[0] = 1.0f, in.x_site[1] = 2.1f, in.x_site[2] = 0.95f;

  // Reference statistics in double from the same 32-bit inputs.
  auto B = [&](int u, int w) { return (double)at(in.beta_cov, MAX_VARS, u, w); };
  std::vector<double> g(n * n, 0.0);
  for (int i = 1; i <= n; ++i)
    for (int k = 1; k <= n; ++k)
      for (int u = 1; u <= p; ++u)
        for (int w = 1; w <= p; ++w) g[(i - 1) + (k - 1) * n] += X(i, u) * B(u, w) * X(k, w);
  struct Ref { double yhat, s, h, r, d; };
  std::vector<Ref> ref(n);
  double sum_s = 0, max_s = 0, max_h = 0, press = 0;
  for (int i = 1; i <= n; ++i) {
    Ref& q = ref[i - 1];
    q.yhat = 0;
    for (int u = 1; u <= p; ++u) q.yhat += X(i, u) * in.beta[u - 1];
    q.s = g[(i - 1) + (i - 1) * n];
    q.h = 0;
    for (int k = 1; k <= n; ++k) q.h += g[(i - 1) + (k - 1) * n] * Li(k, i);
    const double e = in.y_vector[i - 1] - q.yhat;
    const double v = (double)in.gamma2 + in.samp_var[i - 1] - q.s;
    q.r = e / std::sqrt(v);
    q.d = q.r * q.r * q.s / (p * v);
    sum_s += q.s, max_s = std::max(max_s, q.s), max_h = std::max(max_h, q.h);
    press += std::pow(e / (1 - q.h), 2);
  }
  double ysite = 0, ssite = 0;
  for (int u = 1; u <= p; ++u) ysite += in.beta[u - 1] * (double)in.x_site[u - 1];
  for (int u = 1; u <= p; ++u)
    for (int w = 1; w <= p; ++w) ssite += in.x_site[u - 1] * B(u, w) * in.x_site[w - 1];
  const double vsite = in.gamma2 + ssite;

  call(99);
  const std::vector<std::string> f = lines_of(full);

  // Printed fields against the reference: half a unit of the last printed
  // digit, plus 2E-5 relative to the magnitude for the 32-bit arithmetic of
  // sums of up to 20 products.
  auto near = [](double printed, double exact, double unit) {
    return std::fabs(printed - exact) <= 0.5 * unit + 2e-5 * std::max(1.0, std::fabs(exact));
  };
  const int head = find_line(f, "     Station");
  ASSERT_GE(head, 0);
  std::vector<int> expected_listed, got_listed;
  for (int i = 1; i <= n; ++i) {
    const Ref& q = ref[i - 1];
    ASSERT_GT(std::fabs(q.h - 2.0 * p / n), 1e-4) << "station " << i << " too close to the bound to judge";
    ASSERT_GT(std::fabs(q.d - 4.0 / n), 1e-4) << "station " << i << " too close to the bound to judge";
    if (q.h > 2.0 * p / n || q.d > 4.0 / n) expected_listed.push_back(i);
  }
  for (int k = head + 1; k < (int)f.size() && f[k] != "  "; ++k) {
    const std::vector<double> v = numbers_after(f[k], 0);
    ASSERT_EQ(v.size(), 6u) << f[k];
    const int i = (int)(v[0] - 7100000.0) / 10;
    ASSERT_TRUE(i >= 1 && i <= n) << f[k];
    got_listed.push_back(i);
    const Ref& q = ref[i - 1];
    EXPECT_TRUE(near(v[1], in.y_vector[i - 1], 1e-5)) << f[k];
    EXPECT_TRUE(near(v[2], q.yhat, 1e-5)) << f[k] << " yhat " << q.yhat;
    EXPECT_TRUE(near(v[3], q.r, 1e-5)) << f[k] << " r " << q.r;
    EXPECT_TRUE(near(v[4], q.h, 1e-5)) << f[k] << " h " << q.h;
    EXPECT_TRUE(near(v[5], q.d, 1e-5)) << f[k] << " D " << q.d;
  }
  EXPECT_EQ(got_listed, expected_listed);
  EXPECT_GE(expected_listed.size(), 3u);  // the fixture lists by both rules
  EXPECT_LT(expected_listed.size(), (std::size_t)n);

  auto value_of = [&](const std::string& prefix, int which = 0) -> double {
    const int k = find_line(f, prefix);
    EXPECT_GE(k, 0) << prefix;
    if (k < 0) return NAN;
    std::string rest = f[k].substr(prefix.size());
    for (char& ch : rest)
      if (ch == '-' || ch == '>') ch = ' ';
    return numbers_after(rest, 0).at(which);
  };
  EXPECT_TRUE(near(value_of("      Average Sampling Error Variance: "), sum_s / n, 1e-4));
  EXPECT_TRUE(near(value_of("      Maximum Sampling Error Variance: "), max_s, 1e-4));
  EXPECT_TRUE(near(value_of("                              PRESS/N: "), press / n, 1e-4));
  EXPECT_TRUE(near(value_of("                     Maximum Leverage: "), max_h, 1e-4));
  const double eq_var = sum_s / n + in.gamma2;
  EXPECT_TRUE(near(value_of("      Std. Error Variance of Equation: "), eq_var, 1e-4));
  EXPECT_TRUE(near(value_of(" Sampling Error Variance of Estimation: "), ssite, 1e-4));
  EXPECT_TRUE(near(value_of(" Sampling Error Variance of Estimation: ", 1), std::sqrt(ssite), 1e-4));
  EXPECT_TRUE(near(value_of("      Std Error Variance of Estimation: "), vsite, 1e-4));
  const double pct = 100 * std::sqrt(std::exp(5.302 * vsite) - 1);
  EXPECT_TRUE(near(value_of("          Standard Error of Estimation: "), pct, 1e-2)) << pct;
  const double qsite = std::pow(10.0, ysite);
  EXPECT_NEAR(value_of("     2-year"), qsite, 0.005 + 1e-5 * qsite);

  // Limits: 10^(ysite +/- sqrt(vsite) t), with t the quantile of the t
  // module for N - p degrees of freedom (its own approximation, off the exact
  // quantile by a few 1E-4, is held to account by its tests). Free-form reals
  // carry nine digits; 2E-5 relative covers the 32-bit sums and powers.
  const struct { const char* row; double prob; } levels[] = {
      {"      90-percent   ", 0.95}, {"      67-percent   ", 0.835}, {"      50-percent   ", 0.75}};
  const std::vector<std::string> c = lines_of(console);
  for (const auto& lv : levels) {
    const int k = find_line(c, lv.row);
    ASSERT_GE(k, 0);
    const std::vector<double> v = numbers_after(c[k], 19);
    ASSERT_GE(v.size(), 2u);
    const double half = std::sqrt(vsite) * (double)stutx((float)lv.prob, n - p);
    EXPECT_NEAR(v[0], std::pow(10.0, ysite + half), 2e-5 * std::pow(10.0, ysite + half)) << lv.row;
    EXPECT_NEAR(v[1], std::pow(10.0, ysite - half), 2e-5 * std::pow(10.0, ysite - half)) << lv.row;
  }
}

}  // namespace
