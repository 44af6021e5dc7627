// The sampling error of a gaged station's own log10 QT and its covariance with
// the error of a regional prediction, under the engine's sampling model.
//
// A station's at-site value is itself an estimate from a record of limited
// length. When its neighbours' records overlap its own, part of that same
// sampling error reaches the regional prediction at the station through the
// pool: with w the GLS weights of the prediction (IntervalResult::weights,
// log_estimate = sum w_i y_i) and Sigma(pool, station) the sampling
// covariances between the pool stations and the station,
//
//   cov = w' Sigma(pool, station)
//
// and a residual (at-site minus predicted) has the expected square
// var_prediction + samp_var - 2 cov. Leave-one-out validation needs it for
// each held-out station; weighting a gage's record with the regional estimate
// needs it as the covariance of the two estimates.
//
// Sigma uses the formula of the covariance build: for pool station i of
// record n_i, n_is years concurrent with the station's n_s, and the flood
// correlation rho_i of their distance,
//
//   Sigma_i = rho_i s^2 (rho_i k^2 / 2 + 1) n_is / (n_i n_s),
//
// k the normal quantile of T and s^2 the pool's mean regional standard
// deviation squared, in the same 32-bit operations as the pool's own matrix;
// the station's variance is the diagonal (rho 1, n_s / n_s^2).
#pragma once

#include <array>
#include <limits>
#include <vector>

#include "kelvor/engine.h"
#include "kelvor/export.h"

