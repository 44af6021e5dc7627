// The estimation engine of kelvor as a library.
//
// Load a station database once (an immutable value that any number of
// estimates, on any number of threads, may share), describe a site in the
// database's units and the options of the run, and call estimate(). The
// result holds every number the interactive program prints; nothing here
// writes to a file or the console, and nothing ends the process: failures
// come back as Error values with a code to switch on.
//
//   kelvor::LoadOutcome db = kelvor::load_database("data", kelvor::Units::english);
//   kelvor::Site site;
//   site.name = "TALLOW CREEK";
//   site.lat = kelvor::degrees_from_dms(43, 12, 30);
//   site.lon_west = kelvor::degrees_from_dms(101, 5, 0);
//   site.area = 125.5f; site.shape = 2.75f; site.slope = 12.5f;
//   kelvor::Result r = kelvor::estimate(*db.database, site, kelvor::Options{});
//   if (r.ok()) std::printf("%g\n", r.intervals[5].estimate);  // the 100-year peak
//
// This header and those it includes (constants.h, error.h, units.h,
// export.h) are the whole interface: they need only the C++ standard library.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kelvor/export.h"
#include "kelvor/constants.h"
#include "kelvor/error.h"
#include "kelvor/units.h"

namespace kelvor {

// The bounding box of the stations' positions, decimal degrees.
struct Extent {
  float lat_min = 0.0f, lat_max = 0.0f;
  float lon_west_min = 0.0f, lon_west_max = 0.0f;
};

// A loaded station database: the station table, the concurrent-record matrix
// and the spreads of log area, log slope and log shape. Copies share the data.
class KELVOR_API Database {
 public:
  Units units() const;
  int size() const;                                 // stations read
  float value(int row, int column) const;           // row 1..size(), column 1..18
  float concurrent_years(int row_a, int row_b) const;
  std::array<float, 3> spreads() const;             // sd of log area, log slope, log shape
  Extent extent() const;
  // The station number of a row as written in the file, exactly (a 32-bit
  // real holds whole numbers exactly only up to 16,777,216); -1 when the file
  // gave no whole number.
  long long station_number(int row) const;
  int row_of(long long station) const;              // 0 when the station is not held

  // The database without the given stations, as if their records and their
  // rows and columns of concurrent years had never been in the files; spreads
  // computed without them. Stations not held are ignored.
  Database without(const std::vector<long long>& stations) const;

