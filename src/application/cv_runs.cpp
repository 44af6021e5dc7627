/*
 * Runs a leave-one-out validation over a grid of configurations and turns its outcome into text
 * tables, CSV and an SVG chart. The grid can first be trimmed to the pool sizes the database can
 * supply; run_cv then computes the outcome, scored against true values when the request carries
 * them. The writers take that outcome as const and do no estimating of their own. Summary and
 * residual rows name their configuration by index into o.configurations, and a summary row with T
 * equal to 0 is the one pooled over T, so most loops here begin by choosing between pooled and
 * per-T rows.
 */
#include "application/cv_runs.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <tuple>

#include "application/results.h"
#include "plot/line_panels.h"
#include "text/csv.h"

using namespace kelvor::detail;

namespace kelvor::app {

namespace kv = kelvor::detail::validation;

namespace {

const char* regressors_name(const kv::Configuration& c) { return c.area_only ? "area" : "all"; }
// Any value other than `same` prints as "stepwise", whose eight letters just fill the %-8s column
// of the tables.
const char* variables_name(const kv::Configuration& c) {
  return c.variables == kelvor::Variables::same ? "same" : "stepwise";
}

// `fmt` must hold exactly one conversion that takes a double. The result is cut at 63 characters,
// and a NaN comes out as printf spells it, not as an empty field.
std::string num(double v, const char* fmt) {
  char b[64];
  std::snprintf(b, sizeof b, fmt, v);
  return b;
}

// T of 0 marks the row pooled over the recurrence intervals, so it prints as "all" and not as a
// number of years.
std::string t_name(int T) { return T == 0 ? std::string("all") : std::to_string(T); }

std::string config_text(const kv::Configuration& c) {
  return "criterion " + std::to_string(c.criterion) + ", " + std::to_string(c.stations) + " stations, regressors " +
         regressors_name(c) + ", variables " + variables_name(c);
}

// An error text as one CSV field.
std::string csv_field(const std::string& v) {
  // Quotes are added only where a comma, quote or line break would split the field, and inner
  // quotes are doubled: a "b", c becomes "a ""b"", c".
  if (v.find_first_of(",\"\n\r") == std::string::npos) return v;
  std::string q = "\"";
  for (char ch : v) q += ch == '"' ? std::string("\"\"") : std::string(1, ch);
  return q + "\"";
}

// Nine significant digits, or an empty field for NaN and infinity, so an undefined value in the
// residuals file reads as missing.
std::string real17(double v) { return std::isfinite(v) ? num(v, "%.9g") : std::string(); }

}  // namespace

// Edits `grid` in place and returns a note for the reader, empty when nothing was dropped. Call it
// before the grid goes into run_cv; the note can be handed to cv_summary_text. If no size fits,
// grid.stations is left empty.
std::string drop_unfit_pool_sizes(const kelvor::Database& db, kv::Grid& grid) {
  // A pool must fit in the database with the station left out; larger ones
  // are skipped, and said so, rather than failing the whole validation.
  std::vector<int> kept, dropped;
  const kv::PoolSizes fits = kv::supported_pool_sizes(db.size(), true);
  // The conditional picks which vector receives n, so both keep grid order. With a largest size of
  // 40, sizes 30, 60, 40 leave 30, 40 in the grid and put 60 in the note.
  for (int n : grid.stations) (n <= fits.largest ? kept : dropped).push_back(n);
  grid.stations = kept;
  if (dropped.empty()) return std::string();
  std::string sizes;
  for (std::size_t k = 0; k < dropped.size(); ++k) sizes += (k ? ", " : "") + std::to_string(dropped[k]);
  return "pool sizes " + sizes + " skipped: with one station left out the database has " +
         std::to_string(db.size() - 1) + " stations";
}

kv::Outcome run_cv(const kelvor::Database& db, const CvRequest& request, const kv::ProgressFn& progress) {
  kv::Outcome o =
      kv::cross_validate(db, request.grid, request.threads, progress, request.bootstrap, request.regional_skew_mse);
  // The truth is joined to an outcome that is already computed, so the summary has to be built
  // again afterwards; without the second step its rows would lack the truth figures that
  // cv_truth_text and the CSV read. An empty truth skips both steps.
  if (!request.truth.empty()) {
    kv::attach_truth(o, request.truth);
    kv::summarise(o, request.threads);
  }
  return o;
}

// Counts from the pooled rows only. Each of them already covers every T, so adding the per-T rows
// would count a failure twice: 2 failures at one T and 1 at another give 3, not 6.
std::size_t cv_failed_estimates(const kv::Outcome& o) {
  std::size_t failed = 0;
  for (const kv::SummaryRow& r : o.summary)
    if (r.T == 0) failed += static_cast<std::size_t>(r.n_failed);
  return failed;
}

std::string cv_summary_text(const kv::Outcome& o, Units units, const std::string& note) {
  std::string s;
  s += "Leave-one-out validation: " + std::to_string(o.n_stations) + " stations, " +
       std::to_string(o.configurations.size()) + (o.configurations.size() == 1 ? " configuration, " : " configurations, ") +
       (units == Units::metric ? "metric" : "English") + " units\n";
  if (!note.empty()) s += note + "\n";
  // The last entry of o.best is taken as the pooled one, so the list must not be empty and its
  // order matters.
  const kv::Best& pooled_best = o.best.back();
  // A negative index means that no configuration was chosen. Both are tested before either is cast
  // to an unsigned index below, where -1 would become a huge subscript.
  if (o.recommended < 0 || pooled_best.config < 0) {
    s += "\nNo configuration estimated any station and T that every configuration estimated.\n";
  } else {
    const kv::SummaryRow& rec = *o.pooled(o.recommended);
    s += "\nRecommended for every T: " + config_text(o.configurations[static_cast<std::size_t>(o.recommended)]) +
         "\n  RMSE " + num(rec.rmse_common, "%.4f") + " log10 (" + num(kv::percent_standard_error(rec.rmse_common), "%.1f") +
         " percent) on the common set, " + std::to_string(rec.n_curves_falling) + " of " +
         std::to_string(o.n_stations) + " stations with a falling curve; ";
    int within = 0;
    // The condition adds 1 or 0, so `within` counts pooled rows only, one per configuration at
    // most, to match the total it is printed against.
    for (const kv::SummaryRow& r : o.summary) within += r.T == 0 && r.within_noise;
    s += std::to_string(within) + " of " + std::to_string(o.configurations.size()) +
         " configurations within noise of the best (" +
         config_text(o.configurations[static_cast<std::size_t>(pooled_best.config)]) + ", RMSE " +
         num(pooled_best.rmse, "%.4f") + ").\n";
  }
  // Only the resamples and the seed come from the outcome. The 2 standard errors, the six T and
  // the tie-break order are fixed wording, so a change to the selection rule must be repeated
  // here.
  s += "\nRule: the best is the smallest RMSE on the common set (the stations and T every configuration\n"
       "estimated), pooled over the six T. A configuration is within noise of it when the difference is\n"
       "under 2 standard errors of a paired bootstrap over stations (" +
       std::to_string(o.bootstrap.resamples) + " resamples, seed " + std::to_string(o.bootstrap.seed) +
       "). Of those, the recommendation\n"
       "has no failed estimates, the fewest stations whose curve falls with T, then the smallest RMSE.\n";
  s += "\nPooled over T (rmse_c on the common set; fail! = failed estimates; net = limits widened by the\n"
       "at-site value's own sampling error, t sqrt(var_prediction + samp_var - 2 cov); rmse_net =\n"
       "sqrt(MSE - samp_var + 2 cov), the model's error against the true QT; falls = stations whose curve falls):\n";
  s += "crit pool regr vars         n  fail  common  rmse_c   delta  se_dlt noise rmse_net  in90 net90 net67 net50 falls\n";
  for (const kv::SummaryRow& r : o.summary) {
    if (r.T != 0) continue;
    const kv::Configuration& c = o.configurations[static_cast<std::size_t>(r.config)];
    char line[256];
    // The widths must agree with the heading line above, column by column. The "!" or a blank
    // after the failure count takes one place either way, which keeps later columns aligned. Index
    // 0, 1 and 2 of the coverage arrays are the 90, 67 and 50 percent limits.
    std::snprintf(line, sizeof line, "%4d %4d %-4s %-8s %6d %5d%s %6d %7.4f %7.4f %7.4f %5s %8.4f %5.3f %5.3f %5.3f %5.3f %5d%s\n",
                  c.criterion, c.stations, regressors_name(c), variables_name(c), r.n_estimated, r.n_failed,
                  r.n_failed > 0 ? "!" : " ", r.n_common, r.rmse_common, r.delta_best, r.se_delta,
                  r.within_noise ? "yes" : "no", r.net_rmse, r.inside[0], r.inside_net[0], r.inside_net[1],
                  r.inside_net[2], r.n_curves_falling, r.config == o.recommended ? "  <- recommended" : "");
    s += line;
  }
  s += "\nPer T (rmse and bias of log10 residuals, at-site minus predicted, over every estimate; SE% = RMSE as a\n"
       "percent standard error; rep% = mean percent error reported; in90/67/50 = inside the printed limits;\n"
       "net90 = inside the widened 90-percent limits; sv = mean at-site sampling variance, log10 units\n"
       "squared; 2cov/sv = the share of it the pool's overlapping records put into the prediction):\n";
  s += "    T crit pool regr vars         n  fail    rmse     bias    SE%   rep%  in90  in67  in50 net90       sv 2cov/sv\n";
  for (const kv::SummaryRow& r : o.summary) {
    if (r.T == 0) continue;
    const kv::Configuration& c = o.configurations[static_cast<std::size_t>(r.config)];
    char line[256];
    // The last column is twice the mean covariance over the mean sampling variance: 0.001 and
    // 0.004 give 0.5, half of the variance. When no sampling variance is defined the ratio has no
    // meaning and is printed as it comes.
    std::snprintf(line, sizeof line,
                  "%5s %4d %4d %-4s %-8s %6d %5d %7.4f %8.4f %6.1f %6.1f %5.3f %5.3f %5.3f %5.3f %8.5f %7.3f\n",
                  t_name(r.T).c_str(), c.criterion, c.stations, regressors_name(c), variables_name(c), r.n_estimated,
                  r.n_failed, r.rmse, r.bias, r.rmse_percent, r.mean_percent_error, r.inside[0], r.inside[1],
                  r.inside[2], r.inside_net[0], r.mean_samp_var, 2.0 * r.mean_cov / r.mean_samp_var);
    s += line;
  }
  // Configurations can differ in this count, so the largest is reported. It counts estimates, one
  // per station and T, and the division turns it into stations: with six intervals, 12 estimates
  // are 2 stations.
  int undefined = 0;
  for (const kv::SummaryRow& r : o.summary)
    if (r.T == 0) undefined = std::max(undefined, r.n_samp_var_undefined);
  if (undefined > 0)
    s += "\n" + std::to_string(undefined / kelvor::N_INTERVALS) +
         " station(s) without years of record of their own: their at-site sampling variance is not defined, so\n"
         "they are left out of sv, rmse_net and the widened coverage (up to " + std::to_string(undefined) +
         " estimates per configuration)\n";
  if (o.n_skipped > 0)
    s += "\n" + std::to_string(o.n_skipped) + " station-configuration pairs skipped: shape or slope unknown\n";
  return s;
}

// Columns are found by header name, so their order in the file is free, but each station needs a
// value for every recurrence interval. A table with no rows gives an empty truth, which run_cv
// treats as none supplied.
kv::Truth read_cv_truth(const std::string& path) {
  const CsvTable t = read_csv(read_text_file(path), path);
  const std::size_t station = require_column(t, "station");
  std::array<std::size_t, kelvor::N_INTERVALS> cols{};
  // Slot k belongs to RECURRENCE_INTERVALS[k]. The values carry no T of their own, so whatever
  // reads the truth relies on this order.
  for (int k = 0; k < kelvor::N_INTERVALS; ++k)
    cols[static_cast<std::size_t>(k)] =
        require_column(t, "true_log_q" + std::to_string(kelvor::RECURRENCE_INTERVALS[static_cast<std::size_t>(k)]));
  kv::Truth truth;
  for (const CsvRow& r : t.rows) {
    std::array<double, kelvor::N_INTERVALS> q{};
    for (std::size_t k = 0; k < cols.size(); ++k) q[k] = field_double(t, r, cols[k]);
    // The station number is parsed as a double and rounded to the nearest integer for the key. A
    // station listed twice keeps the values of its later row.
    truth[std::llround(field_double(t, r, station))] = q;
  }
  return truth;
}

std::string cv_truth_text(const kv::Outcome& o, const std::string& path) {
  std::string s = "\nAgainst the true QT of " + path +
                  " (rmse_true = RMSE of log10 predicted minus true; rmse_net = sqrt(MSE - sv + 2 cov), its\n"
                  "estimate from the at-site values; rmse_sv = sqrt(MSE - sv), the estimate without the covariance;\n"
                  "true90/67/50 = true values inside the printed limits):\n";
  s += "    T crit pool regr vars         n rmse_true rmse_net  rmse_sv true90 true67 true50\n";
  for (const kv::SummaryRow& r : o.summary) {
    // Rows that were compared with no true value are left out of the table, whether pooled or per
    // T.
    if (r.n_truth == 0) continue;
    const kv::Configuration& c = o.configurations[static_cast<std::size_t>(r.config)];
    // net_mse is MSE - sv + 2 cov, so taking 2 cov off again leaves MSE - sv. With MSE 0.050, sv
    // 0.010 and cov 0.002, net_mse is 0.044 and this is 0.040, printed as a root of 0.2. NaN
    // stands for no defined sampling variance; it fails the >= 0 test below, as does a negative
    // difference, and both print as nan.
    const double mse_sv = r.n_samp_var > 0 ? r.net_mse - 2.0 * r.mean_cov : std::nan("");
    char line[256];
    std::snprintf(line, sizeof line, "%5s %4d %4d %-4s %-8s %6d %9.4f %8.4f %8.4f %6.3f %6.3f %6.3f\n",
                  t_name(r.T).c_str(), c.criterion, c.stations, regressors_name(c), variables_name(c), r.n_truth,
                  r.rmse_truth, r.net_rmse, mse_sv >= 0.0 ? std::sqrt(mse_sv) : std::nan(""), r.truth_inside[0],
                  r.truth_inside[1], r.truth_inside[2]);
    s += line;
  }
  return s;
}

// One line per summary row, pooled and per T alike. The header and the fields are written
// separately, so a new column must go into both at the same place, including the branches that
// write blanks.
std::string cv_summary_csv(const kv::Outcome& o) {
  std::string s =
      "criterion,stations,regressors,variables,T,n_estimated,n_failed,rmse_log,bias_log,rmse_percent,"
      "mean_percent_error,inside90,inside67,inside50,inside_net90,inside_net67,inside_net50,n_samp_var,"
      "n_samp_var_undefined,mean_at_site_sampling_variance,mean_cov_prediction_at_site,net_rmse_log,n_common,"
      "rmse_common_log,delta_best,se_delta,within_noise,n_curves_falling,n_truth,rmse_truth_log,truth_inside90,"
      "truth_inside67,truth_inside50,best,recommended\n";
  for (const kv::SummaryRow& r : o.summary) {
    const kv::Configuration& c = o.configurations[static_cast<std::size_t>(r.config)];
    bool best = false;
    // o.best is matched on T as well as configuration, so "best" marks the winner for that row's
    // own T, while "recommended" can be yes on a pooled row only.
    for (const kv::Best& b : o.best) best = best || (b.T == r.T && b.config == r.config);
    const bool pooled = r.T == 0;
    s += std::to_string(c.criterion) + "," + std::to_string(c.stations) + "," + regressors_name(c) + "," +
         variables_name(c) + "," + t_name(r.T) + "," + std::to_string(r.n_estimated) + "," +
         std::to_string(r.n_failed) + "," + num(r.rmse, "%.9g") + "," + num(r.bias, "%.9g") + "," +
         num(r.rmse_percent, "%.9g") + "," + num(r.mean_percent_error, "%.9g");
    // The header names three levels in the order 90, 67, 50, so N_LEVELS and the array order must
    // stay in step with it.
    for (int k = 0; k < kv::N_LEVELS; ++k) s += "," + num(r.inside[k], "%.9g");
    for (int k = 0; k < kv::N_LEVELS; ++k) s += "," + num(r.inside_net[k], "%.9g");
    s += "," + std::to_string(r.n_samp_var) + "," + std::to_string(r.n_samp_var_undefined) + "," +
         num(r.mean_samp_var, "%.9g") + "," + num(r.mean_cov, "%.9g") + "," + num(r.net_rmse, "%.9g") + "," +
         std::to_string(r.n_common) + "," + num(r.rmse_common, "%.9g") + "," +
         (pooled ? num(r.delta_best, "%.9g") + "," + num(r.se_delta, "%.9g") + "," + (r.within_noise ? "yes" : "no") +
                       "," + std::to_string(r.n_curves_falling)
                 : std::string(",,,")) +
         "," + std::to_string(r.n_truth) + "," + (r.n_truth > 0 ? num(r.rmse_truth, "%.9g") : "") + "," +
         (r.n_truth > 0 ? num(r.truth_inside[0], "%.9g") + "," + num(r.truth_inside[1], "%.9g") + "," +
                              num(r.truth_inside[2], "%.9g")
                        : std::string(",,")) +
         "," + (best ? "yes" : "no") + "," + (pooled && r.config == o.recommended ? "yes" : "no") + "\n";
  }
  return s;
}

// Streams the rows through `write` in pieces, so the full text is never held at once. A piece can
// hold many lines, and its view is valid only during the call because the buffer is cleared and
// reused.
void write_cv_residuals(const std::function<void(std::string_view)>& write, const kv::Outcome& o) {
  write("station,criterion,stations,regressors,variables,T,at_site_log,predicted_log,residual,var_prediction,"
          "percent_error,df,samp_var,cov_prediction_at_site,lower90,upper90,lower67,upper67,lower50,upper50,"
          "inside90,inside67,inside50,inside_net90,inside_net67,inside_net50,curve_falls,true_log,error\n");
  std::string chunk;
  for (const kv::ResidualRow& r : o.residuals) {
    const kv::Configuration& c = o.configurations[static_cast<std::size_t>(r.config)];
    // The station number goes through %.0f, which prints it in full without an exponent; integers
    // up to 2^53 are exact as doubles.
    chunk += num(static_cast<double>(r.station), "%.0f") + "," + std::to_string(c.criterion) + "," + std::to_string(c.stations) + "," +
             regressors_name(c) + "," + variables_name(c) + "," + std::to_string(r.T) + "," + real9(r.at_site_log) + ",";
    if (r.ok()) {
      chunk += real9(r.predicted_log) + "," + real9(r.residual) + "," + real9(r.var_prediction) + "," +
               real9(r.percent_error) + "," + std::to_string(r.df) + "," + real17(r.samp_var) + "," +
               real17(r.cov_prediction);
      for (int k = 0; k < kv::N_LEVELS; ++k) chunk += "," + real9(r.lower[k]) + "," + real9(r.upper[k]);
      for (int k = 0; k < kv::N_LEVELS; ++k) chunk += std::string(",") + (r.inside[k] ? "1" : "0");
      // Without a sampling variance there are no widened limits to be inside of, so the field
      // stays empty; a 0 would read as a miss.
      for (int k = 0; k < kv::N_LEVELS; ++k)
        chunk += std::string(",") + (r.samp_var_defined() ? (r.inside_net[k] ? "1" : "0") : "");
      chunk += std::string(",") + (r.curve_falls ? "1" : "0") + "," + real17(r.true_log) + ",\n";
    } else {
      // A failed estimate keeps its first seven fields and leaves the next 21, predicted_log to
      // true_log, empty, so that the error text lands in the 29th and last column. Adding a column
      // between them means changing this count.
      chunk += std::string(21, ',') + csv_field(r.error) + "\n";
    }
    // Tested after whole rows, so a piece ends on a line break and may run slightly past 1 MiB.
    if (chunk.size() > (1u << 20)) {
      write(chunk);
      chunk.clear();
    }
  }
  // Hands over what is left since the last full piece; this may be empty.
  write(chunk);
}

// Draws two groups of panels, error and coverage, with one panel per recurrence interval in each.
// Both groups are filled in the same pass, so panels and series line up between them.
std::string cv_svg(const kv::Outcome& o, Units units) {
  plot::PanelsInput in;
  in.title = "Leave-one-out validation over " + std::to_string(o.n_stations) + " stations (" +
             (units == Units::metric ? "metric" : "English") + " units)";
  in.x_label = "Stations pooled (count)";
  in.columns = 3;
  plot::PanelGroup rmse{"Root-mean-square error of log10 QT (at-site minus predicted)", "RMSE (log10 units)", {}, {}, {}, {}};
  plot::PanelGroup cover{"At-site values inside the 90-percent limits widened by their own sampling error",
                         "Coverage (%)", {}, 90.0, {}, {}};
  for (int T : kelvor::RECURRENCE_INTERVALS) {
    plot::Panel pr{std::to_string(T) + "-year", {}}, pc{std::to_string(T) + "-year", {}};
    // One series per criterion, regressor set and variables choice, pool sizes in grid order.
    std::vector<std::tuple<int, bool, kelvor::Variables>> keys;
    // Keys are kept in order of first appearance, and the list is the same for every T, so a
    // series has the same position in each panel.
    for (const kv::Configuration& c : o.configurations) {
      std::tuple<int, bool, kelvor::Variables> k{c.criterion, c.area_only, c.variables};
      if (std::find(keys.begin(), keys.end(), k) == keys.end()) keys.push_back(k);
    }
    for (const auto& k : keys) {
      plot::Series sr, sc;
      sr.name = sc.name = "criterion " + std::to_string(std::get<0>(k)) + ", " +
                          (std::get<1>(k) ? "area only" : "area, slope, shape") +
                          (std::get<1>(k) ? "" : std::get<2>(k) == kelvor::Variables::same ? ", one set" : ", stepwise");
      std::vector<std::pair<int, const kv::SummaryRow*>> pts;
      for (const kv::SummaryRow& r : o.summary) {
        const kv::Configuration& c = o.configurations[static_cast<std::size_t>(r.config)];
        // T here is a real recurrence interval, so the pooled rows with T of 0 drop out. The
        // stored pointers refer into o.summary, which is not changed while they are in use.
        if (r.T == T && c.criterion == std::get<0>(k) && c.area_only == std::get<1>(k) && c.variables == std::get<2>(k))
          pts.emplace_back(c.stations, &r);
      }
      // Sorted by pool size so that x rises along the series, whatever order the grid listed the
      // sizes in.
      std::sort(pts.begin(), pts.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
      for (const auto& p : pts) {
        const bool any = p.second->n_estimated > 0;
        sr.x.push_back(p.first);
        sc.x.push_back(p.first);
        // A pool size with no estimates still gets its x, with NaN as y, so that the x and y lists
        // stay equal in length.
        sr.y.push_back(any ? p.second->rmse : std::nan(""));
        // A fraction becomes a percentage to suit the axis and the 90.0 given to the group: 0.87
        // is plotted as 87.
        sc.y.push_back(any && p.second->n_samp_var > 0 ? 100.0 * p.second->inside_net[0] : std::nan(""));
      }
      pr.series.push_back(sr);
      pc.series.push_back(sc);
    }
    rmse.panels.push_back(pr);
    cover.panels.push_back(pc);
  }
  in.groups = {rmse, cover};
  return plot::line_panels_svg(in);
}

}  // namespace kelvor::app
