// At-site sampling error of a station and its covariance with a regional
// prediction: the covariance build's formula applied to the pair (pool
// station, station), in its 32-bit operations per entry; the weighted sum in
// double.
#include "kelvor/at_site.h"

#include <cmath>
#include <limits>

#include "core/constants.h"
#include "engine/database_access.h"
#include "gls/covariance.h"
#include "selection/distance.h"

using namespace kelvor::detail;

namespace kelvor {

bool AtSiteError::defined() const { return std::isfinite(samp_var) && std::isfinite(cov_prediction); }

namespace {

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

// Row of a pool station in the station's database. Excluding stations shifts
// rows by a few places at most, so the neighbourhood is tried first.
int row_in(const Database& station_db, const Database& pool_db, const PoolStation& p) {
  if (&DatabaseAccess::data(station_db) == &DatabaseAccess::data(pool_db)) return p.row;
  for (int d : {0, 1, -1, 2, -2}) {
    const int r = p.row + d;
    if (r >= 1 && r <= station_db.size() && station_db.station_number(r) == p.station) return r;
  }
  return station_db.row_of(p.station);
}

// The pool's mean regional standard deviation, as build_covariance sums it.
float pool_mean_sd(const Database& pool_db, const std::vector<PoolStation>& pool) {
  const float z100 = Z_QUANTILE[N_INTERVALS - 1];
  float s = 0.0f;
  for (const PoolStation& p : pool) s = s + (pool_db.value(p.row, LOG_Q2 + 5) - pool_db.value(p.row, LOG_Q2)) / z100;
  return s / static_cast<float>(pool.size());
}

struct PoolPair {
  float rho = 0.0f;        // flood correlation with the station
  float equiv_years = 0.0f;  // concurrent / (own x station's own)
};

AtSiteError one_interval(const Result& result, int t_index, const std::vector<PoolPair>& pairs, float sbar,
                         float own_sd, float years, AtSiteSpread spread) {
  AtSiteError e{NaN, NaN};
  if (t_index < 1 || t_index > static_cast<int>(result.intervals.size())) return e;
  const IntervalResult& in = result.intervals[static_cast<std::size_t>(t_index - 1)];
  if (!in.final_fit || in.weights.size() != pairs.size()) return e;
  const float k = Z_QUANTILE[t_index - 1];
  const float k2 = k * k;
  const float mean_sd_squared = sbar * sbar;
  const float station_sd_squared = spread == AtSiteSpread::station ? own_sd * own_sd : mean_sd_squared;
  const float cross_sd_squared = spread == AtSiteSpread::station ? sbar * own_sd : mean_sd_squared;
  // The diagonal entry as the covariance build forms it: n / n / n.
  const float equiv_years = years / years / years;
  const float v = sampling_covariance(1.0f, station_sd_squared, k2, equiv_years);
  e.samp_var = std::isfinite(v) ? static_cast<double>(v) : NaN;
  if (!(years > 0.0f)) {
    e.samp_var = NaN;
    return e;
  }
  double c = 0.0;
  for (std::size_t i = 0; i < pairs.size(); ++i)
    c += in.weights[i] *
         static_cast<double>(sampling_covariance(pairs[i].rho, cross_sd_squared, k2, pairs[i].equiv_years));
  e.cov_prediction = c;
  return e;
}

std::vector<PoolPair> pairs_of(const Database& pool_db, const Result& result, const Database& station_db,
                               int station_row, float years) {
  std::vector<PoolPair> out;
  out.reserve(result.pool.size());
  const float lat = station_db.value(station_row, LAT);
  const float lon = station_db.value(station_row, LON_WEST);
  for (const PoolStation& p : result.pool) {
    PoolPair q;
    float d = 0.0f;
    corven_distance(pool_db.value(p.row, LAT), lat, pool_db.value(p.row, LON_WEST), lon, d);
    q.rho = flood_correlation(CORR_THETA, CORR_ALPHA, d);
    const int r = row_in(station_db, pool_db, p);
    const float both = r > 0 ? station_db.concurrent_years(r, station_row) : 0.0f;
    q.equiv_years = both / pool_db.concurrent_years(p.row, p.row) / years;
    out.push_back(q);
  }
  return out;
}

float own_sd_of(const Database& db, int row) {
  return (db.value(row, LOG_Q2 + 5) - db.value(row, LOG_Q2)) / Z_QUANTILE[N_INTERVALS - 1];
}

}  // namespace

std::vector<AtSiteError> at_site_errors(const Database& pool_db, const Result& result, const Database& station_db,
                                        int station_row, AtSiteSpread spread) {
  std::vector<AtSiteError> out(N_INTERVALS, AtSiteError{NaN, NaN});
  if (result.pool.empty() || station_row < 1 || station_row > station_db.size()) return out;
  const float years = station_db.concurrent_years(station_row, station_row);
  const std::vector<PoolPair> pairs = pairs_of(pool_db, result, station_db, station_row, years);
  const float sbar = pool_mean_sd(pool_db, result.pool);
  const float own = own_sd_of(station_db, station_row);
  for (int t = 1; t <= N_INTERVALS; ++t)
    out[static_cast<std::size_t>(t - 1)] = one_interval(result, t, pairs, sbar, own, years, spread);
  return out;
}

AtSiteError at_site_error(const Database& pool_db, const Result& result, int t_index, const Database& station_db,
                          int station_row, AtSiteSpread spread) {
  if (t_index < 1 || t_index > N_INTERVALS) return AtSiteError{NaN, NaN};
  return at_site_errors(pool_db, result, station_db, station_row, spread)[static_cast<std::size_t>(t_index - 1)];
}

}  // namespace kelvor
