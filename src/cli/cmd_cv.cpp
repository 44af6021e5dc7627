// `kelvor cv`: leave-one-out validation of every criterion, pool size and
// regressor set over the gaged stations (the run and its outputs:
// application/cv_runs.h).
#include <memory>
#include <optional>
#include <sstream>
#include <string>

#include "application/cv_runs.h"
#include "application/databases.h"
#include "application/gaged_sites.h"
#include "application/output_files.h"
#include "application/pairs_runs.h"
#include "cli/commands.h"
#include "cli/common.h"
#include "text/csv.h"
#include "validation/cross_validation.h"

using namespace kelvor::detail;

namespace cli {

namespace {

namespace kv = kelvor::detail::validation;

// The defaults of the grid options, which --pairs reads as "not given".
const char* const DEFAULT_CRITERIA = "1,2,3";
// Written in the FIRST:LAST:STEP form that stations_of parses, and also pasted into the help text.
// one_of compares the option with this exact text, so the default must stay a single shared
// string.
const std::string DEFAULT_STATIONS = std::to_string(kelvor::MIN_STATIONS) + ":" +
                                     std::to_string(kelvor::MAX_STATIONS) + ":" + std::to_string(kv::GRID_POOL_STEP);
const char* const DEFAULT_REGRESSORS = "all,area";
const char* const DEFAULT_VARIABLES = "stepwise,same";

// Filled by CLI11 through the references bound in add_cv_command, then read by run_cv and
// run_pairs. The grid options stay as text here, because run_pairs must tell an untouched default
// from a typed list, which the parsed vectors could not show.
struct CvArgs {
  std::string data;
  bool no_cache = false;
  std::string units = "english";
  std::string criteria = DEFAULT_CRITERIA;
  std::string stations = DEFAULT_STATIONS;
  std::string regressors = DEFAULT_REGRESSORS;
  std::string variables = DEFAULT_VARIABLES;
  // 0 means the option was not given. The option's own check admits 1 to 1024, so a user cannot
  // type 0.
  int threads = 0;
  int resamples = 1000;
  unsigned long long seed = 20030664;
  // Empty means not asked for. An empty output sends the readable table to standard output, while
  // any name, '-' included, selects the CSV.
  std::string output, residuals, svg, truth;
  std::optional<double> regional_skew_mse;  // empty: derived from the database
  std::string pairs;  // a pairs file: validate the transfer near a gage instead of the grid
  // The transfer the pairs validate; empty: the engine's.
  std::string weighting, transfer_rule;
  // Unset keeps the weight GageOptions starts with. An optional is needed because 0 is a weight
  // the user may give.
  std::optional<double> transfer_weight;
};

// Follows std::getline: an empty text gives no parts, "1,,2" gives an empty middle part, and one
// trailing separator is dropped, so "1,2," gives two parts. The list parsers rely on the first
// case for their "none given" errors and on the second to refuse a gap.
std::vector<std::string> split(const std::string& text, char sep) {
  std::vector<std::string> out;
  std::string part;
  std::istringstream in(text);
  while (std::getline(in, part, sep)) out.push_back(part);
  return out;
}

// The whole text must be the number. For "30x" stoi stops after 2 of 3 characters and the text is
// refused; leading blanks and a sign are accepted, as stoi takes them.
int whole_of(const std::string& option, const std::string& text) {
  std::size_t used = 0;
  int v = 0;
  try {
    v = std::stoi(text, &used);
  } catch (const std::exception&) {
    // Text without digits and a number too large for int both throw; setting used to 0 sends both
    // to the one message below.
    used = 0;
  }
  if (used == 0 || used != text.size()) throw UsageError(option + ": '" + text + "' is not a whole number");
  return v;
}

// Keeps the order and any repeats as typed, so "1,1" gives two entries, which one_of later counts
// as more than one value.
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
  // The number of parts chooses the form: three is a range, one is a single size or a comma list.
  // An empty text gives no parts and ends in the last branch.
  const std::vector<std::string> r = split(text, ':');
  if (r.size() == 3) {
    const int a = whole_of("--stations", r[0]), b = whole_of("--stations", r[1]), s = whole_of("--stations", r[2]);
    if (s <= 0 || b < a) throw UsageError("--stations: '" + text + "' is not FIRST:LAST:STEP with FIRST <= LAST, STEP > 0");
    // LAST is included only when a step lands on it: 20:50:5 ends at 50, but 20:50:20 gives 20 and
    // 40. The check above matters here, since a step of 0 would never end the loop.
    for (int n = a; n <= b; n += s) out.push_back(n);
  } else if (r.size() == 1) {
    // The whole text is split, not r[0]. In "30:" the first split has already dropped the colon,
    // and only this way does whole_of still see it and refuse.
    for (const std::string& p : split(text, ',')) out.push_back(whole_of("--stations", p));
  } else {
    throw UsageError("--stations: '" + text + "' is neither FIRST:LAST:STEP nor a list N[,N...]");
  }
  if (out.empty()) throw UsageError("--stations: no pool size given");
  // Ranges and lists are judged together, on the sizes they expand to, so one size outside the
  // limits refuses the whole option.
  for (int n : out)
    if (n < kelvor::MIN_STATIONS || n > kelvor::MAX_STATIONS)
      throw UsageError("--stations: a pool of " + std::to_string(n) + " is outside " +
                       std::to_string(kelvor::MIN_STATIONS) + " to " + std::to_string(kelvor::MAX_STATIONS));
  return out;
}

// The values are the grid's area_only flags: "all" becomes false and "area" becomes true.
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

// Accepts only the two exact lower-case words. The order typed is the order in the grid.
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

// One value of a grid option for --pairs: the engine's default when the
// option was not given, else the one value it lists.
template <class T>
T one_of(const std::string& option, const std::string& text, const std::string& default_text, const std::vector<T>& values,
         T engine_default) {
  // The comparison is on the text, not on the values. "1,2,3" counts as not given and yields the
  // engine's default even if the user typed it, while "3,2,1" holds the same criteria but is
  // refused below as three values. A range that expands to one size, such as 30:30:5, passes.
  if (text == default_text) return engine_default;
  if (values.size() != 1) throw UsageError("--pairs: give one value of " + option + ", not '" + text + "'");
  return values.front();
}

// The file of --truth, read before the work so that a bad one fails at once.
kv::Truth truth_option(const std::string& path) {
  // Without --truth the result is an empty Truth, which run_cv tests with empty() before it adds
  // the truth section.
  if (path.empty()) return {};
  try {
    return read_cv_truth(path);
  } catch (const CsvError& e) {
    throw UsageError(std::string("--truth: ") + e.what());
  }
}

// Validates the transfer between paired stations in place of the grid. run_cv has already parsed
// the lists, so a malformed one never gets here; this function narrows each to one value, opens
// the outputs, loads the data, runs the validation and commits.
int run_pairs(const CvArgs& a, const kv::Grid& grid) {
  if (!a.svg.empty()) throw UsageError("--svg: the pairs validation draws no picture");
  // Default-constructed, so that its fields supply the fallback values for the four grid options
  // below.
  const kelvor::Options engine;
  kelvor::GageOptions go;
  go.regional.criterion = one_of<int>("--criteria", a.criteria, DEFAULT_CRITERIA, grid.criteria, engine.criterion);
  go.regional.stations = one_of<int>("--stations", a.stations, DEFAULT_STATIONS, grid.stations, engine.stations);
  go.regional.area_only =
      one_of<bool>("--regressors", a.regressors, DEFAULT_REGRESSORS, grid.area_only, engine.area_only);
  go.regional.variables =
      one_of<kelvor::Variables>("--variables", a.variables, DEFAULT_VARIABLES, grid.variables, engine.variables);
  go.regional_skew_mse = a.regional_skew_mse;
  // CLI11 has checked the words; empty is the library's default.
  go.weighting = kelvor::app::weighting_of(a.weighting).value_or(go.weighting);
  // Only this word changes the rule. "weighted" and an empty text both leave the value GageOptions
  // was built with.
  if (a.transfer_rule == "area-ratio") go.transfer_rule = kelvor::TransferRule::area_ratio;
  if (a.transfer_weight) go.transfer_weight = *a.transfer_weight;
  const Units units = kelvor::parse_units(a.units).value_or(Units::english);
  const std::string dir = resolve_data_dir(a.data);
  OutputSet outputs;
  outputs.add_data_folder(dir);
  // Exactly one of table and summary_file is set, so the text table and the CSV are never both
  // written. These pointers are used after later add calls, so the code relies on OutputSet
  // keeping its entries in place.
  Output* table = a.output.empty() ? &outputs.add("the summary table", "-") : nullptr;
  Output* summary_file = a.output.empty() ? nullptr : &outputs.add("-o", a.output);
  Output* residual_file = a.residuals.empty() ? nullptr : &outputs.add("--residuals", a.residuals);
  outputs.open();
  // Read after the outputs are open but before the database is loaded, so that a bad truth file
  // costs no loading time.
  const kv::Truth truth = truth_option(a.truth);
  Databases dbs(dir, !a.no_cache);
  const kelvor::Database& db = dbs.get(units);
  std::vector<kv::StationPair> pairs;
  try {
    // The pairs are read against the loaded database, so errors in this file can only show after
    // loading, later than those of the other options.
    pairs = read_pairs(a.pairs, db);
  } catch (const CsvError& e) {
    throw UsageError(std::string("--pairs: ") + e.what());
  }
  kv::Bootstrap bootstrap;
  bootstrap.resamples = a.resamples;
  bootstrap.seed = a.seed;
  const kv::PairsOutcome o = kv::validate_pairs(db, pairs, go, a.threads, truth, bootstrap);
  if (table) table->write(pairs_summary_text(o, a.truth));
  if (summary_file) summary_file->write(pairs_summary_csv(o));
  if (residual_file) residual_file->write(pairs_rows_csv(o));
  // Reached only when the validation and all writes above have returned; an exception on the way
  // skips the commit.
  outputs.commit();
  std::size_t failed = 0;
  // ok() negated is a bool, which adds 1 for each row that failed and 0 otherwise.
  for (const kv::PairRow& r : o.rows) failed += !r.ok();
  if (failed > 0)
    print_warning(std::to_string(failed) + " estimates stopped; they count as failed (see the error column of --residuals)");
  return EXIT_OK;
}

// Takes the parsed options to the finished outputs. All four lists are parsed first, so a typing
// error is refused before a file is opened, and this holds for --pairs too, which branches off
// right after.
int run_cv(const CvArgs& a) {
  kv::Grid grid;
  grid.criteria = criteria_of(a.criteria);
  grid.stations = stations_of(a.stations);
  grid.area_only = regressors_of(a.regressors);
  grid.variables = variables_of_text(a.variables);
  if (!a.pairs.empty()) return run_pairs(a, grid);
  // The grid estimates ungaged sites: the transfer's options have nothing to act on.
  for (const auto& [option, given] : {std::pair{"--weighting", !a.weighting.empty()},
                                      std::pair{"--transfer-rule", !a.transfer_rule.empty()},
                                      std::pair{"--transfer-weight", a.transfer_weight.has_value()}})
    if (given) throw UsageError(std::string(option) + ": only with --pairs");
  const Units units = kelvor::parse_units(a.units).value_or(Units::english);  // CLI11 checked the word
  // Every output is opened before the work, so a bad path fails in a second.
  // Without -o the table goes to standard output; with it, the CSV instead.
  const std::string dir = resolve_data_dir(a.data);
  // Names are registered first and opened together afterwards; commit comes last, when every text
  // has been written.
  OutputSet outputs;
  outputs.add_data_folder(dir);
  Output* table = a.output.empty() ? &outputs.add("the summary table", "-") : nullptr;
  Output* summary_file = a.output.empty() ? nullptr : &outputs.add("-o", a.output);
  Output* residual_file = a.residuals.empty() ? nullptr : &outputs.add("--residuals", a.residuals);
  Output* svg_file = a.svg.empty() ? nullptr : &outputs.add("--svg", a.svg);
  outputs.open();

  const kv::Truth truth = truth_option(a.truth);
  Databases dbs(dir, !a.no_cache);
  const kelvor::Database& db = dbs.get(units);
  CvRequest request;
  // A copy, because the next step removes pool sizes from it. Code below must use request.grid, as
  // grid still holds the sizes as typed.
  request.grid = grid;
  // Removes from the request the pool sizes this database cannot hold with one station left out,
  // and returns a note on them, empty when nothing was dropped. It needs the database's size, so
  // stations_of could not do this earlier.
  const std::string note = drop_unfit_pool_sizes(db, request.grid);
  if (!note.empty()) {
    // Some sizes lost is only a warning, but with none left there is no configuration to run, so
    // the option is refused.
    if (request.grid.stations.empty()) throw UsageError("--stations: " + note + ", and no pool size of " +
                                                         std::to_string(kelvor::MIN_STATIONS) + " or more fits");
    print_warning(note);
  }
  request.threads = a.threads;
  request.bootstrap.resamples = a.resamples;  // noise of the comparison
  request.bootstrap.seed = a.seed;
  request.truth = std::move(truth);
  request.regional_skew_mse = a.regional_skew_mse;

  // The stations done, and the configuration runs they stand for.
  const std::size_t configs = request.grid.configurations().size();
  Progress progress(static_cast<std::size_t>(db.size()), "stations");
  // Turns stations into runs: with 12 configurations, 10 stations done show as "120 configuration
  // runs". configs is captured by value.
  auto runs = [configs](std::size_t done) { return std::to_string(done * configs) + " configuration runs"; };
  // This is the overload taking a database and a request, not a recursive call. The callback
  // leaves out the last step, where done equals total, because finish below reports it once the
  // run has returned.
  const kv::Outcome o = run_cv(db, request, [&](std::size_t done, std::size_t total) {
    if (done < total) progress.show(done, runs(done));
  });
  progress.finish(runs(static_cast<std::size_t>(db.size())));

  // The note on dropped sizes goes into the table as well as to the warning. The errors against
  // the true values are appended only when a truth file was read.
  if (table)
    table->write(cv_summary_text(o, units, note) + (request.truth.empty() ? std::string() : cv_truth_text(o, a.truth)));
  if (summary_file) summary_file->write(cv_summary_csv(o));
  // Takes a writer instead of returning a string, so the rows, one per station, configuration and
  // T, need not be gathered into one text here first.
  if (residual_file) write_cv_residuals([residual_file](std::string_view text) { residual_file->write(text); }, o);
  if (svg_file) svg_file->write(cv_svg(o, units));
  outputs.commit();
  // Counted and reported after the commit: stopped estimates do not withhold the outputs or change
  // the exit status.
  if (const std::size_t failed = cv_failed_estimates(o); failed > 0)
    print_warning(std::to_string(failed) + " estimates stopped; they count as failed (see the error column of --residuals)");
  return EXIT_OK;
}

}  // namespace

