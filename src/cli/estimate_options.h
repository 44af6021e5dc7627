// Options that `kelvor estimate` and `kelvor batch` share, and the defaults
// a site takes from them.
#pragma once

#include <CLI/CLI.hpp>

#include <optional>
#include <string>
#include <vector>

#include "application/site_input.h"

namespace cli {

using kelvor::app::RunDefaults;
using kelvor::app::SiteRequest;

struct RunOptions {
  std::string data;
  bool no_cache = false;  // parse the data files even when the cache holds their image
  std::string units = "english";
  int stations = 0;   // 0: the default
  int criterion = 0;  // 0: the default for the site
  bool area_only = false;
  std::string variables;  // "stepwise" or "same"; empty: the library's default
  std::string exclude;
  std::string levels_text;
  std::vector<float> levels;
  std::vector<long long> exclude_list;
  std::string include;
  std::vector<long long> include_list;
  std::string format;
  std::string output;
  std::string weighting;  // empty: the default (at and near gages)
  std::optional<double> regional_skew_mse;  // empty: derived from the database
  std::string transfer_rule;  // "weighted" or "area-ratio"; empty: the default
  double transfer_weight = kelvor::TRANSFER_WEIGHT;

  // The typed values of these options (UsageError for units not known).
  RunDefaults defaults() const;
  // A request holding these options (a site's own values go on top).
  SiteRequest base_request() const { return defaults().base_request(); }
  void apply_defaults(SiteRequest& r) const { defaults().apply_defaults(r); }
};

// Adds --data, --units, --stations, --criterion, --area-only, --variables, --exclude,
// --levels, --format and -o; `single` picks the text format as the default
// (estimate) rather than CSV (batch). Values are checked as they are parsed.
void add_run_options(CLI::App* app, RunOptions& run, bool single);

}  // namespace cli
