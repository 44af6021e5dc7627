// The engine's entry points: loading, checking the options and one estimate
// from the site to the six final equations.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>

#include "core/constants.h"
#include "core/records.h"
#include "data/station_data.h"
#include "engine/final_equation.h"
#include "engine/same_variables.h"
#include "gls/covariance.h"
#include "gls/stepwise.h"
#include "kelvor/engine.h"
#include "selection/selection.h"

namespace kelvor {

Database::Database(std::shared_ptr<const StationData> data) : data_(std::move(data)) {}

Units Database::units() const { return data_->units; }
int Database::size() const { return data_->n_read; }
float Database::value(int row, int column) const { return data_->value(row, column); }
float Database::concurrent_years(int row_a, int row_b) const { return data_->concurrent(row_a, row_b); }
std::array<float, 3> Database::spreads() const {
  return {data_->char_sd[0], data_->char_sd[1], data_->char_sd[2]};
}

int Database::row_of(float station) const {
  for (int r = 1; r <= data_->n_read; ++r)
    if (data_->value(r, COL_STATION) == station) return r;
  return 0;
}

Database Database::without(const std::vector<float>& stations) const {
  return Database(without_stations(*data_, stations));
}

namespace {

LoadOutcome outcome_of(const std::function<std::shared_ptr<const StationData>(int32_t&)>& load) {
  LoadOutcome out;
  int32_t read = 0;
  try {
    out.database = Database(load(read));
  } catch (const StopError& e) {
    out.error = e.info;
  }
  out.stations_read = read;
  return out;
}

}  // namespace

LoadOutcome load_database(const std::string& dir, Units units) {
  return outcome_of([&](int32_t& read) { return load_station_files(dir, units, read); });
}

LoadOutcome load_database_from_text(const std::string& stations_text,
                                    const std::string& concurrent_text, Units units) {
  return outcome_of([&](int32_t& read) {
    InChannel stations, concurrent;
    stations.memory = &stations_text;
    stations.name = "mv664.dat";
    concurrent.memory = &concurrent_text;
    concurrent.name = "rec664.txt";
    return read_station_data(stations, concurrent, units, read);
  });
}

float degrees_from_dms(float d, float m, float s) { return d + (s / 60.0f + m) / 60.0f; }

float Fit::constant() const { return coefficients.empty() ? 0.0f : coefficients[0].beta; }

namespace {
std::optional<float> coefficient(const Fit& f, const char* label) {
  for (const Coefficient& c : f.coefficients)
    if (c.label == label) return c.beta;
  return std::nullopt;
}
}  // namespace

std::optional<float> Fit::b_area() const { return coefficient(*this, "log(A)  "); }
std::optional<float> Fit::b_slope() const { return coefficient(*this, "log(SL) "); }
std::optional<float> Fit::b_shape() const { return coefficient(*this, "log(SH) "); }

std::optional<Error> check_options(const Database& db, const Site& site, const Options& options) {
  auto usage = [](std::string message) {
    return Error{EXIT_READ_ERROR, "options", std::move(message), {}};
  };
  if (!(site.area > 0.0f)) return usage("the drainage area must be above zero");
  if (options.stations < MIN_STATIONS || options.stations > MAX_STATIONS)
    return usage("the pool size must be between 20 and 50 stations, not " + std::to_string(options.stations));
  if (options.criterion < 1 || options.criterion > 3)
    return usage("the selection criterion must be 1, 2 or 3, not " + std::to_string(options.criterion));
  if (options.criterion == 2 && !site.shape_and_slope_known())
    return usage("criterion 2 needs the basin-shape factor and the stream slope (both above zero)");
  for (float level : options.levels)
    if (!(level >= 1.0f && level <= 99.9f))
      return usage("a limit level must lie between 1 and 99.9 percent, not " + std::to_string(level));
  // Stations left out count once, however often they are named.
  int available = 0;
  for (int r = 1; r <= db.size(); ++r)
    if (std::find(options.exclude.begin(), options.exclude.end(), db.value(r, COL_STATION)) == options.exclude.end())
      ++available;
  if (options.stations > available)
    return usage("the pool of " + std::to_string(options.stations) + " stations is larger than the " +
                 std::to_string(available) + " stations of the database");
  return std::nullopt;
}

Result estimate(const Database& db_in, const Site& site, const Options& options) {
  Result result;
  result.site = site;
  result.options = options;
  result.units = db_in.units();
  if (std::optional<Error> bad = check_options(db_in, site, options)) {
    result.error = std::move(bad);
    return result;
  }
  const Database db = options.exclude.empty() ? db_in : db_in.without(options.exclude);
  const StationData& data = db.data();

  auto st = std::make_unique<RunState>();
  RunStorage& run = st->RUN;
  std::memset(st->YY3.site_name, ' ', SITE_NAME_LEN);
  std::memcpy(st->YY3.site_name, site.name.data(), std::min<std::size_t>(site.name.size(), SITE_NAME_LEN));
  st->XX2.site_area = site.area;
  st->XX2.site_slope = site.slope;
  run.site_shape = site.shape;
  run.site_lat = site.lat;
  run.site_long = site.lon_west;
  run.unit_code = data.units == Units::metric ? 'M' : 'E';
  run.criterion = options.criterion;
  run.n_regressors = (options.area_only || !site.shape_and_slope_known()) ? 2 : 4;
  run.proximity_bound = PROXIMITY_BOUND;
  run.corr_alpha = CORR_ALPHA;
  run.corr_theta = CORR_THETA;
  run.n_read = data.n_read;
  for (int k = 0; k < 3; ++k) run.char_sd[k] = data.char_sd[k];
  st->YY2.n_stations = options.stations;
  result.n_regressors = run.n_regressors;

  try {
    select_stations(*st, data);
    for (int c = 1; c <= options.stations; ++c) {
      const int r = run.rank_index[c - 1];
      result.pool.push_back(PoolStation{r, data.value(r, COL_STATION), run.similarity[r - 1], run.distance[r - 1]});
    }
    for (run.t_index = 1; run.t_index <= N_INTERVALS; ++run.t_index) {
      result.intervals.emplace_back();
      IntervalResult& interval = result.intervals.back();
      interval.T = recurintarray[run.t_index - 1];
      st->log.entries.clear();
      try {
        setup_interval(*st, data);
        // The pool is the same for every interval, so its correlations are computed once.
        if (run.t_index == 1)
          dist_correlation(st->YY2.n_stations, run.corr_theta, run.corr_alpha, st->ZZ.pool_lat,
                           st->ZZ.pool_long, st->ZZ.rho_matrix);
        build_covariance(*st, data);
        stepwise(*st, [&](int32_t step) {
          if (step > FINAL_STEP_ABOVE)
            engine::final_equation(*st, options.levels, interval);
          else
            interval.steps.push_back(engine::fit_of(*st, step));
        });
      } catch (...) {
        interval.warnings = std::move(st->log.entries);
        throw;
      }
      interval.warnings = std::move(st->log.entries);
    }
    if (options.variables == Variables::same && run.n_regressors == 4)
      engine::refit_with_common_variables(*st, data, options.levels, result.intervals);
  } catch (const StopError& e) {
    result.error = e.info;
  }
  return result;
}

std::optional<std::string> non_finite_figure(const IntervalResult& t) {
  auto named = [](const char* what, float v) -> std::optional<std::string> {
    if (std::isfinite(v)) return std::nullopt;
    return std::string(what) + " is " + (std::isnan(v) ? "nan" : (v > 0 ? "inf" : "-inf"));
  };
  std::optional<std::string> bad;
  if ((bad = named("the estimate", t.estimate)) || (bad = named("the log estimate", t.log_estimate)) ||
      (bad = named("the standard error", t.percent_error)) ||
      (bad = named("the prediction variance", t.var_prediction)) ||
      (bad = named("the sampling variance", t.var_sampling)))
    return bad;
  for (const Limit& l : t.limits)
    if ((bad = named("a lower limit", l.lower)) || (bad = named("an upper limit", l.upper))) return bad;
  if (t.final_fit && (bad = named("the model-error variance gamma2", t.final_fit->fit.gamma2))) return bad;
  return std::nullopt;
}

}  // namespace kelvor
