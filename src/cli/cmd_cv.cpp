// `kelvor cv`: leave-one-out validation of every criterion, pool size and
// regressor set over the gaged stations.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <sstream>

#include "cli/commands.h"
#include "cli/common.h"
#include "cli/databases.h"
#include "cli/output_files.h"
#include "cli/results.h"
#include "plot/line_panels.h"
#include "validation/cross_validation.h"

namespace cli {

namespace {

namespace kv = kelvor::validation;

struct CvArgs {
  std::string data;
  std::string units = "english";
  std::string criteria = "1,2,3";
  std::string stations = "20:50:5";
  std::string regressors = "all,area";
  int threads = 0;
  std::string output, residuals, svg;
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

const char* regressors_name(const kv::Configuration& c) { return c.area_only ? "area" : "all"; }

std::string num(double v, const char* fmt) {
  char b[64];
  std::snprintf(b, sizeof b, fmt, v);
  return b;
}

std::string t_name(int T) { return T == 0 ? std::string("all") : std::to_string(T); }

std::string summary_text(const kv::Outcome& o, Units units) {
  std::string s;
  s += "Leave-one-out validation: " + std::to_string(o.n_stations) + " stations, " +
       std::to_string(o.configurations.size()) + (o.configurations.size() == 1 ? " configuration, " : " configurations, ") +
       (units == Units::metric ? "metric" : "English") + " units\n";
  s += "RMSE and bias of log10 residuals (at-site minus predicted); SE% = RMSE as a percent standard error;\n"
       "rep% = mean percent error the program reported; in90/67/50 = share of at-site values inside the limits;\n"
       "sv = mean sampling variance of the at-site values (log10 units squared).\n\n";
  s += "    T crit pool regr     n  fail    rmse     bias    SE%   rep%  in90  in67  in50       sv\n";
  for (const kv::SummaryRow& r : o.summary) {
    const kv::Configuration& c = o.configurations[static_cast<std::size_t>(r.config)];
    char line[200];
    std::snprintf(line, sizeof line, "%5s %4d %4d %-4s %5d %5d %7.4f %8.4f %6.1f %6.1f %5.3f %5.3f %5.3f %8.5f\n",
                  t_name(r.T).c_str(), c.criterion, c.stations, regressors_name(c), r.n_estimated, r.n_failed,
                  r.rmse, r.bias, r.rmse_percent, r.mean_percent_error, r.inside90, r.inside67, r.inside50,
                  r.mean_samp_var);
    s += line;
  }
  s += "\nSmallest RMSE (ties to the smaller pool):\n";
  for (const kv::Best& b : o.best) {
    if (b.config < 0) {
      s += "  T=" + t_name(b.T) + ": no estimates\n";
      continue;
    }
    const kv::Configuration& c = o.configurations[static_cast<std::size_t>(b.config)];
    s += "  T=" + t_name(b.T) + ": criterion " + std::to_string(c.criterion) + ", " + std::to_string(c.stations) +
         " stations, regressors " + regressors_name(c) + ", RMSE " + num(b.rmse, "%.4f") + " (" +
         num(kv::percent_standard_error(b.rmse), "%.1f") + " percent)\n";
  }
  if (o.n_skipped > 0)
    s += "\n" + std::to_string(o.n_skipped) + " station-configuration pairs skipped: shape or slope unknown\n";
  return s;
}

std::string summary_csv(const kv::Outcome& o) {
  std::string s =
      "criterion,stations,regressors,T,n_estimated,n_failed,rmse_log,bias_log,rmse_percent,"
      "mean_percent_error,inside90,inside67,inside50,mean_at_site_sampling_variance,best\n";
  for (const kv::SummaryRow& r : o.summary) {
    const kv::Configuration& c = o.configurations[static_cast<std::size_t>(r.config)];
    bool best = false;
    for (const kv::Best& b : o.best) best = best || (b.T == r.T && b.config == r.config);
    s += std::to_string(c.criterion) + "," + std::to_string(c.stations) + "," + regressors_name(c) + "," +
         t_name(r.T) + "," + std::to_string(r.n_estimated) + "," + std::to_string(r.n_failed) + "," +
         num(r.rmse, "%.9g") + "," + num(r.bias, "%.9g") + "," + num(r.rmse_percent, "%.9g") + "," +
         num(r.mean_percent_error, "%.9g") + "," + num(r.inside90, "%.9g") + "," + num(r.inside67, "%.9g") + "," +
         num(r.inside50, "%.9g") + "," + num(r.mean_samp_var, "%.9g") + "," + (best ? "yes" : "no") + "\n";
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

void write_residuals(Output& f, const kv::Outcome& o) {
  f.write("station,criterion,stations,regressors,T,at_site_log,predicted_log,residual,var_prediction,"
          "inside90,inside67,inside50,error\n");
  std::string chunk;
  for (const kv::ResidualRow& r : o.residuals) {
    const kv::Configuration& c = o.configurations[static_cast<std::size_t>(r.config)];
    chunk += num(static_cast<double>(r.station), "%.0f") + "," + std::to_string(c.criterion) + "," + std::to_string(c.stations) + "," +
             regressors_name(c) + "," + std::to_string(r.T) + "," + real9(r.at_site_log) + ",";
    if (r.ok())
      chunk += real9(r.predicted_log) + "," + real9(r.residual) + "," + real9(r.var_prediction) + "," +
               (r.inside90 ? "1" : "0") + "," + (r.inside67 ? "1" : "0") + "," + (r.inside50 ? "1" : "0") + ",\n";
    else
      chunk += ",,,,,," + csv_field(r.error) + "\n";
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
  plot::PanelGroup cover{"At-site values inside the 90-percent prediction limits", "Coverage (%)", {}, 90.0, {}, {}};
  for (int T : kelvor::RECURRENCE_INTERVALS) {
    plot::Panel pr{std::to_string(T) + "-year", {}}, pc{std::to_string(T) + "-year", {}};
    // One series per criterion and regressor set, pool sizes in grid order.
    std::vector<std::pair<int, bool>> keys;
    for (const kv::Configuration& c : o.configurations) {
      std::pair<int, bool> k{c.criterion, c.area_only};
      if (std::find(keys.begin(), keys.end(), k) == keys.end()) keys.push_back(k);
    }
    for (const auto& k : keys) {
      plot::Series sr, sc;
      sr.name = sc.name = "criterion " + std::to_string(k.first) + ", " + (k.second ? "area only" : "area, slope, shape");
      std::vector<std::pair<int, const kv::SummaryRow*>> pts;
      for (const kv::SummaryRow& r : o.summary) {
        const kv::Configuration& c = o.configurations[static_cast<std::size_t>(r.config)];
        if (r.T == T && c.criterion == k.first && c.area_only == k.second) pts.emplace_back(c.stations, &r);
      }
      std::sort(pts.begin(), pts.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
      for (const auto& p : pts) {
        const bool any = p.second->n_estimated > 0;
        sr.x.push_back(p.first);
        sc.x.push_back(p.first);
        sr.y.push_back(any ? p.second->rmse : std::nan(""));
        sc.y.push_back(any ? 100.0 * p.second->inside90 : std::nan(""));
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
  const Units units = a.units == "metric" ? Units::metric : Units::english;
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

  Databases dbs(dir);
  const kelvor::Database& db = dbs.get(units);
  for (int n : grid.stations)
    if (n > db.size() - 1)
      throw UsageError("--stations: a pool of " + std::to_string(n) + " needs more than the " +
                       std::to_string(db.size()) + " stations of the database");

  // The stations done, and the configuration runs they stand for.
  const std::size_t configs = grid.configurations().size();
  Progress progress(static_cast<std::size_t>(db.size()), "stations");
  auto runs = [configs](std::size_t done) { return std::to_string(done * configs) + " configuration runs"; };
  const kv::Outcome o = kv::cross_validate(db, grid, a.threads, [&](std::size_t done, std::size_t total) {
    if (done < total) progress.show(done, runs(done));
  });
  progress.finish(runs(static_cast<std::size_t>(db.size())));

  if (table) table->write(summary_text(o, units));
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
  CLI::App* cv = app.add_subcommand("cv", "Leave-one-out validation of criteria, pool sizes and regressor sets");
  cv->footer(
      "Each gaged station in turn is estimated as an ungaged site (its own position, 10^its stored\n"
      "log area, shape and slope) from the database without it, for every configuration of the grid;\n"
      "the log10 residuals against its at-site values are summarised per configuration and T.\n"
      "Example (bundled data, the full default grid):\n"
      "  kelvor cv -o cv_summary.csv --residuals cv_residuals.csv --svg cv.svg\n"
      "  kelvor cv --criteria 2 --stations 30 --regressors all --units metric\n"
      "Output: the summary table on stdout (with -o FILE, a CSV of it there instead);\n"
      "--residuals: one row per station, configuration and T, failed estimates with their reason.\n"
      "Exit status: 0 done (even when some estimates stopped), 1 the work failed, 2 a wrong option.");
  cv->add_option("--data", a->data,
                 "Folder of mv664.dat and rec664.txt (default: the working directory when it holds "
                 "mv664.dat, else the bundled data)");
  cv->add_option("--units", a->units, "english or metric (the database's units)")
      ->check(CLI::IsMember({"english", "metric"}, CLI::ignore_case));
  cv->add_option("--criteria", a->criteria, "Selection criteria to try: list of 1, 2, 3 (default 1,2,3)");
  cv->add_option("--stations", a->stations, "Pool sizes: FIRST:LAST:STEP or N[,N...], 20 to 50 (default 20:50:5)");
  cv->add_option("--regressors", a->regressors, "Regressor sets: all (area, slope, shape), area (default all,area)");
  cv->add_option("--threads", a->threads, "Worker threads (default: all cores)")->check(CLI::Range(1, 1024));
  cv->add_option("-o,--output", a->output, "Summary CSV file ('-' for CSV on stdout)")->check(output_name());
  cv->add_option("--residuals", a->residuals, "Residual CSV file, one row per station, configuration and T")
      ->check(output_name());
  cv->add_option("--svg", a->svg, "SVG picture: RMSE and 90-percent coverage against pool size, one panel per T")
      ->check(output_name());
  commands.add(cv, [a] { return run_cv(*a); });
}

}  // namespace cli
