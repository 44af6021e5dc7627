// Options that `kelvor estimate` and `kelvor batch` share, and the defaults
// a site takes from them.
#pragma once

#include <CLI/CLI.hpp>

#include <optional>
#include <string>
#include <vector>

#include "cli/site_input.h"

namespace cli {

// The pool size and criterion a site gets when neither the command line nor
// its row names one: the engine's own defaults (kelvor::Options).
inline const int DEFAULT_STATIONS = kelvor::Options{}.stations;
inline const int DEFAULT_CRITERION = kelvor::Options{}.criterion;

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
  std::string format;
  std::string output;
  std::string weighting;  // empty: the default (at and near gages)
  std::optional<double> regional_skew_mse;  // empty: derived from the database

  // A request holding these options (a site's own values go on top).
  SiteRequest base_request() const;
  // Fills what the site left to the defaults.
  void apply_defaults(SiteRequest& r) const;
};

// The name of a variables choice, as --variables takes it.
const char* variables_name(kelvor::Variables v);

// Adds --data, --units, --stations, --criterion, --area-only, --variables, --exclude,
// --levels, --format and -o; `single` picks the text format as the default
// (estimate) rather than CSV (batch). Values are checked as they are parsed.
void add_run_options(CLI::App* app, RunOptions& run, bool single);

}  // namespace cli
