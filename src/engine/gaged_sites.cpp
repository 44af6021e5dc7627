// Estimates at and near gaged stations: the regional estimate on the database
// without the gage, the gage's own record and its sampling error, their
// combination, and the transfer to a site on the same stream.
#include <cmath>
#include <cstdio>
#include <string>

#include "core/constants.h"
#include "engine/final_equation.h"
#include "kelvor/at_site.h"
#include "kelvor/gaged.h"
#include "numerics/normal.h"
#include "numerics/via_double.h"
#include "selection/distance.h"

using namespace kelvor::detail;

namespace kelvor {

namespace {

Error gage_error(ErrorCode code, std::string stage, std::string message) {
  return Error{code, std::move(stage), std::move(message)};
}

Warning gage_warning(std::string stage, std::string message) {
  return Warning{WarningCode::gage, std::move(stage), std::move(message)};
}

std::string station_text(long long station) { return std::to_string(station); }

std::string figure(double v, const char* format = "%.4g") {
  char buf[64];
  std::snprintf(buf, sizeof buf, format, v);
  return buf;
}

// The at-site and weighted limits at each level. The at-site error is
// skewed (its limits pivot on the estimated standard deviation, so they reach
// farther above the quantile than below it); each side's offset s c makes a
// variance (s c / zc)^2 that enters the weighted estimate's variance as Vs
// does, with the weight a: Vw + a^2 (Vs,side - Vs). Where the record is too
// short for the skewed limits, both fall back to the symmetric ones.
struct BothLimits {
  std::vector<Limit> at_site, weighted;
  bool symmetric = false;
};
BothLimits gage_limits(const GageResult& g, const GageInterval& in, const std::vector<float>& levels) {
  BothLimits out;
  const double z = normal_deviate(1.0 - 1.0 / static_cast<double>(in.T));
  for (float level : levels) {
    const double zc = normal_deviate(static_cast<double>(engine::limit_probability(level)));
    const QuantileLimits o =
        quantile_limit_offsets(g.variance_skew, static_cast<double>(g.years), z, g.skew_mse, zc);
    double a_lo = -zc * std::sqrt(in.at_site_var), a_hi = -a_lo;
    double w_lo = -zc * std::sqrt(in.weighted_var), w_hi = -w_lo;
    if (o.ok()) {
      a_lo = g.curve.sd * o.lower;
      a_hi = g.curve.sd * o.upper;
      const double a2 = in.weight_at_site * in.weight_at_site;
      w_lo = -zc * std::sqrt(std::max(0.0, in.weighted_var + a2 * (a_lo * a_lo / (zc * zc) - in.at_site_var)));
      w_hi = zc * std::sqrt(std::max(0.0, in.weighted_var + a2 * (a_hi * a_hi / (zc * zc) - in.at_site_var)));
    } else {
      out.symmetric = true;
    }
    out.at_site.push_back(Limit{level, static_cast<float>(std::pow(10.0, in.at_site_log + a_hi)),
                                static_cast<float>(std::pow(10.0, in.at_site_log + a_lo))});
    out.weighted.push_back(Limit{level, static_cast<float>(std::pow(10.0, in.weighted_log + w_hi)),
                                 static_cast<float>(std::pow(10.0, in.weighted_log + w_lo))});
  }
  return out;
}

// Warnings for a curve of weighted or transferred estimates that does not
// rise with T: those estimates are what the user takes away, and the
// regional curve's own check does not see them.
template <class Interval, class Value>
void check_rises(const std::vector<Interval>& intervals, Value value, const char* what, std::vector<Warning>& out) {
  for (std::size_t k = 1; k < intervals.size(); ++k) {
    const double lo = value(intervals[k - 1]), hi = value(intervals[k]);
    if (hi > lo) continue;
    out.push_back(gage_warning("curve", std::string("the ") + what + " " + std::to_string(intervals[k].T) +
                                            "-year estimate" + (hi == lo ? " equals the " : " is below the ") +
                                            std::to_string(intervals[k - 1].T) +
                                            "-year estimate: the frequency curve does not rise with T"));
  }
}

}  // namespace

Site site_of_station(const Database& db, int row) {
  Site s;
  s.name = station_text(db.station_number(row));
  s.units = db.units();
  // The table's decimal degrees are d + (s/60 + m)/60 in 32 bits from the
  // file's d m s: the very value the dialogue computes from the same answers.
  s.lat = db.value(row, LAT);
  s.lon_west = db.value(row, LON_WEST);
  s.area = pow10_via_double(db.value(row, LOG_AREA));
  s.shape = pow10_via_double(db.value(row, LOG_SHAPE));
  s.slope = pow10_via_double(db.value(row, LOG_SLOPE));
  return s;
}

GageResult estimate_at_gage(const Database& db, long long station, const GageOptions& options) {
  GageResult g;
  g.gage = station;
  g.weighting = options.weighting;
  g.row = db.row_of(station);
  if (g.row == 0) {
    g.error = gage_error(ErrorCode::selection, "gage", "station " + station_text(station) + " is not in the database");
    return g;
  }
  g.years = db.concurrent_years(g.row, g.row);
  if (!(g.years > 0.0f)) {
    g.error = gage_error(ErrorCode::data, "gage", "station " + station_text(station) +
                                     " has a record length of 0 years: its own estimates have no sampling "
                                     "variance to weight them by");
    return g;
  }
  // A skew's sampling error, 6 (n - 2) / ((n + 1) (n + 3)), is zero at two
  // years and negative below: no variance of the quantiles could be stated.
  if (g.years < static_cast<float>(AT_SITE_MIN_YEARS)) {
    g.error = gage_error(ErrorCode::data, "gage",
                         "station " + station_text(station) + " has a record length of " + figure(g.years, "%.0f") +
                             " years: the skew of its own estimates, and so their sampling variance, needs at "
                             "least " + std::to_string(AT_SITE_MIN_YEARS) + " years");
    return g;
  }
  g.curve = frequency_curve_of(db, g.row);
  if (!g.curve.ok()) {
    g.error = gage_error(ErrorCode::data, "gage", "station " + station_text(station) +
                                     "'s six quantiles give no log-Pearson III curve with a positive standard "
                                     "deviation: its own estimates have no sampling variance to weight them by");
    return g;
  }
  if (g.curve.misfit > CURVE_MISFIT_WARN)
    g.warnings.push_back(gage_warning(
        "at-site", "station " + station_text(station) + "'s six quantiles lie up to " + figure(g.curve.misfit) +
                       " log10 (root mean square) off the nearest log-Pearson III curve (skew " +
                       figure(g.curve.skew, "%.3f") +
                       "): they may not come from one fitted curve, and Vs, which assumes they do, may be off"));
  if (options.regional_skew_mse && !(*options.regional_skew_mse >= 0.0)) {
    g.error = gage_error(ErrorCode::options, "gage", "the regional skew's mean square error " +
                                        figure(*options.regional_skew_mse) + " must be 0 or above");
    return g;
  }
  g.regional_skew_mse = options.regional_skew_mse ? *options.regional_skew_mse : database_regional_skew_mse(db);
  g.skew_mse = weighted_skew_mse(static_cast<double>(g.years), g.regional_skew_mse);
  Site site = options.site ? *options.site : site_of_station(db, g.row);
  if (site.name.empty()) site.name = station_text(station);

  // The regional estimate must not see the gage's record, or the two
  // estimates would share it; a user's exclusion of the gage itself is then moot.
  Options regional = options.regional;
  std::vector<long long> left_out;
  for (long long s : regional.exclude)
    if (s != station) left_out.push_back(s);
  regional.exclude = left_out;
  for (long long s : regional.include)
    if (s == station) {
      g.error = gage_error(ErrorCode::selection, "include",
                           "gage " + station_text(station) +
                               " cannot be included in the pool of its own regional estimate, which is made "
                               "without it");
      return g;
    }
  const Database without = db.without({station});
  g.regional = estimate(without, site, regional);
  if (g.regional.error) {
    g.error = g.regional.error;
    return g;
  }

  // A figure that is no number is no result: weighted with it, it would
  // make every figure of the gage look like one.
  for (const IntervalResult& in : g.regional.intervals)
    if (std::optional<std::string> bad = non_finite_figure(in)) {
      g.error = gage_error(ErrorCode::fit, "regional estimate",
                           "the regional estimate at gage " + station_text(station) + " is no number: for T = " +
                               std::to_string(in.T) + " years " + *bad);
      return g;
    }

  g.variance_skew = pool_skew(without, g.regional);
  if (!std::isfinite(g.variance_skew)) {
    g.error = gage_error(ErrorCode::data, "gage",
                         "no station of gage " + station_text(station) +
                             "'s regional pool gives a log-Pearson III curve: there is no regional skew to "
                             "evaluate its sampling error at");
    return g;
  }
  const std::vector<AtSiteError> errors =
      at_site_errors(without, g.regional, db, g.row, AtSiteSpread::frequency_curve, g.regional_skew_mse);
  bool short_record = false;
  const double n = static_cast<double>(g.years);
  for (const IntervalResult& in : g.regional.intervals) {
    if (!in.final_fit) continue;
    const int t = static_cast<int>(&in - g.regional.intervals.data());
    GageInterval out;
    out.T = in.T;
    out.at_site_log = static_cast<double>(db.value(g.row, LOG_Q2 + t));
    out.at_site = std::pow(10.0, out.at_site_log);
    out.at_site_var = errors[static_cast<std::size_t>(t)].samp_var;
    out.regional_log = static_cast<double>(in.log_estimate);
    out.regional = static_cast<double>(in.estimate);
    out.regional_var = static_cast<double>(in.var_prediction);
    out.cov_regional_at_site = errors[static_cast<std::size_t>(t)].cov_prediction;
    out.erl_years = n * out.at_site_var / out.regional_var;

    const Combination independent =
        combine_independent(out.at_site_log, out.at_site_var, out.regional_log, out.regional_var);
    out.weight_at_site_independent = independent.weight_at_site;
    out.weighted_independent_log = independent.log_estimate;
    out.weighted_independent = std::pow(10.0, independent.log_estimate);
    out.weighted_independent_var = independent.variance;
    out.covariance_aware = combine_correlated(out.at_site_log, out.at_site_var, out.regional_log,
                                              out.regional_var, out.cov_regional_at_site);
    // The independent weights keep their weight, but their variance is the
    // one the covariance model gives them: C is known, and ignoring it would
    // state a precision the model itself denies.
    Combination chosen = independent;
    const double honest = combination_variance(independent.weight_at_site, out.at_site_var, out.regional_var,
                                               out.cov_regional_at_site);
    if (honest > 0.0) chosen.variance = honest;
    if (options.weighting == Weighting::covariance) {
      if (out.covariance_aware) {
        chosen = *out.covariance_aware;
      } else {
        out.fell_back = true;
        const double d = out.at_site_var + out.regional_var - 2.0 * out.cov_regional_at_site;
        g.warnings.push_back(gage_warning(
            "weighting", std::to_string(in.T) + "-year: " +
                             (d > 0.0 ? "the covariance-aware weight of the at-site estimate (" +
                                            figure((out.regional_var - out.cov_regional_at_site) / d) +
                                            ") falls outside 0..1"
                                      : std::string("Vs + Vr - 2C is not above zero")) +
                             " (Vs " + figure(out.at_site_var) + ", Vr " + figure(out.regional_var) + ", C " +
                             figure(out.cov_regional_at_site) + "); the independent weights are used"));
      }
    }
    out.weight_at_site = chosen.weight_at_site;
    out.weighted_log = chosen.log_estimate;
    out.weighted = std::pow(10.0, chosen.log_estimate);
    out.weighted_var = chosen.variance;
    BothLimits limits = gage_limits(g, out, regional.levels);
    out.limits = std::move(limits.weighted);
    out.at_site_limits = std::move(limits.at_site);
    short_record = short_record || limits.symmetric;
    g.intervals.push_back(std::move(out));
  }
  if (short_record)
    g.warnings.push_back(gage_warning(
        "at-site", "station " + station_text(station) + "'s record of " + figure(g.years, "%.0f") +
                       " years is too short for limits that allow for the error of its standard deviation; "
                       "the at-site and weighted limits are the symmetric normal ones and too narrow"));
  check_rises(g.intervals, [](const GageInterval& i) { return i.weighted_log; }, "weighted", g.warnings);
  return g;
}

TransferResult transfer_from_gage(const Database& db, const Site& site, long long station,
                                  const GageOptions& options) {
  TransferResult tr;
  tr.near_gage = station;
  // The gage's row and the site must speak of the same areas: a ratio of
  // square miles to square kilometres would pass the range and be wrong.
  if (site.units != db.units()) {
    tr.error = gage_error(ErrorCode::units, "near-gage",
                          std::string("the site is in ") + units_name(site.units) + " units and gage " +
                              station_text(station) + "'s database in " + units_name(db.units()) +
                              " units: convert the site first");
    return tr;
  }
  GageOptions at_gage = options;
  at_gage.site.reset();  // the gage as the database describes it
  tr.gage = estimate_at_gage(db, station, at_gage);
  if (tr.gage.error) {
    tr.error = tr.gage.error;
    return tr;
  }
  Options site_options = options.regional;
  tr.regional = estimate(db, site, site_options);
  if (tr.regional.error) {
    tr.error = tr.regional.error;
    return tr;
  }
  for (const IntervalResult& in : tr.regional.intervals)
    if (std::optional<std::string> bad = non_finite_figure(in)) {
      tr.error = gage_error(ErrorCode::fit, "regional estimate",
                            "the site's regional estimate is no number: for T = " + std::to_string(in.T) +
                                " years " + *bad);
      return tr;
    }

  const int row = tr.gage.row;
  const double ag = static_cast<double>(pow10_via_double(db.value(row, LOG_AREA)));
  const double au = static_cast<double>(site.area);
  tr.area_ratio = au / ag;
  const bool metric = db.units() == Units::metric;
  const float glat = db.value(row, LAT), glon = db.value(row, LON_WEST);
  const float miles = corven_distance(site.lat, glat, site.lon_west, glon);
  tr.distance = static_cast<double>(metric ? miles * KM_PER_MILE : miles);
  if (miles > NEAR_GAGE_MILES) {
    const double limit = static_cast<double>(metric ? NEAR_GAGE_MILES * KM_PER_MILE : NEAR_GAGE_MILES);
    tr.warnings.push_back(gage_warning(
        "near-gage", "the site lies " + figure(tr.distance, "%.1f") + (metric ? " km" : " mi") +
                         " from gage " + station_text(station) + ", more than " + figure(limit, "%.0f") +
                         (metric ? " km" : " mi") +
                         ": the transfer assumes the site is on the gage's stream, which the user vouches for"));
  }
  if (!(options.transfer_weight >= 0.0 && options.transfer_weight <= 1.0)) {
    tr.error = gage_error(ErrorCode::options, "near-gage",
                          "the transfer's weight " + figure(options.transfer_weight) + " must lie between 0 and 1");
    return tr;
  }
  tr.rule = options.transfer_rule;
  tr.weight = options.transfer_weight;
  const bool in_range = transfer_factor(1.0, au, ag).has_value();
  if (!in_range)
    tr.warnings.push_back(gage_warning(
        "near-gage", "the gage is too different in size: drainage-area ratio " + figure(tr.area_ratio, "%.3f") +
                         " (site " + figure(au, "%g") + ", gage " + figure(ag, "%g") +
                         (metric ? " km2" : " mi2") +
                         ") lies outside 0.5..1.5, so the regional estimate is given without the gage's correction"));

  for (const IntervalResult& in : tr.regional.intervals) {
    if (!in.final_fit) continue;
    TransferInterval out;
    out.T = in.T;
    const double qr = static_cast<double>(in.estimate);
    out.transferred = qr;
    for (const GageInterval& gi : tr.gage.intervals) {
      if (gi.T != in.T) continue;
      out.gage_ratio = std::pow(10.0, gi.weighted_log - gi.regional_log);
      const std::optional<double> f = options.transfer_rule == TransferRule::area_ratio
                                          ? transfer_factor(out.gage_ratio, au, ag)
                                          : weighted_transfer_factor(out.gage_ratio, au, ag, options.transfer_weight);
      if (f) {
        out.transferred = qr * *f;
        out.applied = true;
      }
    }
    tr.intervals.push_back(out);
  }
  check_rises(tr.intervals, [](const TransferInterval& i) { return i.transferred; }, "transferred", tr.warnings);
  return tr;
}

}  // namespace kelvor
