// Regression report of one recurrence interval.
//
// A step call writes the coefficient table of one stepwise fit to the FULL
// output. The final call writes the final equation with its leverage and
// influence listing and its error totals, then the estimate at the ungaged site
// with its errors and its 90-, 67- and 50-percent limits (partly to the console
// and the SUMMARY output too), and the hint and warning notices. All arithmetic
// is 32-bit in the order written, sums in index order; sqrt, exp and pow go
// through double and back.
#include "legacy/regression_report.h"

#include <cmath>
#include <string_view>

#include "core/records.h"
#include "text/stop.h"
#include "numerics/kernels.h"
#include "numerics/student.h"
#include "text/channels.h"
#include "legacy/rule.h"
#include "text/textfmt.h"

namespace {

constexpr int32_t FINAL_STEP_ABOVE = 98;  // step numbers above this mark the final call
constexpr float P_FLOOR = 0.0001f;        // smallest P-value shown: F6.4 cannot show less
constexpr float LN10_SQUARED = 5.302f;    // (ln 10)^2 to four figures: log10 variance -> ln variance
constexpr float HINT_PERCENT = 55.0f;     // percent error from which the hint is written

// Limits: two-sided level and the one-sided probability of its upper t quantile.
struct LimitLevel {
  const char* row_text;
  const char* closing_text;
  float probability;
};
const LimitLevel LIMIT_LEVELS[3] = {
    {"     90-percent   ", "   Limits are two-", 0.95f},
    {"     67-percent   ", "   tailed, or ___%", 0.835f},   // 16.5 percent in each tail
    {"     50-percent   ", "   bounding limits.", 0.75f},
};

float f_sqrt(float v) { return (float)std::sqrt((double)v); }
float f_exp(float v) { return (float)std::exp((double)v); }
float f_pow10(float v) { return (float)std::pow(10.0, (double)v); }

// Standard error in percent of a log-normally distributed quantity whose
// base-10 logarithm has variance `var`.
float percent_error(float var) { return 100.0f * f_sqrt(f_exp(LN10_SQUARED * var) - 1.0f); }

// An 8-character fixed label seen whole.
std::string_view label8(const char* field) { return std::string_view(field, LABEL_LEN); }

// The name of the station-selection criterion shown in the pool header.
std::string_view criterion_label(int32_t criterion) {
  // An unlisted value gives an empty name, so the header line is still written, just without a
  // criterion.
  switch (criterion) {
    case 1: return "PROXIMITY (1) alpha = 1.5 log10";
    case 2: return "SIMILARITY (2) CDA, Cf25, SL, SH, Distance";
    case 3: return "SIMILARITY (3) CDA, Cf25";
    default: return "";  // the dialogue admits only 1..3
  }
}

// Coefficient table of the current fit (FULL output): betas, standard errors,
// t ratios and, for every coefficient but the constant, two-sided P-values.
void write_coefficient_table(const float* beta_cov, const float* beta,
                             const char (*model_label)[8], int32_t p, int32_t n) {
  write_laid(g_full, R"~("  Regression Coefficients (Betas)",/,)~"
                     R"("  Variable      Beta       Std Error   T for Ho:Beta=0","  P-Value > |T|")");
  const int32_t df = n - p;
  const float se1 = f_sqrt(at(beta_cov, MAX_VARS, 1, 1));
  const float t1 = beta[0] / se1;
  write_laid(g_full, R"("  Constant",3X,F10.5,3X,F7.4,9X,F8.4)", {beta[0], se1, t1});
  for (int32_t j = 2; j <= p; ++j) {
    const float se = f_sqrt(at(beta_cov, MAX_VARS, j, j));
    const float t = beta[j - 1] / se;
    float pval = 2.0f * stutp(-std::fabs(t), df);
    if (pval < P_FLOOR) pval = P_FLOOR;
    write_laid(g_full, R"(2X,A8,3X,F10.5,3X,F7.4,9X,F8.4,12X,F6.4)",
               {label8(model_label[j - 2]), beta[j - 1], se, t, pval});
  }
}

// Hint that a large percent error may be improved by another run (FULL output).
void write_hint(std::string_view t5) {
  // Each call writes one line, and text broken into two quoted pieces still joins on that line.
  // The interval label lands in the middle of a sentence, as in "accurate  10-year".
  write_laid(g_full, R"(/,"   HELPFUL HINT--")");
  write_laid(g_full, R"("   Testing during development of program indicated that"," percent errors")");
  write_laid(g_full, R"("   in excess of about 55% might be higher than ","necessary.  A NEW")");
  write_laid(g_full, R"("   regression equation generated with different options ","often resulted")");
  write_laid(g_full, R"("   in a smaller precent error.  An inference could be ","made that the")");
  write_laid(g_full, R"("   smaller percent error regression produces a more ","accurate",A5,"year")", {t5});
  write_laid(g_full, R"("   peak streamflow estimate than the regression shown ","here.")");
}

// Warning that the site lies outside the range of the pool's data (one channel).
void write_warning(OutChannel& ch, std::string_view t5) {
  // The caller picks the channel, so FULL and the console get the same wording. A leading slash in
  // a format puts an empty line before a new paragraph.
  write_laid(ch, R"(/,2X,"*** WARNING ***********************")");
  write_laid(ch, R"("  Estimation is OUTSIDE range of observed data.")");
  write_laid(ch, R"("  Basin characteristics of ungaged site are substanitally ","different from ")");
  write_laid(ch, R"("  the basin characteristics of the selected stations.")");
  write_laid(ch, R"(/,"  ** Specifically, the sampling error variance of estimation ","is larger than ")");
  write_laid(ch, R"("  the maximum sampling error variance of the selected ","stations.")");
  write_laid(ch, R"("  Therefore, the GLS regression model and its estimates ","might not be")");
  write_laid(ch, R"("  appropriate for peak-streamflow frequency estimation for ","the ungaged site.")");
  write_laid(ch, R"(/,"  ** The user assumes complete responsibility for the use and ","interpretation ")");
  write_laid(ch, R"("     of the presented values.")");
  write_laid(ch, R"(/,"  ** However, choosing different station selection criteria ","might produce")");
  write_laid(ch, R"("     a different set of stations, which in turn ","might alter")");
  write_laid(ch, R"("     the regression so that the ungaged site lies WITHIN ","range of")");
  write_laid(ch, R"("     the observed data.  This is a situation where it might be"," appropriate")");
  write_laid(ch, R"("      to reconsider the",A5,"year peak streamflow in favor of"," an")", {t5});
  write_laid(ch, R"("      alternative value from another 'run' of the program.")");
}

// Step call: pool header on step 1, then the step title and coefficient table.
void write_step(int32_t step, std::string_view t5, const float* beta_cov, const float* beta,
                const char (*model_label)[8], int32_t p, int32_t n, int32_t criterion) {
  if (step == 1) {
    write_free(g_full, {" "});
    write_laid(g_full, R"("   Number of stations in ","regression = ",I2)", {n});
    write_laid(g_full, R"~("   Stations chosen by ",A,/,20X,"(see text for details)",/)~",
               {criterion_label(criterion)});
  }
  write_laid(g_full, R"("  STEPWISE GLS REGRESSION FOR ",A5,"YEAR PEAK === STEP ",I2)", {t5, step});
  write_coefficient_table(beta_cov, beta, model_label, p, n);
  write_free(g_full, {" "});
}

}  // namespace

