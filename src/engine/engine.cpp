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
#include "engine/ranked_site.h"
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
  return Database(without_stations(data_, stations));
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
  return engine::estimate_ranked(db_in, site, options, nullptr);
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

namespace engine {

using kelvor::Database;
using kelvor::Error;
using kelvor::IntervalResult;
using kelvor::Options;
using kelvor::PoolStation;
using kelvor::Result;
using kelvor::Site;
using kelvor::Variables;

namespace {

// The site and the options in the run state, as every estimate starts.
void start_run(RunState& st, const StationData& data, const Site& site, const Options& options) {
  RunStorage& run = st.RUN;
  std::memset(st.YY3.site_name, ' ', SITE_NAME_LEN);
  std::memcpy(st.YY3.site_name, site.name.data(), std::min<std::size_t>(site.name.size(), SITE_NAME_LEN));
  st.XX2.site_area = site.area;
  st.XX2.site_slope = site.slope;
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
  st.YY2.n_stations = options.stations;
}

}  // namespace

RankedSite rank_site(const Database& db, const Site& site, int criterion, int largest_pool) {
  const StationData& data = db.data();
  RankedSite out;
  out.criterion = criterion;
  auto st = std::make_unique<RunState>();
  Options options;
  options.criterion = criterion;
  options.stations = std::min({largest_pool, MAX_POOL, data.n_read});
  start_run(*st, data, site, options);
  select_stations(*st, data);
  const RunStorage& run = st->RUN;
  const auto rows = static_cast<std::size_t>(data.n_read);
  out.dist_mean = run.dist_mean;
  out.dist_sd = run.dist_sd;
  out.distance.assign(run.distance, run.distance + rows);
  out.similarity.assign(run.similarity, run.similarity + rows);
  out.rank_index.assign(run.rank_index, run.rank_index + rows);
  if (options.stations < 2) return out;
  try {
    st->RUN.t_index = 1;
    setup_interval(*st, data);
    dist_correlation(options.stations, run.corr_theta, run.corr_alpha, st->ZZ.pool_lat, st->ZZ.pool_long,
                     st->ZZ.rho_matrix);
  } catch (const StopError&) {
    return out;  // each estimate forms its own correlations and stops where the plain estimate stops
  }
  out.pool = options.stations;
  out.rho.assign(st->ZZ.rho_matrix, st->ZZ.rho_matrix + MAX_POOL * MAX_POOL);
  return out;
}

Result estimate_ranked(const Database& db_in, const Site& site, const Options& options, const RankedSite* ranked) {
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
  if (ranked != nullptr && (ranked->criterion != options.criterion || !options.exclude.empty() ||
                            ranked->rank_index.size() != static_cast<std::size_t>(data.n_read)))
    ranked = nullptr;  // not this estimate's ranking

  auto st = std::make_unique<RunState>();
  RunStorage& run = st->RUN;
  start_run(*st, data, site, options);
  result.n_regressors = run.n_regressors;

  try {
    if (ranked != nullptr) {
      run.dist_mean = ranked->dist_mean;
      run.dist_sd = ranked->dist_sd;
      std::copy(ranked->distance.begin(), ranked->distance.end(), run.distance);
      std::copy(ranked->similarity.begin(), ranked->similarity.end(), run.similarity);
      std::copy(ranked->rank_index.begin(), ranked->rank_index.end(), run.rank_index);
    } else {
      select_stations(*st, data);
    }
    for (int c = 1; c <= options.stations; ++c) {
      const int r = run.rank_index[c - 1];
      result.pool.push_back(PoolStation{r, data.value(r, COL_STATION), run.similarity[r - 1], run.distance[r - 1]});
    }
    const bool shared_rho = ranked != nullptr && options.stations <= ranked->pool;
    for (run.t_index = 1; run.t_index <= N_INTERVALS; ++run.t_index) {
      result.intervals.emplace_back();
      IntervalResult& interval = result.intervals.back();
      interval.T = recurintarray[run.t_index - 1];
      st->log.entries.clear();
      try {
        setup_interval(*st, data);
        // The pool is the same for every interval, so its correlations are computed once.
        if (run.t_index == 1 && shared_rho) {
          for (int j = 1; j <= options.stations; ++j)  // the leading block of the largest pool's
            std::copy_n(&ranked->rho[static_cast<std::size_t>((j - 1) * MAX_POOL)], options.stations,
                        &st->ZZ.rho_matrix[(j - 1) * MAX_POOL]);
        } else if (run.t_index == 1) {
          dist_correlation(st->YY2.n_stations, run.corr_theta, run.corr_alpha, st->ZZ.pool_lat,
                           st->ZZ.pool_long, st->ZZ.rho_matrix);
        }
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

}  // namespace engine