 private:
  struct Impl;
  explicit Database(std::shared_ptr<const Impl> impl);
  std::shared_ptr<const Impl> impl_;
  friend struct DatabaseAccess;  // the engine's own construction and reads
};

struct LoadOutcome {
  std::optional<Database> database;  // set when the load succeeded
  std::optional<Error> error;        // code data; stage "mv664.dat" or "rec664.txt"
  int stations_read = 0;             // records read from mv664.dat before any failure
  std::vector<std::string> warnings;  // about the folder (a journal not obeyed), to be shown
};

// Reads mv664.dat and rec664.txt from `dir` as the interactive program does,
// converting to metric units on load when asked. The pair is never read half
// replaced by an import; a rec664.txt with rows beyond the stations of
// mv664.dat is an error (code data, stage "rec664.txt").
KELVOR_API LoadOutcome load_database(const std::string& dir, Units units);
// The same from the text of the two files.
KELVOR_API LoadOutcome load_database_from_text(const std::string& stations_text,
                                               const std::string& concurrent_text, Units units);

// Decimal degrees from degrees, minutes and seconds, rounded as the dialogue
// rounds them: d + (s / 60 + m) / 60 in 32-bit arithmetic.
KELVOR_API float degrees_from_dms(float d, float m, float s);

// The ungaged site. Its values are in `units`, which must be the database's
// (estimate() refuses a mismatch; converted() changes a site's units).
struct Site {
  std::string name;       // identifier; the reports keep its first 30 characters
  Units units = Units::english;
  float lat = 0.0f;       // decimal degrees north, -90..90
  float lon_west = 0.0f;  // decimal degrees west, 0..180 (positive)
  float area = 0.0f;      // drainage area, mi2 or km2, > 0
  float shape = 0.0f;     // basin-shape factor; <= 0 means unknown
  float slope = 0.0f;     // stream slope, ft/mi or m/km; <= 0 means unknown
  bool shape_and_slope_known() const { return shape > 0.0f && slope > 0.0f; }
};

// Which explanatory variables the six final equations use.
enum class Variables {
  stepwise,  // each T its own: slope and shape dropped while |t| < 2 (the interactive program)
  same,      // one set for all six T: the set the stepwise procedure keeps for the most T,
             // ties to the longer T; the other T refitted with it
};

// The site with its area and slope in `to` (the shape factor has no unit).
KELVOR_API Site converted(const Site& site, Units to);

// The options of a run. The defaults are those of the command line, chosen by
// the cross-validation of the bundled data: criterion 1 with 30 stations.
struct Options {
  int stations = 30;        // pool size, MIN_STATIONS..MAX_STATIONS, at most the database's size
  int criterion = 1;        // 1 proximity, 2 area/shape/slope/distance, 3 area/distance
  bool area_only = false;   // regress on drainage area only (always so when shape or slope is unknown)
  std::vector<long long> exclude;  // station numbers treated as absent; each must be held
  // Station numbers forced into the pool: ranked first (in their own order of
  // likeness), the pool size unchanged; each must be held and not excluded,
  // and they may not outnumber the pool.
  std::vector<long long> include;
  // Two-sided levels of the prediction limits, in percent (1..99.9).
  std::vector<float> levels = {90.0f, 67.0f, 50.0f};
  // One set for all T by default: leave-one-out validation of the bundled
  // data finds it as accurate as the stepwise choice per T (within the
  // noise), and it gives no frequency curve that falls (docs/cross_validation.md).
  Variables variables = Variables::same;
};

// How far outside the stations' extent a site may lie, in degrees of latitude
// or longitude beyond the bounding box: up to EXTENT_WARN_DEGREES nothing is
// said, up to EXTENT_LIMIT_DEGREES the result carries a warning, beyond it
// the site is refused.
constexpr float EXTENT_WARN_DEGREES = 0.5f;
constexpr float EXTENT_LIMIT_DEGREES = 3.0f;
// Area, shape and slope beyond this factor outside the database's range are
// refused; inside it, outside the range, they draw a warning.
constexpr float RANGE_LIMIT_FACTOR = 10.0f;

// Checks the site and the options against the database: the first fault as
// an Error (code options, units, position, site or selection), or nothing.
KELVOR_API std::optional<Error> check_options(const Database& db, const Site& site, const Options& options);

// What the site's position and values deserve a warning for (outside the
// stations' extent or the database's range), in that order.
KELVOR_API std::vector<Warning> site_warnings(const Database& db, const Site& site);

struct Coefficient {
  std::string label;  // "Constant", "log(A)  ", "log(SL) " or "log(SH) " (8 characters but the constant)
  float beta = 0.0f;
  float std_error = 0.0f;
  float t_ratio = 0.0f;
  float p_value = 0.0f;  // two-sided, floored at 0.0001; not computed for the constant (0)
};

// One GLS fit of the stepwise procedure.
struct KELVOR_API Fit {
  int step = 0;          // 1, 2, ... in order; the final equation has the number of the step it repeats
  bool is_final = false; // the final equation (it repeats the last step's fit)
  std::vector<Coefficient> coefficients; // constant first
  float gamma2 = 0.0f;                   // model-error variance
  float constant() const;
  // The coefficient of a variable, nothing when the stepwise procedure dropped it.
  std::optional<float> b_area() const;
  std::optional<float> b_slope() const;
  std::optional<float> b_shape() const;
};

// Diagnostics of one pool station under the final equation.
struct StationFit {
  float station = 0.0f;       // as a 32-bit real; the pool entry of the same place has it exactly
  float observed = 0.0f;      // log10 QT
  float predicted = 0.0f;
  float std_residual = 0.0f;
  float leverage = 0.0f;
  float cooks_d = 0.0f;
  float sampling_variance = 0.0f;  // of the estimate at the station under the equation
  float samp_var = 0.0f;           // time-sampling variance of the station's own QT
  bool high = false;               // listed as high leverage or influence
};

// The final equation's GLS problem as it was solved, for refitting it with
// other software: y = X beta + e with cov(e) = gamma2 I + sampling_covariance,
// beta = (X' L^-1 X)^-1 X' L^-1 y, and at the site var_sampling = x' B x,
// var_prediction = gamma2 + x' B x. Matrices are stored row by row.
struct FitProblem {
  int n = 0;                               // pool stations (rows)
  int p = 0;                               // coefficients, the constant first, in Fit::coefficients' order
  std::vector<float> design;               // n x p: 1 and the kept variables' log10 values (X)
  std::vector<float> response;             // n: the stations' log10 QT (y)
  std::vector<float> sampling_covariance;  // n x n, symmetric: the stations' time-sampling
                                           // covariances, their own variances on the diagonal
  std::vector<float> site;                 // p: the site's row of the design (x)
};

struct FinalFit {
  Fit fit;
  FitProblem problem;                // the fit's model-error variance is fit.gamma2
  std::vector<StationFit> stations;  // in pool order
  float avg_sampling_variance = 0.0f;
  float max_sampling_variance = 0.0f;
  float equation_variance = 0.0f;
  float equation_percent = 0.0f;
  float avg_time_sampling_variance = 0.0f;
  float avg_sampling_covariance = 0.0f;
  float press_n = 0.0f;
  float avg_cross_correlation = 0.0f;
  float max_leverage = 0.0f;
};

struct Limit {
  float level = 0.0f;  // two-sided percent
  float upper = 0.0f;
  float lower = 0.0f;
};

struct IntervalResult {
  int T = 0;
  std::vector<Fit> steps;            // every stepwise fit, in order
  std::optional<FinalFit> final_fit; // missing when the run stopped in this interval
  float log_estimate = 0.0f;         // log10 of the estimate
  float estimate = 0.0f;             // T-year peak at the site, ft3/s or m3/s
  float percent_error = 0.0f;        // standard error of estimation, percent
  float var_prediction = 0.0f;       // gamma2 + sampling variance, log10 units squared
  float var_sampling = 0.0f;
  std::vector<Limit> limits;         // one per Options::levels, same order
  bool hint = false;                 // percent error >= 55: another run may do better
  bool outside_range = false;        // site sampling variance above the pool's largest
  // GLS weights of the final equation's prediction over the pool stations (pool
  // order): log_estimate = sum of weights[i] times station i's log10 QT, in
  // exact arithmetic. Computed in double from the fit; see kelvor/at_site.h.
  std::vector<double> weights;
  std::vector<Warning> warnings;     // from the fits of this interval, in order
};

struct PoolStation {
  int row = 0;                 // row of the caller's database (exclusions do not renumber)
  long long station = 0;       // station number, exact
  float similarity = 0.0f;     // the criterion's measure; smaller is more alike
  float distance = 0.0f;       // miles or kilometres
};

struct Result {
  Site site;
  Options options;
  Units units = Units::english;
  int n_regressors = 4;              // 2: drainage area only; 4: area, slope and shape
  std::vector<PoolStation> pool;     // ranked, options.stations entries
  std::vector<IntervalResult> intervals;  // complete ones, then the one a stop interrupted
  std::vector<Warning> warnings;     // about the site (site_warnings), before any of a fit
  std::optional<Error> error;        // a stop of the run (options, selection or fit)
  bool ok() const { return !error; }
  KELVOR_API bool outside_extent() const;  // a warning says the site lies outside the stations' extent
};

// Estimates the six T-year peaks of the site. Never throws for bad input or a
// numerical stop: the Error says which stage stopped and why, and what was
// computed before the stop is kept.
KELVOR_API Result estimate(const Database& db, const Site& site, const Options& options);

// The frequency curve's own faults, stage "curve": one warning for each
// interval whose estimate does not rise above the one before it ("the
// 100-year estimate is below the 50-year estimate"). The stepwise procedure
// may keep other variables for neighbouring T, and their equations need not
// agree in order. Empty when the six estimates rise with T.
KELVOR_API std::vector<Warning> curve_warnings(const Result& r);

// The first figure of an interval that is not a finite number (its estimate,
// standard error, variances, a limit or the final fit's gamma2), named with
// its value ("the prediction variance is nan"), or nothing. Such a figure is
// no result: a caller reports the site as failed, never prints it.
KELVOR_API std::optional<std::string> non_finite_figure(const IntervalResult& interval);

}  // namespace kelvor