void output(int32_t step, int32_t t_index, const float* x_matrix, const float* xt_matrix,
            const float* beta_cov, const float* lambda_inverse, const float* beta,
            const float* x_site, const float* y_vector, const float* samp_var,
            const float* pool_station_id, const char (*model_label)[8], const char (*t_label)[8],
            float site_area, float site_slope, float site_shape, float gamma2, float& sum_samp_var,
            float& sum_samp_cov, int32_t n_model_vars, int32_t n_stations, const char* site_name,
            char unit_code, int32_t criterion) {
  if (step < 1) {
    write_free(g_console, {"ERROR--Improper call of OUTPUT subroutine. IOUT<=0"});
    fatal_stop();
  }
  const int32_t p = n_model_vars;
  const int32_t n = n_stations;
  const std::string_view t5 = label8(t_label[t_index - 1]);  // shown through A5

  if (step <= FINAL_STEP_ABOVE) {
    write_step(step, t5, beta_cov, beta, model_label, p, n, criterion);
    return;
  }

  OutChannel* const all_three[3] = {&g_console, &g_summary, &g_full};
  OutChannel* const console_and_full[2] = {&g_console, &g_full};

  for (OutChannel* ch : all_three) write_rule(*ch);
  write_laid(g_full, R"("  FINAL GLS REGRESSION FOR ",A5,"YEAR PEAK === FINAL EQUATION")", {t5});
  write_coefficient_table(beta_cov, beta, model_label, p, n);
  write_free(g_full, {" "});

  // Predictions yhat = X beta; G = X (B X') whose diagonal s(i) is the sampling
  // error variance of the estimate at station i; H = G L^-1 whose diagonal h(i)
  // is the leverage. The products keep the kernel's summation order; of H only
  // the diagonal is read, so only the diagonal is formed, each entry the sum
  // the full product would give it.
  float yhat[MAX_POOL];
  float w_matrix[MAX_VARS * MAX_POOL];  // ld 10
  float g_matrix[MAX_POOL * MAX_POOL];  // ld 50
  float h_diag[MAX_POOL];
  mltply(yhat, x_matrix, beta, n, p, 1, MAX_POOL, MAX_POOL, MAX_VARS);
  mltply(w_matrix, beta_cov, xt_matrix, p, p, n, MAX_VARS, MAX_VARS, MAX_VARS);
  mltply(g_matrix, x_matrix, w_matrix, n, p, n, MAX_POOL, MAX_POOL, MAX_VARS);
  for (int32_t i = 1; i <= n; ++i) {
    float hs = 0.0f;  // row i of G times column i of L^-1, as mltply sums it
    for (int32_t k = 1; k <= n; ++k) hs = hs + at(g_matrix, MAX_POOL, i, k) * at(lambda_inverse, MAX_POOL, k, i);
    h_diag[i - 1] = hs;
  }

  write_laid(g_full, R"~(/,"  High Leverage or Highly Influencial Observations"," (log10 if applicable)",/,)~"
                     R"("     Station",T15,"   Obser",T27,"  Pred",T39," Std Resid",T51," Leverage",T62," Cook-D")");

  const float pf = (float)p;
  const float nf = (float)n;
  const float h_bound = (float)(p + p) / nf;  // twice the mean leverage p / N
  const float d_bound = 4.0f / nf;
  float sum_s = 0.0f, max_s = 0.0f, max_h = 0.0f, press = 0.0f;
  for (int32_t i = 1; i <= n; ++i) {
    const float s = at(g_matrix, MAX_POOL, i, i);
    const float h = h_diag[i - 1];
    const float e = y_vector[i - 1] - yhat[i - 1];
    sum_s = sum_s + s;
    if (s > max_s) max_s = s;
    if (h >= max_h) max_h = h;
    const float deleted = e / (1.0f - h);  // PRESS residual
    press = press + deleted * deleted;
    const float v = gamma2 + samp_var[i - 1] - s;
    const float r = e / f_sqrt(v);
    const float d = r * r * s / (pf * v);
    if (h > h_bound || d > d_bound)
      write_laid(g_full, "1X,F10.0,F12.5,F12.5,F12.5,F12.5,F10.5",
                 {pool_station_id[i - 1], y_vector[i - 1], yhat[i - 1], r, h, d});
  }
  write_free(g_full, {" "});

  const float avg_s = sum_s / nf;
  const float press_n = press / nf;
  const float avg_tsv = sum_samp_var / nf;
  const float avg_cov = sum_samp_cov / ((nf / 2.0f) * (float)(n - 1));  // N (N - 1) / 2 pairs
  const float cross = avg_cov / avg_tsv;
  const float eq_var = avg_s + gamma2;
  const float eq_pct = percent_error(eq_var);

  write_free(g_full, {" TOTAL REGRESSION ERRORS AND DIAGNOSTICS", "              SqRoot (log10)"});
  write_laid(g_full, R"("      Average Sampling Error Variance: ",F10.4," --->",F8.4)", {avg_s, f_sqrt(avg_s)});
  write_laid(g_full, R"("      Maximum Sampling Error Variance: ",F10.4," --->",F8.4)", {max_s, f_sqrt(max_s)});
  write_laid(g_full, R"("      Model Error Variance (gamma**2): ",F10.4," --->",F8.4)", {gamma2, f_sqrt(gamma2)});
  write_laid(g_full, R"("      Std. Error Variance of Equation: ",F10.4," --->",F8.4)", {eq_var, f_sqrt(eq_var)});
  write_laid(g_full, R"("      Std. Error Variance of Equation: ",F7.2," percent")", {eq_pct});
  write_laid(g_full, R"("    Ave. Time-Sampling Error Variance: ",F10.4," --->",F8.4)", {avg_tsv, f_sqrt(avg_tsv)});
  write_laid(g_full, R"("                              PRESS/N: ",F10.4)", {press_n});
  write_laid(g_full, R"("            Average Cross Correlation: ",F10.4)", {cross});
  write_laid(g_full, R"("                     Maximum Leverage: ",F10.4)", {max_h});

  // The site: ysite = x_site' beta, ssite = x_site' B x_site.
  float ysite = 0.0f;
  for (int32_t j = 1; j <= p; ++j) ysite = ysite + beta[j - 1] * x_site[j - 1];
  const float qsite = f_pow10(ysite);
  float ssite = 0.0f;
  for (int32_t i = 1; i <= p; ++i) {
    float wi = 0.0f;
    for (int32_t j = 1; j <= p; ++j) wi = wi + at(beta_cov, MAX_VARS, i, j) * x_site[j - 1];
    ssite = ssite + x_site[i - 1] * wi;
  }
  const float vsite = gamma2 + ssite;
  const float pctsite = percent_error(vsite);

  const int32_t df = n - p;
  float upper[3], lower[3];
  for (int k = 0; k < 3; ++k) {
    const float q = stutx(LIMIT_LEVELS[k].probability, df);
    const float half = f_sqrt(vsite) * q;
    upper[k] = f_pow10(ysite + half);
    lower[k] = f_pow10(ysite - half);
  }

  const bool metric = unit_code == 'M';
  for (OutChannel* ch : all_three)
    write_laid(*ch, R"("  UNGAGED SITE ESTIMATION ",A)",
               {metric ? "(cubic meters per second)" : "(cubic feet per second)"});
  for (OutChannel* ch : console_and_full) write_laid(*ch, "3X,A", {"   T-year    Estimation"});
  for (OutChannel* ch : all_three) {
    write_laid(*ch, R"(2X,A5,"year",F12.2,/)", {t5, qsite});
    write_free(*ch, {" ESTIMATION ERRORS AND LIMITS           ", "              Sqroot (log10)"});
    write_laid(*ch, R"("          Standard Error of Estimation: ",F7.2," percent",/,)"
                    R"("      Std Error Variance of Estimation: ",F9.4," --->",F8.4,/,)"
                    R"(" Sampling Error Variance of Estimation: ",F9.4," --->",F8.4)",
               {pctsite, vsite, f_sqrt(vsite), ssite, f_sqrt(ssite)});
    if (ch == &g_full && pctsite >= HINT_PERCENT) write_hint(t5);
    write_free(*ch, {" "});
    write_free(*ch, {" Estimation Limits     Upper         Lower"});
    for (int k = 0; k < 3; ++k) {
      if (ch == &g_full)
        write_free(*ch, {LIMIT_LEVELS[k].row_text, upper[k], lower[k]});
      else
        write_free(*ch, {LIMIT_LEVELS[k].row_text, upper[k], lower[k], LIMIT_LEVELS[k].closing_text});
    }
  }

  write_laid(g_full, R"(/,"  UNGAGED SITE SUMMARY")");
  write_laid(g_full, R"("        Ungaged Site Name: ",A30)", {std::string_view(site_name, SITE_NAME_LEN)});
  if (metric) {
    write_laid(g_full, R"("             Drainage Area (km^2): ",F8.2)", {site_area});
    write_laid(g_full, R"("              Stream Slope (m/km): ",F8.2)", {site_slope});
  } else {
    write_laid(g_full, R"("             Drainage Area (mi^2): ",F8.2)", {site_area});
    write_laid(g_full, R"("             Stream Slope (ft/mi): ",F8.2)", {site_slope});
  }
  write_laid(g_full, R"("                 Basin Shape (--): ",F8.2)", {site_shape});

  if (ssite > max_s) {
    write_warning(g_full, t5);
    write_warning(g_console, t5);
  }

  for (OutChannel* ch : all_three) {
    write_rule(*ch);
    write_free(*ch, {" "});
  }

  // The next interval rebuilds both sums before reading them again.
  sum_samp_var = avg_tsv;
  sum_samp_cov = avg_cov;
}