namespace kelvor {

// A station's log-Pearson III frequency curve as its six stored log10 quantiles
// show it: y_T = mean + sd K(skew, z_T) for T = 2..100, K the Wilson-Hilferty
// frequency factor and z_T the normal quantile of 1 - 1/T. The three moments
// are the least-squares fit to the six values (they hold five decimals, so a
// curve that produced them is recovered to about 1e-5 in its moments).
struct KELVOR_API FrequencyCurve {
  double mean = 0.0, sd = 0.0, skew = 0.0;
  // Root mean square of the six values about the fitted curve, log10 units:
  // rounding alone leaves about 3e-6; far more says the values were not
  // taken from one log-Pearson III curve (a weighted or adjusted estimate).
  double misfit = 0.0;
  bool ok() const;  // finite, sd above zero
};
KELVOR_API FrequencyCurve frequency_curve(const std::array<double, N_INTERVALS>& log_q);
KELVOR_API FrequencyCurve frequency_curve_of(const Database& db, int row);

// Skews the recovery searches; beyond them the Wilson-Hilferty factor fails.
constexpr double CURVE_SKEW_MIN = -2.5, CURVE_SKEW_MAX = 2.5;
// A recovered curve whose misfit exceeds this (log10 units) draws a warning.
constexpr double CURVE_MISFIT_WARN = 0.001;

// The Wilson-Hilferty frequency factor of skew g at normal quantile z and its
// derivative in g (both continuous through g = 0).
KELVOR_API double frequency_factor(double g, double z);
KELVOR_API double frequency_factor_slope(double g, double z);

// Mean square error of a station skew from n years, 6 (n - 2) / ((n + 1) (n + 3));
// and of that skew weighted with a regional skew of mean square error
// `regional_mse` by inverse mean square errors, (1/MSE_station + 1/regional_mse)^-1
// (an infinite regional_mse: the station skew alone).
KELVOR_API double station_skew_mse(double n);
// Below this record length a sample skew has no sampling error to state
// (the formula above is zero at 2 years): the frequency-curve variance is
// then undefined, and a gage of so short a record is refused.
constexpr int AT_SITE_MIN_YEARS = 3;
KELVOR_API double weighted_skew_mse(double n, double regional_mse);

// First-order variance of the log-Pearson III quantile ybar + s K(g, z) from n
// years, with the skew's own error of mean square error `skew_mse`:
//   s^2/n [1 + g K + (K^2/2)(1 + 3 g^2/4)] + s^2 (dK/dg)^2 skew_mse.
KELVOR_API double quantile_variance(double sd, double g, double n, double z, double skew_mse);

// The skew a station's sampling error is evaluated at: the skews recovered
// from the pool stations' quantiles (`result.pool`, rows of `pool_db`),
// averaged with weights 1 / station_skew_mse of their record lengths. The
// station's own fitted skew would put its error into its own variance: a
// skew drawn too low gives too short an upper tail and, through 1 + gK, too
// small a variance, so the limits are narrowest where the estimate is most
// wrong. NaN when no pool station gives a curve.
KELVOR_API double pool_skew(const Database& pool_db, const Result& result);

// The skews recovered from every station's quantiles, by row of a database
// (index row - 1), with their weights in pool_skew (0 where the station has
// no curve or no more than 2 years): for callers that evaluate many pools on
// one database, as cross-validation does, so that each curve is recovered once.
struct KELVOR_API StationSkews {
  std::vector<double> skew, weight;
};
KELVOR_API StationSkews station_skews(const Database& db);
// pool_skew with the pool stations (rows of `pool_db`) looked up by station
// number in `station_db`, whose station_skews `skews` are: the same value.
KELVOR_API double pool_skew(const Database& pool_db, const Result& result, const Database& station_db,
                            const StationSkews& skews);

// Limits of the quantile ybar + s K(g, z) as offsets from it, in units of the
// sample standard deviation s: the first-order pivot on the estimated s, in
// the way of the approximate noncentral-t limits of a normal quantile. The
// upper offset c solves
//   c^2 = zc^2 { [1 + g (K + c) + (K + c)^2 (1 + 3 g^2/4) / 2] / n + (dK/dg)^2 skew_mse }
// for c > 0, the lower for c < 0 (zc the one-sided normal quantile of the
// level): the limit's own factor K + c, not K, multiplies the error of s, so
// the limits are wider above than below. For large n both tend to
// +/- zc sqrt(quantile_variance) / s. Not ok() when the record is too short
// for the upper one to exist (1 - zc^2 (1 + 3 g^2/4) / (2 n) <= 0).
struct KELVOR_API QuantileLimits {
  double lower = 0.0, upper = 0.0;
  bool ok() const;
};
KELVOR_API QuantileLimits quantile_limit_offsets(double g, double n, double z, double skew_mse, double zc);

// The mean square error of the regional skew the database's quantiles were
// weighted with, from what the database holds: its equivalent years exceed
// each record of n years by n w / 2, w = MSE_station / (MSE_station +
// MSE_regional) the regional skew's weight. The least-squares MSE_regional
// over the stations; infinite (station skews) when no more than half of the
// stations have equivalent years above their record, or the fit runs to the
// search's end (100).
KELVOR_API double database_regional_skew_mse(const Database& db);

// Which standard deviation stands for the station's own.
enum class AtSiteSpread {
  // The pool's mean regional standard deviation, as the covariance model
  // gives it to every pool station (the held-out station treated as one more
  // member of the pool): samp_var = s^2 (k^2/2 + 1) / n_s.
  pool,
  // The station's own (log Q100 - log Q2) / z(100 years): samp_var =
  // s_own^2 (k^2/2 + 1) / n_s, and each covariance with s_pool s_own in place
  // of s^2 (the pool stations keep the model's s).
  station,
  // The station's own frequency curve (frequency_curve_of): samp_var =
  // quantile_variance of its sd at the pool's skew (pool_skew), the skew's
  // mean square error weighted_skew_mse(n_s, regional skew MSE); each
  // covariance with s_pool sd.
  frequency_curve,
};

struct KELVOR_API AtSiteError {
  double samp_var = 0.0;        // variance of the station's own log10 QT, log10 units squared
  double cov_prediction = 0.0;  // covariance of the prediction's error with the station's sampling error
  // Not defined when the station has no years of record (or the interval has
  // no final equation): both values are then NaN.
  bool defined() const;
};

// The station at row `station_row` of `station_db` against the prediction of
// `result`, interval t_index 1..6. The pool rows of `result` refer to
// `pool_db` (the database the estimate ran on, the station excluded or not);
// the pool stations are found in `station_db` by their station numbers, for
// their years concurrent with the station. A pool station that is not in
// `station_db` shares no years with the station.
// `regional_skew_mse` serves AtSiteSpread::frequency_curve only.
KELVOR_API AtSiteError at_site_error(const Database& pool_db, const Result& result, int t_index,
                                     const Database& station_db, int station_row,
                                     AtSiteSpread spread = AtSiteSpread::pool,
                                     double regional_skew_mse = std::numeric_limits<double>::infinity());

// All six intervals at once (the pool looked up once); entries for intervals
// the result did not finish are NaN. The second form takes the skew the
// frequency-curve variance is evaluated at (pool_skew) instead of recovering it.
KELVOR_API std::vector<AtSiteError> at_site_errors(const Database& pool_db, const Result& result,
                                                   const Database& station_db, int station_row,
                                                   AtSiteSpread spread = AtSiteSpread::pool,
                                                   double regional_skew_mse =
                                                       std::numeric_limits<double>::infinity());
KELVOR_API std::vector<AtSiteError> at_site_errors(const Database& pool_db, const Result& result,
                                                   const Database& station_db, int station_row,
                                                   AtSiteSpread spread, double regional_skew_mse,
                                                   double variance_skew);

}  // namespace kelvor
