// Regression report of one recurrence interval, from the engine's result.
//
// A step writes the coefficient table of one stepwise fit to the FULL output.
// The final equation writes its leverage and influence listing and its error
// totals, then the estimate at the ungaged site with its errors and its 90-,
// 67- and 50-percent limits (partly to the console and the SUMMARY output
// too), and the hint and warning notices. Every number is the engine's; this
// writer only lays them out.
#include "kelvor2003/regression_report.h"

#include <cmath>
#include <string_view>

#include "core/constants.h"
#include "kelvor2003/console_channels.h"
#include "kelvor2003/rule.h"
#include "numerics/via_double.h"
#include "text/textfmt.h"

using namespace kelvor::detail;

namespace {

// Limit rows: the interactive program's three levels, in the order of the
// engine's default levels.
struct LimitText {
  // Opens the row on all three channels.
  const char* row_text;
  // Ends the row on the console and SUMMARY only. Read down the three rows, these pieces form one
  // remark: "Limits are two-tailed, or ___% bounding limits."
  const char* closing_text;
};
// Indexed by the same k as the result's limits, so a changed order here would print one level's
// name beside another level's numbers.
const LimitText LIMIT_TEXTS[3] = {
    {"     90-percent   ", "   Limits are two-"},
    {"     67-percent   ", "   tailed, or ___%"},
    {"     50-percent   ", "   bounding limits."},
};

// The recurrence-interval label of the reports, shown through A5.

// The name of the station-selection criterion shown in the pool header.
std::string_view criterion_label(int32_t criterion) {
  // Each case returns a string literal, so the view stays valid after the call.
  switch (criterion) {
    case 1: return "PROXIMITY (1) alpha = 1.5 log10";
    case 2: return "SIMILARITY (2) CDA, Cf25, SL, SH, Distance";
    case 3: return "SIMILARITY (3) CDA, Cf25";
    default: return "";  // the dialogue admits only 1..3
  }
}

// Coefficient table of a fit (FULL output): betas, standard errors, t ratios
// and, for every coefficient but the constant, two-sided P-values.
void write_coefficient_table(const kelvor::Fit& fit) {
  // The ~ delimiter is needed because the text holds a closing parenthesis followed by a quote,
  // after (Betas), which would end a plain R"( literal early. The two adjacent literals join into
  // one layout.
  write_laid(g_full, R"~("  Regression Coefficients (Betas)",/,)~"
                     R"("  Variable      Beta       Std Error   T for Ho:Beta=0","  P-Value > |T|")");
  // The constant comes first in the fit, so at least one coefficient must be present. Its row
  // stops after the t ratio and leaves the P-value column empty.
  const kelvor::Coefficient& c1 = fit.coefficients[0];
  write_laid(g_full, R"("  Constant",3X,F10.5,3X,F7.4,9X,F8.4)", {c1.beta, c1.std_error, c1.t_ratio});
  for (std::size_t j = 1; j < fit.coefficients.size(); ++j) {
    const kelvor::Coefficient& c = fit.coefficients[j];
    // The numbers line up with the constant's row because 2X and A8 take ten columns, the length
    // of "  Constant" with its two leading blanks.
    write_laid(g_full, R"(2X,A8,3X,F10.5,3X,F7.4,9X,F8.4,12X,F6.4)",
               {std::string_view(c.label), c.beta, c.std_error, c.t_ratio, c.p_value});
  }
}

// Hint that a large percent error may be improved by another run (FULL output).
void write_hint(std::string_view t5) {
  write_laid(g_full, R"(/,"   HELPFUL HINT--")");
  write_laid(g_full, R"("   Testing during development of program indicated that"," percent errors")");
  write_laid(g_full, R"("   in excess of about 55% might be higher than ","necessary.  A NEW")");
  write_laid(g_full, R"("   regression equation generated with different options ","often resulted")");
  write_laid(g_full, R"("   in a smaller precent error.  An inference could be ","made that the")");
  // This is the one line of the hint that takes a value, the interval label, which is why
  // write_hint needs t5.
  write_laid(g_full, R"("   smaller percent error regression produces a more ","accurate",A5,"year")", {t5});
  write_laid(g_full, R"("   peak streamflow estimate than the regression shown ","here.")");
}

// Warning that the site lies outside the range of the pool's data (one channel).
void write_warning(OutChannel& ch, std::string_view t5) {
  // The channel is a parameter because the same warning goes to the FULL output and to the
  // console, and one body keeps the two texts alike.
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

}  // namespace

// Called once for each stepwise fit, in step order. The station count and criterion are used only
// at step 1; since the numbering restarts with each elimination, the pool header opens an
// interval's steps and is not repeated for later ones.
void write_step_report(const kelvor::Fit& fit, int t_index, int32_t n_stations, int32_t criterion) {
  // t_index counts from 1 and the label table from 0. The explicit length takes eight characters
  // without looking for a terminator, so any trailing blanks stay in the label.
  const std::string_view t5(INTERVAL_LABELS[t_index - 1], 8);
  if (fit.step == 1) {
    write_free(g_full, {" "});
    write_laid(g_full, R"("   Number of stations in ","regression = ",I2)", {n_stations});
    write_laid(g_full, R"~("   Stations chosen by ",A,/,20X,"(see text for details)",/)~",
               {criterion_label(criterion)});
  }
  write_laid(g_full, R"("  STEPWISE GLS REGRESSION FOR ",A5,"YEAR PEAK === STEP ",I2)", {t5, int32_t{fit.step}});
  write_coefficient_table(fit);
  write_free(g_full, {" "});
}

// Reads r.final_fit without testing it, so the caller must check that it is set, as
// estimate_and_report does. FULL gets the whole report, while the console and SUMMARY get the
// estimate, its errors and its limits. The order of the statements is the order of the text on
// each channel.
void write_final_report(const kelvor::IntervalResult& r, int t_index, const kelvor::Result& run) {
  const std::string_view t5(INTERVAL_LABELS[t_index - 1], 8);
  const kelvor::FinalFit& fin = *r.final_fit;
  OutChannel* const all_three[3] = {&g_console, &g_summary, &g_full};
  OutChannel* const console_and_full[2] = {&g_console, &g_full};

  for (OutChannel* ch : all_three) write_rule(*ch);
  write_laid(g_full, R"("  FINAL GLS REGRESSION FOR ",A5,"YEAR PEAK === FINAL EQUATION")", {t5});
  write_coefficient_table(fin.fit);
  write_free(g_full, {" "});

  write_laid(g_full, R"~(/,"  High Leverage or Highly Influencial Observations"," (log10 if applicable)",/,)~"
                     R"("     Station",T15,"   Obser",T27,"  Pred",T39," Std Resid",T51," Leverage",T62," Cook-D")");
  // Only stations flagged high are listed, so the headings can stand above an empty list. With 1X
  // and F10.0 the station number ends in column 11, and the four F12.5 fields end in columns 23,
  // 35, 47 and 59.
  for (const kelvor::StationFit& s : fin.stations)
    if (s.high)
      write_laid(g_full, "1X,F10.0,F12.5,F12.5,F12.5,F12.5,F10.5",
                 {s.station, s.observed, s.predicted, s.std_residual, s.leverage, s.cooks_d});
  write_free(g_full, {" "});

  const float gamma2 = fin.fit.gamma2;
  write_free(g_full, {" TOTAL REGRESSION ERRORS AND DIAGNOSTICS", "              SqRoot (log10)"});
  // The variances are in squared log10 units, so the root beside each one gives the error in log10
  // units: 0.0400 is followed by 0.2000.
  write_laid(g_full, R"("      Average Sampling Error Variance: ",F10.4," --->",F8.4)",
             {fin.avg_sampling_variance, sqrt_via_double(fin.avg_sampling_variance)});
  write_laid(g_full, R"("      Maximum Sampling Error Variance: ",F10.4," --->",F8.4)",
             {fin.max_sampling_variance, sqrt_via_double(fin.max_sampling_variance)});
  write_laid(g_full, R"("      Model Error Variance (gamma**2): ",F10.4," --->",F8.4)", {gamma2, sqrt_via_double(gamma2)});
  write_laid(g_full, R"("      Std. Error Variance of Equation: ",F10.4," --->",F8.4)",
             {fin.equation_variance, sqrt_via_double(fin.equation_variance)});
  // Carries the same caption as the line above but gives the error in percent, so it has no root
  // beside it.
  write_laid(g_full, R"("      Std. Error Variance of Equation: ",F7.2," percent")", {fin.equation_percent});
  write_laid(g_full, R"("    Ave. Time-Sampling Error Variance: ",F10.4," --->",F8.4)",
             {fin.avg_time_sampling_variance, sqrt_via_double(fin.avg_time_sampling_variance)});
  write_laid(g_full, R"("                              PRESS/N: ",F10.4)", {fin.press_n});
  write_laid(g_full, R"("            Average Cross Correlation: ",F10.4)", {fin.avg_cross_correlation});
  write_laid(g_full, R"("                     Maximum Leverage: ",F10.4)", {fin.max_leverage});

  // Selects captions only; the estimate and the site's values are printed as the result holds
  // them.
  const bool metric = run.units == kelvor::Units::metric;
  for (OutChannel* ch : all_three)
    write_laid(*ch, R"("  UNGAGED SITE ESTIMATION ",A)",
               {metric ? "(cubic meters per second)" : "(cubic feet per second)"});
  // SUMMARY goes without this column heading, though it gets the estimate line below it.
  for (OutChannel* ch : console_and_full) write_laid(*ch, "3X,A", {"   T-year    Estimation"});
  for (OutChannel* ch : all_three) {
    write_laid(*ch, R"(2X,A5,"year",F12.2,/)", {t5, r.estimate});
    write_free(*ch, {" ESTIMATION ERRORS AND LIMITS           ", "              Sqroot (log10)"});
    write_laid(*ch, R"("          Standard Error of Estimation: ",F7.2," percent",/,)"
                    R"("      Std Error Variance of Estimation: ",F9.4," --->",F8.4,/,)"
                    R"(" Sampling Error Variance of Estimation: ",F9.4," --->",F8.4)",
               {r.percent_error, r.var_prediction, sqrt_via_double(r.var_prediction), r.var_sampling,
                sqrt_via_double(r.var_sampling)});
    // The hint is written inside the loop so that it falls between the errors and the limits of
    // the FULL output. The channel is recognised by its address.
    if (ch == &g_full && r.hint) write_hint(t5);
    write_free(*ch, {" "});
    write_free(*ch, {" Estimation Limits     Upper         Lower"});
    // Row k takes its wording from LIMIT_TEXTS, not from the limit itself, so the run must keep
    // the default levels and supply at least three limits.
    for (int k = 0; k < 3; ++k) {
      const kelvor::Limit& lim = r.limits[static_cast<std::size_t>(k)];
      if (ch == &g_full)
        write_free(*ch, {LIMIT_TEXTS[k].row_text, lim.upper, lim.lower});
      else
        write_free(*ch, {LIMIT_TEXTS[k].row_text, lim.upper, lim.lower, LIMIT_TEXTS[k].closing_text});
    }
  }

  const kelvor::Site& site = run.site;
  // Cutting and then padding gives the field a fixed length. In Fortran-style layouts a value
  // shorter than its A field is set to the right, so the blanks added here keep a short name at
  // the left; an empty name prints as blanks.
  std::string name = site.name.substr(0, SITE_NAME_LEN);
  name.resize(SITE_NAME_LEN, ' ');
  write_laid(g_full, R"(/,"  UNGAGED SITE SUMMARY")");
  write_laid(g_full, R"("        Ungaged Site Name: ",A30)", {std::string_view(name)});
  // Area and slope have captions for each system of units, while the shape below has no unit and
  // needs only one.
  if (metric) {
    write_laid(g_full, R"("             Drainage Area (km^2): ",F8.2)", {site.area});
    write_laid(g_full, R"("              Stream Slope (m/km): ",F8.2)", {site.slope});
  } else {
    write_laid(g_full, R"("             Drainage Area (mi^2): ",F8.2)", {site.area});
    write_laid(g_full, R"("             Stream Slope (ft/mi): ",F8.2)", {site.slope});
  }
  write_laid(g_full, R"("                 Basin Shape (--): ",F8.2)", {site.shape});

  // SUMMARY does not get the warning, so a reader of that file alone sees the estimate without it.
  if (r.outside_range) {
    write_warning(g_full, t5);
    write_warning(g_console, t5);
  }

  // The closing rule and blank line come after the warning, so that it stays within the interval
  // it belongs to.
  for (OutChannel* ch : all_three) {
    write_rule(*ch);
    write_free(*ch, {" "});
  }
}
