// Options that `kelvor estimate` and `kelvor batch` share, and the defaults
// a site takes from them.
#pragma once

#include <CLI/CLI.hpp>

#include <string>
#include <vector>

#include "cli/site_input.h"

namespace cli {

// The pool size and criterion a site gets when neither the command line nor
// its row names one. Leave-one-out cross-validation of the bundled data
// (`kelvor cv`, README) puts proximity with 30 stations within the noise of
// the best configuration both with all three regressors and with drainage
// area alone, so one default serves every site.
constexpr int DEFAULT_STATIONS = 30;
constexpr int DEFAULT_CRITERION = 1;

struct RunOptions {
  std::string data;
  std::string units = "english";
  int stations = 0;   // 0: the default
  int criterion = 0;  // 0: the default for the site
  bool area_only = false;
  std::string variables;  // "stepwise" or "same"; empty: the library's default
  std::string exclude;
  std::string levels_text;
  std::vector<float> levels;
  std::vector<float> exclude_list;
  std::string format;
  std::string output;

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