// Declares the subcommand, binds its options to one CvArgs and registers run_cv as its action.
// Single words and numbers are checked by CLI11 while parsing; the comma lists and ranges are
// judged later, in run_cv.
void add_cv_command(CLI::App& app, Commands& commands) {
  // Shared, because the options write into it after this function has returned and the action at
  // the end reads it. The action holds its own copy of the pointer, which keeps the struct alive.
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
  // No check is attached to the four grid options; their parsers refuse bad entries with messages
  // that name the option.
  cv->add_option("--criteria", a->criteria, "Selection criteria to try: list of 1, 2, 3 (default 1,2,3)");
  cv->add_option("--stations", a->stations,
                 "Pool sizes: FIRST:LAST:STEP or N[,N...], " + std::to_string(kelvor::MIN_STATIONS) + " to " +
                     std::to_string(kelvor::MAX_STATIONS) + " (default " + DEFAULT_STATIONS + ")");
  cv->add_option("--regressors", a->regressors, "Regressor sets: all (area, slope, shape), area (default all,area)");
  cv->add_option("--variables", a->variables,
                 "Variables choices: stepwise (each T its own), same (one set for all T) (default stepwise,same;\n"
                 "drainage area alone is run once)");
  cv->add_option("--threads", a->threads, "Worker threads (default: all cores)")->check(CLI::Range(1, 1024));
  // At least 2, since a standard error cannot be taken from a single resample.
  cv->add_option("--resamples", a->resamples, "Bootstrap resamples of the stations for the noise (default 1000)")
      ->check(CLI::Range(2, 100000));
  // A fixed default rather than a random one, so repeated runs start the bootstrap from the same
  // seed.
  cv->add_option("--seed", a->seed, "Seed of the bootstrap (default 20030664)");
  // The upper bound HUGE_VAL is infinity, which lets "inf" through the range check. Left out, the
  // optional stays empty.
  cv->add_option("--regional-skew-mse", a->regional_skew_mse,
                 "Mean square error of the regional skew the stations' skews were weighted with, for the\n"
                 "at-site values' own variance (0 or above, inf for station skews alone; default: derived\n"
                 "from the database's equivalent years)")
      ->check(CLI::Range(0.0, HUGE_VAL));
  // Any name given here switches run_cv to run_pairs. The three transfer options below are refused
  // without it, and --svg is refused with it.
  cv->add_option("--pairs", a->pairs,
                 "CSV of station pairs on one stream (columns upstream, downstream, optional area_ratio):\n"
                 "instead of the grid, each station of a pair held out and estimated by the transfer from the\n"
                 "other and by the regional estimate (one criterion, pool size, regressor set and variables\n"
                 "choice: the engine's defaults unless given)");
  cv->add_option("--weighting", a->weighting,
                 std::string("With --pairs: the gage's weighting, covariance or independent (default ") +
                     kelvor::app::weighting_name(kelvor::app::default_weighting()) + ")")
      ->check(CLI::IsMember({"covariance", "independent"}));
  cv->add_option("--transfer-rule", a->transfer_rule,
                 "With --pairs: the rule validated, weighted (the default) or area-ratio")
      ->check(CLI::IsMember({"weighted", "area-ratio"}));
  // to_string prints six decimals and substr keeps three characters, so a weight of 0.5 shows as
  // "0.5", not "0.500000". A constant with more decimals would need a longer cut.
  cv->add_option("--transfer-weight", a->transfer_weight,
                 "With --pairs: the weighted rule's share of the gage's correction, 0 to 1 (default " +
                     std::to_string(kelvor::TRANSFER_WEIGHT).substr(0, 3) + ")")
      ->check(CLI::Range(0.0, 1.0));
  cv->add_option("--truth", a->truth,
                 "CSV of each station's true log10 QT (station, true_log_q2 .. true_log_q100), as\n"
                 "tools/gen_morva_data --truth writes for the bundled data: adds the errors against it");
  cv->add_option("-o,--output", a->output, "Summary CSV file ('-' for CSV on stdout)")->check(output_name());
  cv->add_option("--residuals", a->residuals, "Residual CSV file, one row per station, configuration and T")
      ->check(output_name());
  cv->add_option("--svg", a->svg, "SVG picture: RMSE and coverage of the widened 90-percent limits against pool size, one panel per T")
      ->check(output_name());
  // The lambda copies the shared pointer, not the struct, so it sees the values CLI11 stores after
  // this line.
  commands.add(cv, [a] { return run_cv(*a); });
}

}  // namespace cli
