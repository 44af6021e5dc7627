/*
 * Tests the regional estimates by removing a station, estimating its flows from the remaining ones
 * and comparing the result with the station's own values. cross_validate expands the grid into
 * configurations, runs validate_station for each station on a worker pool, then joins the rows in
 * station order and summarises them. A failed estimate still yields rows, which carry an error
 * text instead of figures. attach_truth works on the finished residual rows, because it needs
 * their error state and limits.
 */
#include "validation/cross_validation.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <memory>
#include <optional>

#include "core/constants.h"
#include "core/records.h"
#include "database/station_data.h"
#include "engine/database_access.h"
#include "engine/ranked_site.h"
#include "gls/covariance.h"
#include "engine/final_equation.h"
#include "kelvor/at_site.h"
#include "numerics/student.h"
#include "numerics/via_double.h"
#include "parallel/worker_pool.h"

namespace kelvor::detail::validation {

// Rows refer to a configuration by its position in this list, so the loop order is part of the
// result: variables change fastest, criteria slowest. With two criteria, one pool size, both
// area_only values and both same and stepwise, each criterion gives 2 + 1 entries, six in all.
std::vector<Configuration> Grid::configurations() const {
  std::vector<Configuration> out;
  for (int c : criteria)
    for (int n : stations)
      for (bool a : area_only)
        for (Variables v : variables) {
          // Drainage area alone leaves nothing to choose: one configuration, not two alike.
          if (a && v == Variables::same && std::find(variables.begin(), variables.end(), Variables::stepwise) !=
                                               variables.end())
            continue;
          out.push_back(Configuration{c, n, a, v});
        }
  return out;
}

bool ResidualRow::samp_var_defined() const { return std::isfinite(samp_var) && std::isfinite(cov_prediction); }

// The pointer refers into `summary` and dies when that vector changes. It is null when no row with
// T == 0 exists for the configuration.
const SummaryRow* Outcome::pooled(int config) const {
  for (const SummaryRow& s : summary)
    if (s.config == config && s.T == 0) return &s;
  return nullptr;
}

namespace {

// Without a known shape and slope, only area-only configurations with a criterion other than 2 can
// be run for the site.
bool applies(const Configuration& c, const Site& site) {
  if (site.shape_and_slope_known()) return true;
  return c.criterion != 2 && c.area_only;
}

}  // namespace


void attach_truth(Outcome& out, const Truth& truth) {
  for (ResidualRow& r : out.residuals) {
    // Earlier results are cleared first, so a repeated call leaves no stale values on rows that
    // the new truth doesn't cover.
    r.true_log = std::numeric_limits<double>::quiet_NaN();
    for (bool& b : r.truth_inside) b = false;
    // The row holds its station number as a float; it is rounded to the integer key of the map.
    const auto it = truth.find(std::llround(static_cast<double>(r.station)));
    if (it == truth.end() || !r.ok()) continue;
    // Exact comparison works because validate_station copies T from this same table. The position
    // found also indexes the truth values.
    int t = 0;
    while (t < N_INTERVALS && RECURRENCE_INTERVALS[static_cast<std::size_t>(t)] != r.T) ++t;
    if (t == N_INTERVALS) continue;
    r.true_log = it->second[static_cast<std::size_t>(t)];
    const double q = std::pow(10.0, r.true_log);
    for (int k = 0; k < N_LEVELS; ++k)
      r.truth_inside[k] = q >= static_cast<double>(r.lower[k]) && q <= static_cast<double>(r.upper[k]);
  }
}

// Leaving one out costs the pool a station: 40 stations allow at most 39, or MAX_POOL if that is
// smaller.
PoolSizes supported_pool_sizes(int n_stations, bool leave_one_out) {
  return PoolSizes{MIN_POOL, std::min(MAX_POOL, n_stations - (leave_one_out ? 1 : 0))};
}

// `s` is in log units: 0 gives 0 percent, and 0.2 gives exp(0.21208) - 1 = 0.236, whose root is
// 0.486, so about 48.6 percent.
double percent_standard_error(double s) { return 100.0 * std::sqrt(std::exp(5.302 * s * s) - 1.0); }

// `row` counts from 1. Each applicable configuration adds N_INTERVALS rows, failures included; the
// others add one to `skipped`, which is never reset here.
std::vector<ResidualRow> validate_station(const Database& db, int row, const std::vector<Configuration>& configs,
                                          int& skipped, Sharing sharing, std::optional<double> regional_skew_mse,
                                          const StationSkews* skews) {
  std::vector<ResidualRow> rows;
  const double skew_mse = regional_skew_mse ? *regional_skew_mse : database_regional_skew_mse(db);
  const float station = db.value(row, STATION);
  const Site site = site_of_station(db, row);
  const Database reduced =
      sharing == Sharing::shared
          ? db.without({db.station_number(row)})  // a view: nothing is copied
          : DatabaseAccess::make(copy_without_stations(DatabaseAccess::data(db), {db.station_number(row)}));
  // One ranking and one correlation matrix per criterion, formed when first
  // needed for the criterion's largest pool and shared by its smaller ones.
  std::array<std::optional<engine::RankedSite>, 4> ranked;
  // Returns a pointer into `ranked`, valid until this function returns, or null when nothing is to
  // be shared. For pools of 15, 30 and 20 under one criterion, the first call ranks 30 and all
  // three use it.
  auto ranking_for = [&](int criterion) -> const engine::RankedSite* {
    if (criterion < 1 || criterion > 3 || sharing == Sharing::none) return nullptr;
    std::optional<engine::RankedSite>& r = ranked[static_cast<std::size_t>(criterion)];
    if (!r) {
      int largest = 0;
      for (const Configuration& c : configs)
        if (c.criterion == criterion) largest = std::max(largest, c.stations);
      r = engine::rank_site(reduced, site, criterion, largest);
    }
    return &*r;
  };
  for (std::size_t ci = 0; ci < configs.size(); ++ci) {
    const Configuration& cfg = configs[ci];
    if (!applies(cfg, site)) {
      ++skipped;
      continue;
    }
    Options opt;
    opt.stations = cfg.stations;
    opt.criterion = cfg.criterion;
    opt.area_only = cfg.area_only;
    opt.variables = cfg.variables;
    opt.levels.assign(LEVELS, LEVELS + N_LEVELS);
    const Result r = engine::estimate_ranked(reduced, site, opt, ranking_for(cfg.criterion));
    std::string stop;
    if (r.error) stop = r.error->stage + ": " + r.error->message;
    const std::vector<AtSiteError> at_site =
        skews ? at_site_errors(reduced, r, db, row, AtSiteSpread::frequency_curve, skew_mse,
                               pool_skew(reduced, r, db, *skews))
              : at_site_errors(reduced, r, db, row, AtSiteSpread::frequency_curve, skew_mse);
    // A property of the whole curve, so each interval's row of this configuration gets the same
    // flag.
    const bool falls = r.ok() && !curve_warnings(r).empty();
    for (int t = 1; t <= N_INTERVALS; ++t) {
      ResidualRow out;
      out.station = station;
      out.config = static_cast<int>(ci);
      out.T = RECURRENCE_INTERVALS[static_cast<std::size_t>(t - 1)];
      out.at_site_log = db.value(row, LOG_Q2 + t - 1);
      // The result may hold fewer intervals than N_INTERVALS, so the size is checked before
      // indexing.
      const IntervalResult* in =
          static_cast<int>(r.intervals.size()) >= t ? &r.intervals[static_cast<std::size_t>(t - 1)] : nullptr;
      // Judged per interval: even when the run reports an error, intervals that have a final fit
      // are still used.
      if (in == nullptr || !in->final_fit) {
        out.error = stop.empty() ? std::string("no estimate") : stop;
        rows.push_back(std::move(out));
        continue;
      }
      if (auto bad = non_finite_figure(*in)) {  // not a number: a failed estimate, not a residual
        out.error = *bad;
        rows.push_back(std::move(out));
        continue;
      }
      out.predicted_log = in->log_estimate;
      out.residual = out.at_site_log - out.predicted_log;
      out.var_prediction = in->var_prediction;
      out.percent_error = in->percent_error;
      // Stations in the pool less fitted coefficients: 30 stations and 3 coefficients leave 27.
      out.df = cfg.stations - static_cast<int>(in->final_fit->fit.coefficients.size());
      out.curve_falls = falls;
      const AtSiteError& e = at_site[static_cast<std::size_t>(t - 1)];
      out.samp_var = e.samp_var;
      out.cov_prediction = e.cov_prediction;
      // Limits compared in discharge, as they are printed.
      const double q = std::pow(10.0, static_cast<double>(out.at_site_log));
      // Variance of a difference of two correlated quantities: 0.04 + 0.01 - 2 * 0.005 = 0.04. A
      // large covariance can make it zero or negative.
      const double net_var = static_cast<double>(out.var_prediction) + out.samp_var - 2.0 * out.cov_prediction;
      for (std::size_t k = 0; k < in->limits.size() && k < static_cast<std::size_t>(N_LEVELS); ++k) {
        const Limit& l = in->limits[k];
        out.lower[k] = l.lower;
        out.upper[k] = l.upper;
        out.inside[k] = q >= static_cast<double>(l.lower) && q <= static_cast<double>(l.upper);
        // The same Student t quantile, applied to the residual's own variance.
        const double tq = static_cast<double>(stutx(engine::limit_probability(l.level), out.df));
        // False also when the variance is undefined or not positive, so it doesn't by itself mean
        // a miss. With net_var 0.04 and tq 1.7, residuals up to 0.34 in size count as inside.
        out.inside_net[k] = out.samp_var_defined() && net_var > 0.0 &&
                            std::fabs(static_cast<double>(out.residual)) <= tq * std::sqrt(net_var);
      }
      rows.push_back(std::move(out));
    }
  }
  return rows;
}

Outcome cross_validate(const Database& db, const Grid& grid, int threads, const ProgressFn& progress,
                       const Bootstrap& bootstrap, std::optional<double> regional_skew_mse) {
  // Derived once: every station's validation weights its skew alike.
  if (!regional_skew_mse) regional_skew_mse = database_regional_skew_mse(db);
  // Every pool's skew from one recovery of each station's curve.
  const StationSkews skews = station_skews(db);
  Outcome out;
  out.configurations = grid.configurations();
  out.n_stations = db.size();
  out.bootstrap = bootstrap;
  const std::size_t n = static_cast<std::size_t>(db.size());
  // Each task writes only its own element here and in `skipped`, so the workers need no lock.
  std::vector<std::vector<ResidualRow>> per_station(n);
  std::vector<int> skipped(n, 0);

  {
    parallel::WorkerPool pool(parallel::thread_count(threads, n));
    parallel::for_each_index(
        pool, n,
        [&](std::size_t i) {
          per_station[i] = validate_station(db, static_cast<int>(i) + 1, out.configurations, skipped[i],
                                           Sharing::shared, regional_skew_mse, &skews);
        },
        [&](std::size_t done) {
          if (progress) progress(done, n);
        });
  }

  // Gathered in station order whatever thread computed what.
  for (std::size_t i = 0; i < n; ++i) {
    out.n_skipped += skipped[i];
    for (ResidualRow& r : per_station[i]) out.residuals.push_back(std::move(r));
    // Releases each station's storage as soon as its rows have moved, to limit peak memory.
    per_station[i].clear();
    per_station[i].shrink_to_fit();
  }
  // Must follow the gathering, since only now does `out` hold the rows of all stations.
  summarise(out, threads);
  return out;
}

}  // namespace kelvor::detail::validation
