/*
 * Declares the command-line options of a run and turns what was typed into typed run defaults.
 * add_run_options binds the options to the fields of a RunOptions, and its checks and list parsers
 * run while CLI11 parses, so a bad value stops the command before any work. RunOptions::defaults
 * is called after parsing and converts the remaining words (units, variables, weighting, transfer
 * rule) to enumerations. Called earlier, it would see only the initial values.
 */
#include "cli/estimate_options.h"

#include <cmath>
#include <cstdio>

#include "cli/commands.h"
#include "cli/common.h"
#include "application/gaged_sites.h"
#include "application/output_files.h"

using namespace kelvor::detail;

namespace cli {

// Starts from a fresh RunDefaults on each call and changes nothing in the options, so it may be
// called repeatedly. Units are converted first because they are the one value here that can still
// be refused.
RunDefaults RunOptions::defaults() const {
  RunDefaults d;
  if (auto e = kelvor::app::parse_units(units, d.units)) throw UsageError("--units: " + e->message);
  d.stations = stations;
  d.criterion = criterion;
  d.area_only = area_only;
  // CLI11 has checked the words; empty is the library's default.
  d.variables = kelvor::app::variables_of(variables).value_or(kelvor::Options{}.variables);
  // An empty word gives no weighting, so value_or supplies the default; the option itself never
  // has to be filled in.
  d.weighting = kelvor::app::weighting_of(weighting).value_or(kelvor::app::default_weighting());
  d.exclude = exclude_list;
  d.include = include_list;
  // Stays empty when --levels was not given. Code that needs the actual levels puts the library's
  // default in its place.
  d.levels = levels;
  d.regional_skew_mse = regional_skew_mse;
  // An empty rule leaves the one RunDefaults starts with. Any word other than area-ratio becomes
  // weighted, which relies on the IsMember check of --transfer-rule having let only the two words
  // through.
  if (!transfer_rule.empty())
    d.transfer_rule = transfer_rule == "area-ratio" ? kelvor::TransferRule::area_ratio : kelvor::TransferRule::weighted;
  d.transfer_weight = transfer_weight;
  return d;
}

// The options and their lambdas keep references to `run`, so it must stay alive, at the same
// address, until parsing has ended.
void add_run_options(CLI::App* app, RunOptions& run, bool single) {
  // Set before parsing so that it holds when --format is absent. The two commands need different
  // values because text is not among the words a batch accepts.
  run.format = single ? "text" : "csv";
  app->add_option("--data", run.data,
                  "Folder of mv664.dat and rec664.txt (default: the working directory when it holds "
                  "mv664.dat, else the bundled data)");
  app->add_flag("--no-cache", run.no_cache,
                "Parse the data files even when the cache (~/.cache/kelvor) holds an image of them");
  app->add_option("--units", run.units, "english (mi2, ft/mi, ft3/s) or metric (km2, m/km, m3/s)")
      ->check(CLI::IsMember({"english", "metric"}, CLI::ignore_case));
  app->add_option("--stations", run.stations,
                  "Stations to pool, " + std::to_string(kelvor::MIN_STATIONS) + " to " +
                      std::to_string(kelvor::MAX_STATIONS) + " (default " +
                      std::to_string(kelvor::Options{}.stations) + ")")
      ->check(CLI::Range(kelvor::MIN_STATIONS, kelvor::MAX_STATIONS));
  app->add_option("--criterion", run.criterion,
                  "Selection: 1 proximity, 2 area/shape/slope/distance, 3 area/distance "
                  "(default " + std::to_string(kelvor::Options{}.criterion) + ")")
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
        // Parsed into a local list first: a bad entry throws before the insert, and exclude_list
        // gains nothing from a list that is partly wrong.
        std::vector<long long> list;
        if (auto e = parse_station_list(v, list)) throw CLI::ValidationError(e->message);
        run.exclude_list.insert(run.exclude_list.end(), list.begin(), list.end());
      });
  app->add_option("--include", run.include,
                  "Stations forced into the pool, ranked first (the pool size holds): STATION[,STATION...]")
      ->each([&run](const std::string& v) {
        std::vector<long long> list;
        if (auto e = kelvor::app::parse_station_list(v, list)) throw CLI::ValidationError(e->message);
        run.include_list.insert(run.include_list.end(), list.begin(), list.end());
      });
  app->add_option("--levels", run.levels_text, "Two-sided limit levels in percent (default 90,67,50)")
      ->each([&run](const std::string& v) {
        // The levels go straight into run.levels, and the checks below then look at that whole
        // vector rather than at the word just read.
        if (auto e = parse_real_list(v, run.levels)) throw CLI::ValidationError(e->message);
        // The range test is written as a negation so that NaN, for which both comparisons are
        // false, is refused too.
        for (float l : run.levels)
          if (!(l >= 1.0f && l <= 99.9f))
            throw CLI::ValidationError("each level must lie between 1 and 99.9 percent");
        // A level given twice would be two equal columns of every output.
        for (std::size_t k = 0; k < run.levels.size(); ++k)
          for (std::size_t j = 0; j < k; ++j)
            if (run.levels[j] == run.levels[k]) {
              // Levels are compared as 32-bit values, so 90 and 90.0 count as the same. For
              // 90,67,90 the match comes at k = 2, j = 0 and the message names 90; %g keeps it
              // free of trailing zeros.
              char shown[32];
              std::snprintf(shown, sizeof shown, "%g", static_cast<double>(run.levels[k]));
              throw CLI::ValidationError(std::string("the level ") + shown + " is given twice");
            }
      });
  app->add_option("--weighting", run.weighting,
                  std::string("At or near a gage: covariance (the at-site and regional errors' covariance "
                              "counted) or independent (default ") +
                      (default_weighting() == kelvor::Weighting::covariance ? "covariance" : "independent") + ")")
      ->check(CLI::IsMember({"covariance", "independent"}));
  // The upper bound of HUGE_VAL is what lets `inf` pass the check, while a negative value fails
  // it.
  app->add_option("--regional-skew-mse", run.regional_skew_mse,
                  "At or near a gage: mean square error of the regional skew the stations' skews were "
                  "weighted with, 0 or above, inf for station skews alone (default: derived from the "
                  "database's equivalent years)")
      ->check(CLI::Range(0.0, HUGE_VAL));
  app->add_option("--transfer-rule", run.transfer_rule,
                  "Near a gage: weighted (the gage's correction in logs weighted by --transfer-weight, the "
                  "default) or area-ratio (the correction in full at the gage's size)")
      ->check(CLI::IsMember({"weighted", "area-ratio"}));
  // std::to_string writes six decimals, so the first three characters show a weight such as
  // 0.500000 as 0.5. A default with more decimals would be cut short in the help.
  app->add_option("--transfer-weight", run.transfer_weight,
                  "Near a gage: the weighted rule's share of the gage's correction, 0 to 1 (default " +
                      std::to_string(kelvor::TRANSFER_WEIGHT).substr(0, 3) + "; kelvor cv --pairs measures it)")
      ->check(CLI::Range(0.0, 1.0));
  app->add_option("--format", run.format, single ? "Output: text (default), csv or json" : "Output: csv (default) or json")
      ->check(single ? CLI::IsMember({"text", "csv", "json"}) : CLI::IsMember({"csv", "json"}));
  app->add_option("-o,--output", run.output,
                  "Write the results to FILE (complete or not at all) instead of standard output ('-')")
      ->check(output_name());
}

}  // namespace cli
