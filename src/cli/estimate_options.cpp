#include "cli/estimate_options.h"

#include <cmath>

#include "cli/common.h"
#include "cli/gaged_sites.h"
#include "cli/output_files.h"

namespace cli {

SiteRequest RunOptions::base_request() const {
  SiteRequest r;
  if (auto e = parse_units(units, r.units)) throw UsageError("--units: " + e->message);
  r.stations = stations;
  r.criterion = criterion;
  r.area_only = area_only;
  r.variables = variables == "same"       ? kelvor::Variables::same
                : variables == "stepwise" ? kelvor::Variables::stepwise
                                          : kelvor::Options{}.variables;
  r.exclude = exclude_list;
  r.levels = levels;
  r.weighting = weighting.empty() ? default_weighting()
                : weighting == "independent" ? kelvor::Weighting::independent
                                             : kelvor::Weighting::covariance;
  r.regional_skew_mse = regional_skew_mse;
  return r;
}

void RunOptions::apply_defaults(SiteRequest& r) const {
  if (r.stations == 0) r.stations = DEFAULT_STATIONS;
  if (r.criterion == 0) r.criterion = DEFAULT_CRITERION;
}

const char* variables_name(kelvor::Variables v) { return v == kelvor::Variables::same ? "same" : "stepwise"; }

void add_run_options(CLI::App* app, RunOptions& run, bool single) {
  run.format = single ? "text" : "csv";
  app->add_option("--data", run.data,
                  "Folder of mv664.dat and rec664.txt (default: the working directory when it holds "
                  "mv664.dat, else the bundled data)");
  app->add_flag("--no-cache", run.no_cache,
                "Parse the data files even when the cache (~/.cache/kelvor) holds an image of them");
  app->add_option("--units", run.units, "english (mi2, ft/mi, ft3/s) or metric (km2, m/km, m3/s)")
      ->check(CLI::IsMember({"english", "metric"}, CLI::ignore_case));
  app->add_option("--stations", run.stations,
                  "Stations to pool, 20 to 50 (default " + std::to_string(DEFAULT_STATIONS) + ")")
      ->check(CLI::Range(20, 50));
  app->add_option("--criterion", run.criterion,
                  "Selection: 1 proximity, 2 area/shape/slope/distance, 3 area/distance "
                  "(default " + std::to_string(DEFAULT_CRITERION) + ")")
      ->check(CLI::Range(1, 3));
  app->add_flag("--area-only", run.area_only, "Regress on drainage area only");
  app->add_option("--variables", run.variables,
                  std::string("stepwise: each T keeps the variables significant for it; same: one set for all "
                              "six T (the set kept for the most T, ties to the longer T), so the curve's "
                              "equations agree (default ") +
                      variables_name(kelvor::Options{}.variables) + ")")
      ->check(CLI::IsMember({"stepwise", "same"}));
  app->add_option("--exclude", run.exclude, "Stations to leave out of the database: STATION[,STATION...]")
      ->each([&run](const std::string& v) {
        std::vector<long long> list;
        if (auto e = parse_station_list(v, list)) throw CLI::ValidationError(e->message);
        run.exclude_list.insert(run.exclude_list.end(), list.begin(), list.end());
      });
  app->add_option("--levels", run.levels_text, "Two-sided limit levels in percent (default 90,67,50)")
      ->each([&run](const std::string& v) {
        if (auto e = parse_real_list(v, run.levels)) throw CLI::ValidationError(e->message);
        for (float l : run.levels)
          if (!(l >= 1.0f && l <= 99.9f))
            throw CLI::ValidationError("each level must lie between 1 and 99.9 percent");
      });
  app->add_option("--weighting", run.weighting,
                  std::string("At or near a gage: covariance (the at-site and regional errors' covariance "
                              "counted) or independent (default ") +
                      (default_weighting() == kelvor::Weighting::covariance ? "covariance" : "independent") + ")")
      ->check(CLI::IsMember({"covariance", "independent"}));
  app->add_option("--regional-skew-mse", run.regional_skew_mse,
                  "At or near a gage: mean square error of the regional skew the stations' skews were "
                  "weighted with, 0 or above, inf for station skews alone (default: derived from the "
                  "database's equivalent years)")
      ->check(CLI::Range(0.0, HUGE_VAL));
  app->add_option("--format", run.format, single ? "Output: text (default), csv or json" : "Output: csv (default) or json")
      ->check(single ? CLI::IsMember({"text", "csv", "json"}) : CLI::IsMember({"csv", "json"}));
  app->add_option("-o,--output", run.output,
                  "Write the results to FILE (complete or not at all) instead of standard output ('-')")
      ->check(output_name());
}

}  // namespace cli
