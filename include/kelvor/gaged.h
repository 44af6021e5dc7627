// Estimates at and near gaged stations: the station's own record weighted with
// the regional estimate, and the gage's correction carried to an ungaged site
// on the same stream.
//
// At a gage, for each T:
//   at-site   ys = the station's stored log10 QT, variance Vs: the first-order
//             variance of the log-Pearson III quantile of the station's own
//             curve (recovered from its six values, kelvor/at_site.h), with
//             its own record length n and the mean square error of its skew;
//   regional  yr = the estimate at the station's position and characteristics
//             on the database without the station, variance Vr = var_prediction;
//   C         the covariance of the regional error with the at-site error,
//             w' Sigma(pool, station) (kelvor/at_site.h);
//   weighted  yw = a ys + (1 - a) yr with a = (Vr - C) / (Vs + Vr - 2C),
//             Vw = (Vs Vr - C^2) / (Vs + Vr - 2C), the minimum-variance
//             combination; with C = 0 the familiar a = Vr / (Vs + Vr).
// The regional estimate is worth n Vs / Vr years of record (ERL).
//
// Near a gage, with drainage-area ratio 0.5 <= Au / Ag <= 1.5 and
// R = Qg,w / Qg,r the gage's weighted over its regional estimate:
//   weighted rule (the default):  Qu,w = Qu,r R^(c (1 - 2 |Au - Ag| / Ag)),
//     the gage's correction in logs weighted by c, the share of the gage's
//     regional residual that a site on its stream shares (0.5 by default;
//     `kelvor cv --pairs` measures it on a user's pairs);
//   area-ratio rule:  Qu,w = Qu,r (R - (2 |Au - Ag| / Ag) (R - 1)),
//     R times the regional estimate at the gage's own size.
// Both fade to the regional estimate at half or one and a half times the
// gage's area. The transfer has no variance of its own; the site's limits
// stay those of its regional estimate.
#pragma once

#include <optional>
#include <vector>

#include "kelvor/at_site.h"
#include "kelvor/engine.h"
#include "kelvor/export.h"

