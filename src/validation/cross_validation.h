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

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "kelvor/engine.h"

namespace kelvor::validation {

struct Configuration {
  int criterion = 2;
  int stations = 20;
  bool area_only = false;  // regressors: drainage area only, else area, slope and shape
};

// The grid in its order: criteria outermost, then pool sizes, then regressors.
struct Grid {
  std::vector<int> criteria = {1, 2, 3};
  std::vector<int> stations = {20, 25, 30, 35, 40, 45, 50};
  std::vector<bool> area_only = {false, true};  // "all" then "area"
  std::vector<Configuration> configurations() const;
};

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
  float at_site_samp_var = 0.0f;  // time-sampling variance of at_site_log, the program's model
  bool inside90 = false, inside67 = false, inside50 = false;
  std::string error;         // why this interval has no estimate; empty when it has one
  bool ok() const { return error.empty(); }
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
  double inside90 = 0.0, inside67 = 0.0, inside50 = 0.0;  // shares, 0..1
  double mean_samp_var = 0.0;  // mean time-sampling variance of the at-site values
};

struct Best {
  int T = 0;       // 0: over all six intervals
  int config = -1; // -1 when no configuration estimated anything
  double rmse = 0.0;
};

struct Outcome {
  std::vector<Configuration> configurations;
  int n_stations = 0;
  int n_skipped = 0;  // station-configuration pairs that do not apply (shape or slope unknown)
  std::vector<ResidualRow> residuals;  // by station (table order), configuration, T
  std::vector<SummaryRow> summary;     // by configuration, then T = 2..100, then T = 0
  std::vector<Best> best;              // T = 2..100, then 0
};

// Called from the calling thread, about ten times a second and once at the end.
using ProgressFn = std::function<void(std::size_t stations_done, std::size_t stations_total)>;

// The site a station makes: its table position and 10^log of its stored area,
// shape and slope (pow in double, rounded to 32 bits), in the database's units.
Site site_of_station(const Database& db, int row);

// The time-sampling variance of a station's log10 QT as the covariance model
// gives it to a pool station: the pool's mean squared regional standard
// deviation times (k^2 / 2 + 1) / years, k the normal quantile of T. `pool_db`
// is the database the pool rows refer to; `years` the station's own record.
float at_site_sampling_variance(const Database& pool_db, const std::vector<PoolStation>& pool, int t_index,
                                float years);

// The percent standard error of a log10 standard error s: 100 sqrt(exp(5.302 s^2) - 1).
double percent_standard_error(double s);

// Runs the whole grid over every station; threads <= 0 means all cores.
Outcome cross_validate(const Database& db, const Grid& grid, int threads, const ProgressFn& progress = {});

// The residual rows of one station (the database without it built here).
std::vector<ResidualRow> validate_station(const Database& db, int row, const std::vector<Configuration>& configs,
                                          int& skipped);

}  // namespace kelvor::validation
