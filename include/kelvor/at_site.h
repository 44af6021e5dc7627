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

#include <vector>

#include "kelvor/export.h"
#include "kelvor/engine.h"

namespace kelvor {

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
KELVOR_API AtSiteError at_site_error(const Database& pool_db, const Result& result, int t_index,
                                     const Database& station_db, int station_row,
                                     AtSiteSpread spread = AtSiteSpread::pool);

// All six intervals at once (the pool looked up once); entries for intervals
// the result did not finish are NaN.
KELVOR_API std::vector<AtSiteError> at_site_errors(const Database& pool_db, const Result& result,
                                                   const Database& station_db, int station_row,
                                                   AtSiteSpread spread = AtSiteSpread::pool);

}  // namespace kelvor