namespace kelvor {

// How the at-site and regional estimates are combined by default.
enum class Weighting {
  covariance,   // minimum variance under the engine's covariance model (C as computed)
  independent,  // the two estimates taken as independent (C = 0)
};

// The combination a ys + (1 - a) yr and its variance.
struct Combination {
  double weight_at_site = 0.0;  // a
  double log_estimate = 0.0;    // log10 of the weighted estimate
  double variance = 0.0;        // Vw, log10 units squared
};

// The independent combination: a = Vr / (Vs + Vr), Vw = Vs Vr / (Vs + Vr).
KELVOR_API Combination combine_independent(double ys, double vs, double yr, double vr);
// The minimum-variance combination for a covariance c; nothing when
// Vs + Vr - 2c <= 0 or the weight falls outside 0..1 (the model does not
// support a combination), so that the caller falls back to the independent one.
KELVOR_API std::optional<Combination> combine_correlated(double ys, double vs, double yr, double vr, double c);

// The variance of a ys + (1 - a) yr under the covariance model:
// a^2 Vs + (1 - a)^2 Vr + 2 a (1 - a) C. For the independent weights it is what
// the model says their estimate is worth, which Vs Vr / (Vs + Vr) understates
// when C > 0.
KELVOR_API double combination_variance(double a, double vs, double vr, double c);

// The area-ratio rule's multiplier of the ungaged site's regional estimate,
// R - (2 |au - ag| / ag) (R - 1); nothing outside 0.5 <= au / ag <= 1.5.
KELVOR_API std::optional<double> transfer_factor(double gage_ratio, double au, double ag);
// The weighted rule's multiplier, R^(c (1 - 2 |au - ag| / ag)); nothing
// outside 0.5 <= au / ag <= 1.5.
KELVOR_API std::optional<double> weighted_transfer_factor(double gage_ratio, double au, double ag, double c);

enum class TransferRule {
  weighted,    // R^(c (1 - 2 |Au - Ag| / Ag)), the default
  area_ratio,  // R - (2 |Au - Ag| / Ag) (R - 1), R in full at the gage's size
};
// The default weight c of the weighted rule: on nested basins drawn by the
// generator the pairs' least-squares weight is 0.58 against the truth, on
// independent basins 0.20 (docs/gaged_sites.md); 0.5 loses little on either.
constexpr double TRANSFER_WEIGHT = 0.5;

constexpr double TRANSFER_RATIO_MIN = 0.5;  // Au / Ag, inclusive
constexpr double TRANSFER_RATIO_MAX = 1.5;
// Farther than this from the gage (statute miles) a site draws a warning: the
// user then vouches for its lying on the gage's stream.
constexpr float NEAR_GAGE_MILES = 25.0f;

// The site a station makes: its table position and 10^log of its stored area,
// shape and slope (pow in double, rounded to 32 bits), named by its number.
KELVOR_API Site site_of_station(const Database& db, int row);

struct GageOptions {
  Options regional;                       // pool, criterion, regressors, exclusions, limit levels
  // Independent by default: on the bundled data's truth the covariance-aware
  // weights predict no better (equal within noise at every T), see README.
  Weighting weighting = Weighting::independent;
  // Mean square error of the regional skew the stations' skews were weighted
  // with; empty: derived from the database (database_regional_skew_mse), an
  // infinite value: the stored quantiles use station skews alone.
  std::optional<double> regional_skew_mse;
  // The transfer near a gage: the rule and the weighted rule's c (0..1).
  TransferRule transfer_rule = TransferRule::weighted;
  double transfer_weight = TRANSFER_WEIGHT;
  // The gage's published characteristics, when they differ from the
  // database's; the at-site values still come from the database row. Its
  // name, when empty, becomes the station number.
  std::optional<Site> site;
};

// One recurrence interval at a gage.
struct GageInterval {
  int T = 0;
  double at_site_log = 0.0;    // the station's stored log10 QT
  double at_site = 0.0;        // 10^at_site_log, flow units
  double at_site_var = 0.0;    // Vs
  // Of the at-site estimate at Options::levels: quantile_limit_offsets of the
  // station's curve, wider above than below.
  std::vector<Limit> at_site_limits;
  double regional_log = 0.0;   // regional estimate without the station
  double regional = 0.0;
  double regional_var = 0.0;   // Vr
  double cov_regional_at_site = 0.0;  // C
  // The default weighting's result (GageResult::weighting, or the independent
  // one where `fell_back`).
  double weight_at_site = 0.0;
  double weighted_log = 0.0;
  double weighted = 0.0;
  // Vw: (Vs Vr - C^2) / (Vs + Vr - 2C) for the covariance-aware weights; for
  // the independent ones their variance under the covariance model
  // (combination_variance), not the Vs Vr / (Vs + Vr) that assumes C = 0.
  double weighted_var = 0.0;
  // Of the weighted estimate at Options::levels: Vw with the at-site part's
  // variance taken per side from the at-site limits (estimate_at_gage).
  std::vector<Limit> limits;
  // The independent weighting, the figure peers publish.
  double weight_at_site_independent = 0.0;
  double weighted_independent_log = 0.0;
  double weighted_independent = 0.0;
  double weighted_independent_var = 0.0;  // Vs Vr / (Vs + Vr), as the independent model states it
  // The covariance-aware weighting as computed, whether or not it is the default
  // (empty where the model does not support it).
  std::optional<Combination> covariance_aware;
  double erl_years = 0.0;      // n Vs / Vr
  bool fell_back = false;      // the covariance-aware weights were unusable: independent ones used
};

struct GageResult {
  long long gage = 0;          // station number
  int row = 0;                 // its row in the database given
  float years = 0.0f;          // its record length, the concurrent-record diagonal
  FrequencyCurve curve;        // recovered from its six stored quantiles
  double regional_skew_mse = 0.0;  // as given or derived; infinite: station skews
  double skew_mse = 0.0;       // MSE of the station's skew, weighted_skew_mse(years, regional_skew_mse)
  double variance_skew = 0.0;  // the skew Vs and the at-site limits are evaluated at: pool_skew of the regional pool
  Weighting weighting = Weighting::covariance;
  Result regional;             // the estimate at the gage on the database without it
  std::vector<GageInterval> intervals;  // the intervals the regional estimate finished
  std::vector<Warning> warnings;        // fall-backs and the like (the regional fit's own stay in `regional`)
  std::optional<Error> error;           // an unknown station, no record, a stop of the regional estimate
  bool ok() const { return !error; }
};

// The limits of the at-site and weighted estimates use the standard normal quantile of the
// level's one-sided probability (0.95, 0.835 and 0.75 for 90, 67 and 50 %) in
// the pivot of quantile_limit_offsets; no degrees of freedom belong to the
// combination with the regional estimate.
KELVOR_API GageResult estimate_at_gage(const Database& db, long long station, const GageOptions& options);

// One recurrence interval of a transfer.
struct TransferInterval {
  int T = 0;
  double gage_ratio = 0.0;     // R = Qg,w / Qg,r
  double transferred = 0.0;    // Qu,w; the regional estimate where the ratio is out of range
  bool applied = false;        // the area ratio allowed the transfer
};

struct TransferResult {
  long long near_gage = 0;
  double area_ratio = 0.0;     // Au / Ag
  double distance = 0.0;       // site to gage, miles or kilometres (the database's units)
  TransferRule rule = TransferRule::weighted;
  double weight = TRANSFER_WEIGHT;  // c of the weighted rule
  GageResult gage;             // the gage's weighted and regional estimates
  Result regional;             // the ungaged site's regional estimate, with its limits
  std::vector<TransferInterval> intervals;
  std::vector<Warning> warnings;  // too different in size, too far from the gage
  std::optional<Error> error;
  bool ok() const { return !error; }
};

// The ungaged `site` near gage `station`: the regional estimate of the site on
// the whole database, corrected by the gage's weighted-over-regional ratio.
KELVOR_API TransferResult transfer_from_gage(const Database& db, const Site& site, long long station,
                                             const GageOptions& options);

}  // namespace kelvor
