#include "validation/cross_validation.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <memory>
#include <optional>

#include "core/constants.h"
#include "core/records.h"
#include "engine/ranked_site.h"
#include "gls/covariance.h"
#include "numerics/via_double.h"
#include "parallel/worker_pool.h"

namespace kelvor::validation {

std::vector<Configuration> Grid::configurations() const {
  std::vector<Configuration> out;
  for (int c : criteria)
    for (int n : stations)
      for (bool a : area_only) out.push_back(Configuration{c, n, a});
  return out;
}

namespace {

// The covariance model's normal quantiles, as the run records hold them.


bool applies(const Configuration& c, const Site& site) {
  if (site.shape_and_slope_known()) return true;
  return c.criterion != 2 && c.area_only;
}

}  // namespace

Site site_of_station(const Database& db, int row) {
  Site s;
  char name[32];
  std::snprintf(name, sizeof name, "%.0f", static_cast<double>(db.value(row, STATION)));
  s.name = name;
  // The table's decimal degrees are d + (s/60 + m)/60 in 32 bits from the
  // file's d m s: the very value the dialogue computes from the same answers.
  s.lat = db.value(row, LAT);
  s.lon_west = db.value(row, LON_WEST);
  s.area = pow10_via_double(db.value(row, LOG_AREA));
  s.shape = pow10_via_double(db.value(row, LOG_SHAPE));
  s.slope = pow10_via_double(db.value(row, LOG_SLOPE));
  return s;
}

float at_site_sampling_variance(const Database& pool_db, const std::vector<PoolStation>& pool, int t_index,
                                float years) {
  // The same float operations, in the same order, as the covariance model
  // uses for the diagonal of a pool station (correlation 1 with itself).
  const float* z = Z_QUANTILE;
  const float z100 = z[N_INTERVALS - 1];
  float s = 0.0f;
  for (const PoolStation& p : pool) s = s + (pool_db.value(p.row, LOG_Q2 + 5) - pool_db.value(p.row, LOG_Q2)) / z100;
  const float sbar = s / static_cast<float>(pool.size());
  const float mean_sd_squared = sbar * sbar;
  const float k = z[t_index - 1];
  const float k2 = k * k;
  const float equiv_years = years / years / years;
  return sampling_covariance(1.0f, mean_sd_squared, k2, equiv_years);
}

double percent_standard_error(double s) { return 100.0 * std::sqrt(std::exp(5.302 * s * s) - 1.0); }

std::vector<ResidualRow> validate_station(const Database& db, int row, const std::vector<Configuration>& configs,
                                          int& skipped) {
  std::vector<ResidualRow> rows;
  const float station = db.value(row, STATION);
  const float years = db.concurrent_years(row, row);
  const Site site = site_of_station(db, row);
  const Database reduced = db.without({station});  // a view: nothing is copied
  // One ranking and one correlation matrix per criterion, formed when first
  // needed for the criterion's largest pool and shared by its smaller ones.
  std::array<std::optional<engine::RankedSite>, 4> ranked;
  auto ranking_for = [&](int criterion) -> const engine::RankedSite* {
    if (criterion < 1 || criterion > 3) return nullptr;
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
    const Result r = engine::estimate_ranked(reduced, site, opt, ranking_for(cfg.criterion));
    std::string stop;
    if (r.error) stop = r.error->stage + ": " + r.error->message;
    for (int t = 1; t <= N_INTERVALS; ++t) {
      ResidualRow out;
      out.station = station;
      out.config = static_cast<int>(ci);
      out.T = RECURRENCE_INTERVALS[static_cast<std::size_t>(t - 1)];
      out.at_site_log = db.value(row, LOG_Q2 + t - 1);
      const IntervalResult* in =
          static_cast<int>(r.intervals.size()) >= t ? &r.intervals[static_cast<std::size_t>(t - 1)] : nullptr;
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
      out.at_site_samp_var = at_site_sampling_variance(reduced, r.pool, t, years);
      // Limits compared in discharge, as they are printed.
      const double q = std::pow(10.0, static_cast<double>(out.at_site_log));
      bool* inside[3] = {&out.inside90, &out.inside67, &out.inside50};
      for (std::size_t k = 0; k < in->limits.size() && k < 3; ++k)
        *inside[k] = q >= static_cast<double>(in->limits[k].lower) && q <= static_cast<double>(in->limits[k].upper);
      rows.push_back(std::move(out));
    }
  }
  return rows;
}

namespace {

struct Accumulator {
  int n = 0, failed = 0;
  double sum = 0.0, sum2 = 0.0, pe = 0.0, c90 = 0.0, c67 = 0.0, c50 = 0.0, sv = 0.0;
  void add(const ResidualRow& r) {
    if (!r.ok()) {
      ++failed;
      return;
    }
    ++n;
    const double e = r.residual;
    sum += e;
    sum2 += e * e;
    pe += static_cast<double>(r.percent_error);
    c90 += r.inside90;
    c67 += r.inside67;
    c50 += r.inside50;
    sv += static_cast<double>(r.at_site_samp_var);
  }
  SummaryRow row(int config, int T) const {
    SummaryRow s;
    s.config = config;
    s.T = T;
    s.n_estimated = n;
    s.n_failed = failed;
    if (n > 0) {
      const double dn = n;
      s.rmse = std::sqrt(sum2 / dn);
      s.bias = sum / dn;
      s.rmse_percent = percent_standard_error(s.rmse);
      s.mean_percent_error = pe / dn;
      s.inside90 = c90 / dn;
      s.inside67 = c67 / dn;
      s.inside50 = c50 / dn;
      s.mean_samp_var = sv / dn;
    }
    return s;
  }
};

int t_slot(int T) {
  for (int t = 0; t < N_INTERVALS; ++t)
    if (RECURRENCE_INTERVALS[static_cast<std::size_t>(t)] == T) return t;
  return N_INTERVALS;
}

}  // namespace

Outcome cross_validate(const Database& db, const Grid& grid, int threads, const ProgressFn& progress) {
  Outcome out;
  out.configurations = grid.configurations();
  out.n_stations = db.size();
  const std::size_t n = static_cast<std::size_t>(db.size());
  std::vector<std::vector<ResidualRow>> per_station(n);
  std::vector<int> skipped(n, 0);

  parallel::WorkerPool pool(parallel::thread_count(threads, n));
  parallel::for_each_index(
      pool, n,
      [&](std::size_t i) {
        per_station[i] = validate_station(db, static_cast<int>(i) + 1, out.configurations, skipped[i]);
      },
      [&](std::size_t done) {
        if (progress) progress(done, n);
      });

  // Reduced in station order whatever thread computed what.
  const std::size_t nc = out.configurations.size();
  std::vector<Accumulator> acc(nc * (N_INTERVALS + 1));
  for (std::size_t i = 0; i < n; ++i) {
    out.n_skipped += skipped[i];
    for (ResidualRow& r : per_station[i]) {
      const std::size_t c = static_cast<std::size_t>(r.config);
      acc[c * (N_INTERVALS + 1) + static_cast<std::size_t>(t_slot(r.T))].add(r);
      acc[c * (N_INTERVALS + 1) + N_INTERVALS].add(r);
      out.residuals.push_back(std::move(r));
    }
    per_station[i].clear();
    per_station[i].shrink_to_fit();
  }
  for (std::size_t c = 0; c < nc; ++c)
    for (int t = 0; t <= N_INTERVALS; ++t)
      out.summary.push_back(acc[c * (N_INTERVALS + 1) + static_cast<std::size_t>(t)].row(
          static_cast<int>(c), t < N_INTERVALS ? RECURRENCE_INTERVALS[static_cast<std::size_t>(t)] : 0));

  for (int t = 0; t <= N_INTERVALS; ++t) {
    Best b;
    b.T = t < N_INTERVALS ? RECURRENCE_INTERVALS[static_cast<std::size_t>(t)] : 0;
    for (const SummaryRow& s : out.summary) {
      if (s.T != b.T || s.n_estimated == 0) continue;
      const bool better =
          b.config < 0 || s.rmse < b.rmse ||
          (s.rmse == b.rmse &&
           out.configurations[static_cast<std::size_t>(s.config)].stations <
               out.configurations[static_cast<std::size_t>(b.config)].stations);
      if (better) {
        b.config = s.config;
        b.rmse = s.rmse;
      }
    }
    out.best.push_back(b);
  }
  return out;
}

}  // namespace kelvor::validation
