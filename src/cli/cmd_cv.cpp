// `kelvor cv`: leave-one-out validation of every criterion, pool size and
// regressor set over the gaged stations.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <sstream>
#include <tuple>

#include "cli/commands.h"
#include "cli/common.h"
#include "application/databases.h"
#include "application/output_files.h"
#include "application/results.h"
#include "plot/line_panels.h"
#include "text/csv.h"
#include "validation/cross_validation.h"

namespace cli {

namespace {

namespace kv = kelvor::validation;

struct CvArgs {
  std::string data;
  bool no_cache = false;
  std::string units = "english";
  std::string criteria = "1,2,3";
  std::string stations = "20:50:5";
  std::string regressors = "all,area";
  std::string variables = "stepwise,same";
  int threads = 0;
  int resamples = 1000;
  unsigned long long seed = 20030664;
  std::string output, residuals, svg, truth;
};

std::vector<std::string> split(const std::string& text, char sep) {
  std::vector<std::string> out;
  std::string part;
  std::istringstream in(text);
  while (std::getline(in, part, sep)) out.push_back(part);
  return out;
}

int whole_of(const std::string& option, const std::string& text) {
  std::size_t used = 0;
  int v = 0;
  try {
    v = std::stoi(text, &used);
  } catch (const std::exception&) {
    used = 0;
  }
  if (used == 0 || used != text.size()) throw UsageError(option + ": '" + text + "' is not a whole number");
  return v;
}

std::vector<int> criteria_of(const std::string& text) {
  std::vector<int> out;
  for (const std::string& p : split(text, ',')) {
    const int c = whole_of("--criteria", p);
    if (c < 1 || c > 3) throw UsageError("--criteria: " + p + " is not a criterion (1, 2 or 3)");
    out.push_back(c);
  }
  if (out.empty()) throw UsageError("--criteria: no criterion given");
  return out;
}

// "20:50:5" (first:last:step), "30" or "20,30,40".
std::vector<int> stations_of(const std::string& text) {
  std::vector<int> out;
  const std::vector<std::string> r = split(text, ':');
  if (r.size() == 3) {
    const int a = whole_of("--stations", r[0]), b = whole_of("--stations", r[1]), s = whole_of("--stations", r[2]);
    if (s <= 0 || b < a) throw UsageError("--stations: '" + text + "' is not FIRST:LAST:STEP with FIRST <= LAST, STEP > 0");
    for (int n = a; n <= b; n += s) out.push_back(n);
  } else if (r.size() == 1) {
    for (const std::string& p : split(text, ',')) out.push_back(whole_of("--stations", p));
  } else {
    throw UsageError("--stations: '" + text + "' is neither FIRST:LAST:STEP nor a list N[,N...]");
  }
  if (out.empty()) throw UsageError("--stations: no pool size given");
  for (int n : out)
    if (n < 20 || n > 50) throw UsageError("--stations: a pool of " + std::to_string(n) + " is outside 20 to 50");
  return out;
}

std::vector<bool> regressors_of(const std::string& text) {
  std::vector<bool> out;
  for (const std::string& p : split(text, ',')) {
    if (p == "all") out.push_back(false);
    else if (p == "area") out.push_back(true);
    else throw UsageError("--regressors: '" + p + "' is neither 'all' nor 'area'");
  }
  if (out.empty()) throw UsageError("--regressors: no regressor set given");
  return out;
}

std::vector<kelvor::Variables> variables_of_text(const std::string& text) {
  std::vector<kelvor::Variables> out;
  for (const std::string& p : split(text, ',')) {
    if (p == "stepwise") out.push_back(kelvor::Variables::stepwise);
    else if (p == "same") out.push_back(kelvor::Variables::same);
    else throw UsageError("--variables: '" + p + "' is neither 'stepwise' nor 'same'");
  }
  if (out.empty()) throw UsageError("--variables: no choice given");
  return out;
}

const char* regressors_name(const kv::Configuration& c) { return c.area_only ? "area" : "all"; }
const char* variables_name(const kv::Configuration& c) {
  return c.variables == kelvor::Variables::same ? "same" : "stepwise";
}

std::string num(double v, const char* fmt) {
  char b[64];
  std::snprintf(b, sizeof b, fmt, v);
  return b;
}

std::string t_name(int T) { return T == 0 ? std::string("all") : std::to_string(T); }

std::string config_text(const kv::Configuration& c) {
  return "criterion " + std::to_string(c.criterion) + ", " + std::to_string(c.stations) + " stations, regressors " +
         regressors_name(c) + ", variables " + variables_name(c);
}

std::string summary_text(const kv::Outcome& o, Units units, const std::string& note) {
  std::string s;
  s += "Leave-one-out validation: " + std::to_string(o.n_stations) + " stations, " +
       std::to_string(o.configurations.size()) + (o.configurations.size() == 1 ? " configuration, " : " configurations, ") +
       (units == Units::metric ? "metric" : "English") + " units\n";
  if (!note.empty()) s += note + "\n";
  const kv::Best& pooled_best = o.best.back();
  if (o.recommended < 0 || pooled_best.config < 0) {
    s += "\nNo configuration estimated any station and T that every configuration estimated.\n";
  } else {
    const kv::SummaryRow& rec = *o.pooled(o.recommended);
    s += "\nRecommended for every T: " + config_text(o.configurations[static_cast<std::size_t>(o.recommended)]) +
         "\n  RMSE " + num(rec.rmse_common, "%.4f") + " log10 (" + num(kv::percent_standard_error(rec.rmse_common), "%.1f") +
         " percent) on the common set, " + std::to_string(rec.n_curves_falling) + " of " +
         std::to_string(o.n_stations) + " stations with a falling curve; ";
    int within = 0;
    for (const kv::SummaryRow& r : o.summary) within += r.T == 0 && r.within_noise;
    s += std::to_string(within) + " of " + std::to_string(o.configurations.size()) +
         " configurations within noise of the best (" +
         config_text(o.configurations[static_cast<std::size_t>(pooled_best.config)]) + ", RMSE " +
         num(pooled_best.rmse, "%.4f") + ").\n";
  }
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
    std::snprintf(line, sizeof line,
                  "%5s %4d %4d %-4s %-8s %6d %5d %7.4f %8.4f %6.1f %6.1f %5.3f %5.3f %5.3f %5.3f %8.5f %7.3f\n",
                  t_name(r.T).c_str(), c.criterion, c.stations, regressors_name(c), variables_name(c), r.n_estimated,
                  r.n_failed, r.rmse, r.bias, r.rmse_percent, r.mean_percent_error, r.inside[0], r.inside[1],
                  r.inside[2], r.inside_net[0], r.mean_samp_var, 2.0 * r.mean_cov / r.mean_samp_var);
    s += line;
  }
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

// The truth table of generated data: station and true_log_q2 .. true_log_q100.
kv::Truth read_truth(const std::string& path) {
  const CsvTable t = read_csv(read_text_file(path), path);
  const std::size_t station = require_column(t, "station");
  std::array<std::size_t, kelvor::N_INTERVALS> cols{};
  for (int k = 0; k < kelvor::N_INTERVALS; ++k)
    cols[static_cast<std::size_t>(k)] =
        require_column(t, "true_log_q" + std::to_string(kelvor::RECURRENCE_INTERVALS[static_cast<std::size_t>(k)]));
  kv::Truth truth;
  for (const CsvRow& r : t.rows) {
    std::array<double, kelvor::N_INTERVALS> q{};
    for (std::size_t k = 0; k < cols.size(); ++k) q[k] = field_double(t, r, cols[k]);
    truth[std::llround(field_double(t, r, station))] = q;
  }
  return truth;
}

std::string truth_text(const kv::Outcome& o, const std::string& path) {
  std::string s = "\nAgainst the true QT of " + path +
                  " (rmse_true = RMSE of log10 predicted minus true; rmse_net = sqrt(MSE - sv + 2 cov), its\n"
                  "estimate from the at-site values; rmse_sv = sqrt(MSE - sv), the estimate without the covariance;\n"
                  "true90/67/50 = true values inside the printed limits):\n";
  s += "    T crit pool regr vars         n rmse_true rmse_net  rmse_sv true90 true67 true50\n";
  for (const kv::SummaryRow& r : o.summary) {
    if (r.n_truth == 0) continue;
    const kv::Configuration& c = o.configurations[static_cast<std::size_t>(r.config)];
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

std::string summary_csv(const kv::Outcome& o) {
  std::string s =
      "criterion,stations,regressors,variables,T,n_estimated,n_failed,rmse_log,bias_log,rmse_percent,"
      "mean_percent_error,inside90,inside67,inside50,inside_net90,inside_net67,inside_net50,n_samp_var,"
      "n_samp_var_undefined,mean_at_site_sampling_variance,mean_cov_prediction_at_site,net_rmse_log,n_common,"
      "rmse_common_log,delta_best,se_delta,within_noise,n_curves_falling,n_truth,rmse_truth_log,truth_inside90,"
      "truth_inside67,truth_inside50,best,recommended\n";
  for (const kv::SummaryRow& r : o.summary) {
    const kv::Configuration& c = o.configurations[static_cast<std::size_t>(r.config)];
    bool best = false;
    for (const kv::Best& b : o.best) best = best || (b.T == r.T && b.config == r.config);
    const bool pooled = r.T == 0;
    s += std::to_string(c.criterion) + "," + std::to_string(c.stations) + "," + regressors_name(c) + "," +
         variables_name(c) + "," + t_name(r.T) + "," + std::to_string(r.n_estimated) + "," +
         std::to_string(r.n_failed) + "," + num(r.rmse, "%.9g") + "," + num(r.bias, "%.9g") + "," +
         num(r.rmse_percent, "%.9g") + "," + num(r.mean_percent_error, "%.9g");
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

// An error text as one CSV field.
std::string csv_field(const std::string& v) {
  if (v.find_first_of(",\"\n\r") == std::string::npos) return v;
  std::string q = "\"";
  for (char ch : v) q += ch == '"' ? std::string("\"\"") : std::string(1, ch);
  return q + "\"";
}

std::string real17(double v) { return std::isfinite(v) ? num(v, "%.9g") : std::string(); }

void write_residuals(Output& f, const kv::Outcome& o) {
  f.write("station,criterion,stations,regressors,variables,T,at_site_log,predicted_log,residual,var_prediction,"
          "percent_error,df,samp_var,cov_prediction_at_site,lower90,upper90,lower67,upper67,lower50,upper50,"
          "inside90,inside67,inside50,inside_net90,inside_net67,inside_net50,curve_falls,true_log,error\n");
  std::string chunk;
  for (const kv::ResidualRow& r : o.residuals) {
    const kv::Configuration& c = o.configurations[static_cast<std::size_t>(r.config)];
    chunk += num(static_cast<double>(r.station), "%.0f") + "," + std::to_string(c.criterion) + "," + std::to_string(c.stations) + "," +
             regressors_name(c) + "," + variables_name(c) + "," + std::to_string(r.T) + "," + real9(r.at_site_log) + ",";
    if (r.ok()) {
      chunk += real9(r.predicted_log) + "," + real9(r.residual) + "," + real9(r.var_prediction) + "," +
               real9(r.percent_error) + "," + std::to_string(r.df) + "," + real17(r.samp_var) + "," +
               real17(r.cov_prediction);
      for (int k = 0; k < kv::N_LEVELS; ++k) chunk += "," + real9(r.lower[k]) + "," + real9(r.upper[k]);
      for (int k = 0; k < kv::N_LEVELS; ++k) chunk += std::string(",") + (r.inside[k] ? "1" : "0");
      for (int k = 0; k < kv::N_LEVELS; ++k)
        chunk += std::string(",") + (r.samp_var_defined() ? (r.inside_net[k] ? "1" : "0") : "");
      chunk += std::string(",") + (r.curve_falls ? "1" : "0") + "," + real17(r.true_log) + ",\n";
    } else {
      chunk += std::string(21, ',') + csv_field(r.error) + "\n";
    }
    if (chunk.size() > (1u << 20)) {
      f.write(chunk);
      chunk.clear();
    }
  }
  f.write(chunk);
}

std::string plot_svg(const kv::Outcome& o, Units units) {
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
        if (r.T == T && c.criterion == std::get<0>(k) && c.area_only == std::get<1>(k) && c.variables == std::get<2>(k))
          pts.emplace_back(c.stations, &r);
      }
      std::sort(pts.begin(), pts.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
      for (const auto& p : pts) {
        const bool any = p.second->n_estimated > 0;
        sr.x.push_back(p.first);
        sc.x.push_back(p.first);
        sr.y.push_back(any ? p.second->rmse : std::nan(""));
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

int run_cv(const CvArgs& a) {
  kv::Grid grid;
  grid.criteria = criteria_of(a.criteria);
  grid.stations = stations_of(a.stations);
  grid.area_only = regressors_of(a.regressors);
  grid.variables = variables_of_text(a.variables);
  const Units units = kelvor::parse_units(a.units).value_or(Units::english);  // CLI11 checked the word
  // Every output is opened before the work, so a bad path fails in a second.
  // Without -o the table goes to standard output; with it, the CSV instead.
  const std::string dir = resolve_data_dir(a.data);
  OutputSet outputs;
  outputs.add_data_folder(dir);
  Output* table = a.output.empty() ? &outputs.add("the summary table", "-") : nullptr;
  Output* summary_file = a.output.empty() ? nullptr : &outputs.add("-o", a.output);
  Output* residual_file = a.residuals.empty() ? nullptr : &outputs.add("--residuals", a.residuals);
  Output* svg_file = a.svg.empty() ? nullptr : &outputs.add("--svg", a.svg);
  outputs.open();

  // The truth is read before the work, so that a bad file fails at once.
  kv::Truth truth;
  if (!a.truth.empty()) {
    try {
      truth = read_truth(a.truth);
    } catch (const CsvError& e) {
      throw UsageError(std::string("--truth: ") + e.what());
    }
  }
  Databases dbs(dir, !a.no_cache);
  const kelvor::Database& db = dbs.get(units);
  // A pool must fit in the database with the station left out; larger ones
  // are skipped, and said so, rather than failing the whole validation.
  std::vector<int> kept, dropped;
  const kv::PoolSizes fits = kv::supported_pool_sizes(db.size(), true);
  for (int n : grid.stations) (n <= fits.largest ? kept : dropped).push_back(n);
  std::string note;
  if (!dropped.empty()) {
    std::string sizes;
    for (std::size_t k = 0; k < dropped.size(); ++k) sizes += (k ? ", " : "") + std::to_string(dropped[k]);
    note = "pool sizes " + sizes + " skipped: with one station left out the database has " +
           std::to_string(db.size() - 1) + " stations";
    if (kept.empty()) throw UsageError("--stations: " + note + ", and no pool size of 20 or more fits");
    print_warning(note);
  }
  grid.stations = kept;
  kv::Bootstrap bootstrap;  // noise of the comparison
  bootstrap.resamples = a.resamples;
  bootstrap.seed = a.seed;

  // The stations done, and the configuration runs they stand for.
  const std::size_t configs = grid.configurations().size();
  Progress progress(static_cast<std::size_t>(db.size()), "stations");
  auto runs = [configs](std::size_t done) { return std::to_string(done * configs) + " configuration runs"; };
  kv::Outcome o = kv::cross_validate(
      db, grid, a.threads,
      [&](std::size_t done, std::size_t total) {
        if (done < total) progress.show(done, runs(done));
      },
      bootstrap);
  if (!truth.empty()) {
    kv::attach_truth(o, truth);
    kv::summarise(o, a.threads);
  }
  progress.finish(runs(static_cast<std::size_t>(db.size())));

  if (table) table->write(summary_text(o, units, note) + (truth.empty() ? std::string() : truth_text(o, a.truth)));
  if (summary_file) summary_file->write(summary_csv(o));
  if (residual_file) write_residuals(*residual_file, o);
  if (svg_file) svg_file->write(plot_svg(o, units));
  outputs.commit();
  std::size_t failed = 0;
  for (const kv::SummaryRow& r : o.summary)
    if (r.T == 0) failed += static_cast<std::size_t>(r.n_failed);
  if (failed > 0)
    print_warning(std::to_string(failed) + " estimates stopped; they count as failed (see the error column of --residuals)");
  return EXIT_OK;
}

}  // namespace

void add_cv_command(CLI::App& app, Commands& commands) {
  auto a = std::make_shared<CvArgs>();
  CLI::App* cv = app.add_subcommand("cv", "Leave-one-out validation of criteria, pool sizes, regressors and variables");
  cv->footer(
      "Each gaged station in turn is estimated as an ungaged site (its own position, 10^its stored\n"
      "log area, shape and slope) from the database without it, for every configuration of the grid;\n"
      "the log10 residuals against its at-site values are summarised per configuration and T.\n"
      "The summary recommends one configuration for every T: within noise (2 paired-bootstrap\n"
      "standard errors) of the smallest RMSE on the stations and T every configuration estimated,\n"
      "without failures, fewest falling curves, then smallest RMSE.\n"
      "Example (bundled data, the full default grid):\n"
      "  kelvor cv -o cv_summary.csv --residuals cv_residuals.csv --svg cv.svg\n"
      "  kelvor cv --criteria 1 --stations 30 --regressors all --variables same,stepwise --units metric\n"
      "Output: the summary table on stdout (with -o FILE, a CSV of it there instead);\n"
      "--residuals: one row per station, configuration and T, failed estimates with their reason.\n"
      "Pool sizes the database cannot hold with one station left out are skipped with a note.\n"
      "Exit status: 0 done (even when some estimates stopped), 1 the work failed, 2 a wrong option.");
  cv->add_option("--data", a->data,
                 "Folder of mv664.dat and rec664.txt (default: the working directory when it holds "
                 "mv664.dat, else the bundled data)");
  cv->add_flag("--no-cache", a->no_cache,
               "Parse the data files even when the cache (~/.cache/kelvor) holds an image of them");
  cv->add_option("--units", a->units, "english or metric (the database's units)")
      ->check(CLI::IsMember({"english", "metric"}, CLI::ignore_case));
  cv->add_option("--criteria", a->criteria, "Selection criteria to try: list of 1, 2, 3 (default 1,2,3)");
  cv->add_option("--stations", a->stations, "Pool sizes: FIRST:LAST:STEP or N[,N...], 20 to 50 (default 20:50:5)");
  cv->add_option("--regressors", a->regressors, "Regressor sets: all (area, slope, shape), area (default all,area)");
  cv->add_option("--variables", a->variables,
                 "Variables choices: stepwise (each T its own), same (one set for all T) (default stepwise,same;\n"
                 "drainage area alone is run once)");
  cv->add_option("--threads", a->threads, "Worker threads (default: all cores)")->check(CLI::Range(1, 1024));
  cv->add_option("--resamples", a->resamples, "Bootstrap resamples of the stations for the noise (default 1000)")
      ->check(CLI::Range(2, 100000));
  cv->add_option("--seed", a->seed, "Seed of the bootstrap (default 20030664)");
  cv->add_option("--truth", a->truth,
                 "CSV of each station's true log10 QT (station, true_log_q2 .. true_log_q100), as\n"
                 "tools/gen_morva_data --truth writes for the bundled data: adds the errors against it");
  cv->add_option("-o,--output", a->output, "Summary CSV file ('-' for CSV on stdout)")->check(output_name());
  cv->add_option("--residuals", a->residuals, "Residual CSV file, one row per station, configuration and T")
      ->check(output_name());
  cv->add_option("--svg", a->svg, "SVG picture: RMSE and coverage of the widened 90-percent limits against pool size, one panel per T")
      ->check(output_name());
  commands.add(cv, [a] { return run_cv(*a); });
}

}  // namespace cli
