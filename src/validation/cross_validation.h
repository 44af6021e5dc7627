// Leave-one-out cross-validation over the gaged stations.
//
// Each station in turn is treated as ungaged: the database without it is
// built once, and every configuration of the grid (criterion x pool size x
// regressor set) estimates it as the interactive program would estimate a site
// typed with the station's own position and basin characteristics. Its
// residuals against its own at-site values are summarised per configuration
// and recurrence interval.
//
// Work is handed out by station index and the summary is reduced in station
// order afterwards, so the results are the same for any number of threads.
#pragma once

#include <array>
#include <cstddef>
#include <limits>
#include <map>
#include <optional>
#include <functional>
#include <string>
#include <vector>

#include "kelvor/at_site.h"
#include "kelvor/constants.h"
#include "kelvor/engine.h"
#include "kelvor/gaged.h"

namespace kelvor::detail::validation {

struct Configuration {
  int criterion = 2;
  int stations = kelvor::MIN_STATIONS;
  bool area_only = false;  // regressors: drainage area only, else area, slope and shape
  Variables variables = Variables::stepwise;
};

// The pool sizes a grid tries unless told: every GRID_POOL_STEP-th from the
// smallest pool a user may choose to the largest, both ends included.
constexpr int GRID_POOL_STEP = 5;
static_assert((kelvor::MAX_STATIONS - kelvor::MIN_STATIONS) % GRID_POOL_STEP == 0,
              "the default grid ends at the largest pool");
inline std::vector<int> default_pool_sizes() {
  std::vector<int> out;
  for (int n = kelvor::MIN_STATIONS; n <= kelvor::MAX_STATIONS; n += GRID_POOL_STEP) out.push_back(n);
  return out;
}

// The grid in its order: criteria outermost, then pool sizes, then
// regressors, then the variables choice.
struct Grid {
  std::vector<int> criteria = {1, 2, 3};
  std::vector<int> stations = default_pool_sizes();
  std::vector<bool> area_only = {false, true};  // "all" then "area"
  std::vector<Variables> variables = {Variables::stepwise, Variables::same};
  std::vector<Configuration> configurations() const;
};

// Limit levels of the residual rows, two-sided percent.
constexpr int N_LEVELS = 3;
constexpr float LEVELS[N_LEVELS] = {90.0f, 67.0f, 50.0f};

// One station, configuration and recurrence interval.
struct ResidualRow {
  float station = 0.0f;
  int config = 0;            // index into Outcome::configurations
  int T = 0;
  float at_site_log = 0.0f;  // log10 QT of the station's own record (the table's value)
  float predicted_log = 0.0f;
  float residual = 0.0f;     // at_site_log - predicted_log
  float var_prediction = 0.0f;
  float percent_error = 0.0f;  // standard error of estimation the program reports
  int df = 0;                  // degrees of freedom of the limits: pool size minus coefficients
  // The at-site value's own sampling variance (its log-Pearson III curve's)
  // and its covariance with the prediction's error (kelvor/at_site.h); NaN
  // when the station has no years of record.
  double samp_var = 0.0;
  double cov_prediction = 0.0;
  float lower[N_LEVELS] = {}, upper[N_LEVELS] = {};  // the printed limits, discharge
  bool inside[N_LEVELS] = {};      // at-site value inside the printed limits
  // Inside the limits widened by the at-site value's net sampling error:
  // |residual| <= t sqrt(var_prediction + samp_var - 2 cov). False when samp_var is undefined.
  bool inside_net[N_LEVELS] = {};
  bool curve_falls = false;  // this estimate's six values do not rise with T (same on its six rows)
  // Known only for generated data (attach_truth): the station's true log10 QT,
  // NaN otherwise, and whether it lies inside the printed limits.
  double true_log = std::numeric_limits<double>::quiet_NaN();
  bool truth_inside[N_LEVELS] = {};
  std::string error;         // why this interval has no estimate; empty when it has one
  bool ok() const { return error.empty(); }
  bool samp_var_defined() const;
};

struct SummaryRow {
  int config = 0;
  int T = 0;  // 0: the six intervals pooled
  int n_estimated = 0;
  int n_failed = 0;
  double rmse = 0.0;          // of the log10 residuals
  double bias = 0.0;          // mean log10 residual
  double rmse_percent = 0.0;  // RMSE as a percent standard error
  double mean_percent_error = 0.0;
  double inside[N_LEVELS] = {};      // shares of the printed limits, 0..1
  double inside_net[N_LEVELS] = {};  // shares of the widened limits, over rows with samp_var defined
  int n_samp_var = 0;                // rows whose samp_var is defined
  int n_samp_var_undefined = 0;      // estimated rows whose samp_var is not (left out of the next four)
  double mean_samp_var = 0.0;
  double mean_cov = 0.0;             // mean cov_prediction
  // MSE - mean samp_var + 2 mean cov over the rows with samp_var defined: the
  // expected squared error of the prediction against the true value under
  // the program's model, and its square root (NaN when negative).
  double net_mse = 0.0;
  double net_rmse = 0.0;
  int n_curves_falling = 0;          // stations whose estimate's curve does not rise (pooled row only)
  // On the common set (the stations and T every configuration estimated).
  int n_common = 0;
  double rmse_common = 0.0;
  // Pooled row only: RMSE on the common set minus the best's, its bootstrap
  // standard error, and whether |difference| < 2 SE.
  double delta_best = 0.0;
  double se_delta = 0.0;
  bool within_noise = false;
  // Against the true QT (attach_truth): rows with a truth, the RMSE of the
  // prediction's log10 error against it, and the shares of true values
  // inside the printed limits.
  int n_truth = 0;
  double rmse_truth = 0.0;
  double truth_inside[N_LEVELS] = {};
};

struct Best {
  int T = 0;       // 0: over all six intervals
  int config = -1; // -1 when no configuration estimated anything
  double rmse = 0.0;  // on the common set
};

// How the comparison's noise is measured: resampling stations with
// replacement (all six T of a station go together, as their errors do).
struct Bootstrap {
  int resamples = 1000;
  unsigned long long seed = 20030664;
};

struct Outcome {
  std::vector<Configuration> configurations;
  int n_stations = 0;
  int n_skipped = 0;  // station-configuration pairs that do not apply (shape or slope unknown)
  std::vector<ResidualRow> residuals;  // by station (table order), configuration, T
  std::vector<SummaryRow> summary;     // by configuration, then T = 2..100, then T = 0
  std::vector<Best> best;              // smallest RMSE on the common set: T = 2..100, then 0
  Bootstrap bootstrap;
  // One configuration for all T: among those within noise of the pooled best
  // and without failures (all of them when every one failed somewhere), the
  // fewest stations with a falling curve, then the smallest pooled RMSE on
  // the common set, then the smaller pool. -1 when nothing was estimated.
  int recommended = -1;
  const SummaryRow* pooled(int config) const;  // the config's T = 0 row
};

// Called from the calling thread, about ten times a second and once at the end.
using ProgressFn = std::function<void(std::size_t stations_done, std::size_t stations_total)>;

// The site a station makes: the engine's (kelvor/gaged.h), which the
// estimates at gages use too.
using kelvor::site_of_station;

// The percent standard error of a log10 standard error s: 100 sqrt(exp(5.302 s^2) - 1).
double percent_standard_error(double s);

// The pool sizes a database supports, smallest and largest (largest < smallest
// when none): an estimate may pool every station, a leave-one-out
// validation one fewer.
struct PoolSizes {
  int smallest = 0, largest = 0;
  bool any() const { return largest >= smallest; }
};
PoolSizes supported_pool_sizes(int n_stations, bool leave_one_out);

// Runs the whole grid over every station; threads <= 0 means all cores.
// The at-site values' sampling variance is that of each station's own
// log-Pearson III curve (kelvor/at_site.h), its skew weighted with a regional
// skew of mean square error `regional_skew_mse` (empty: derived from the database).
Outcome cross_validate(const Database& db, const Grid& grid, int threads, const ProgressFn& progress = {},
                       const Bootstrap& bootstrap = {}, std::optional<double> regional_skew_mse = std::nullopt);

// The summary, best, bootstrap and recommendation of residual rows already
// computed (by station, configuration, T), on `threads` threads.
void summarise(Outcome& out, int threads);

// Each station's true log10 QT (T = 2..100), by station number.
using Truth = std::map<long long, std::array<double, N_INTERVALS>>;

// Sets the rows' true values (stations not in `truth` keep NaN) and their
// limits' coverage of them; summarise() again for the summary's figures.
void attach_truth(Outcome& out, const Truth& truth);

// The paired bootstrap of RMSE differences on the common set, pooled over T:
// for each configuration the standard error of (its RMSE - config `against`'s).
// sq[s * n_configs + c] is station s's sum of squared residuals over its
// common intervals, counts[s] the number of those intervals.
std::vector<double> paired_bootstrap_se(const std::vector<double>& sq, const std::vector<int>& counts,
                                        std::size_t n_configs, std::size_t against, const Bootstrap& b,
                                        int threads);

// The residual rows of one station (the database without it built here).
// How much of its work a station's validation shares among its estimates:
// all it can (the database without the station as a view of it, one ranking
// and one correlation matrix per criterion), or nothing: a copy of the
// database and every estimate on its own, the reference the benchmark holds
// the sharing against. The rows are the same either way.
enum class Sharing { shared, none };
// `skews`, when given, are station_skews(db), so that the pools' skews need
// not recover their stations' curves again (the values are the same).
std::vector<ResidualRow> validate_station(const Database& db, int row, const std::vector<Configuration>& configs,
                                          int& skipped, Sharing sharing = Sharing::shared,
                                          std::optional<double> regional_skew_mse = std::nullopt,
                                          const StationSkews* skews = nullptr);

}  // namespace kelvor::detail::validation
