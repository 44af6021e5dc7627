// At-site sampling error of a station and its covariance with a regional
// prediction: the covariance build's formula applied to the pair (pool
// station, station), in its 32-bit operations per entry; the weighted sum in
// double.
#include "kelvor/at_site.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/constants.h"
#include "engine/database_access.h"
#include "gls/covariance.h"
#include "selection/distance.h"

using namespace kelvor::detail;

namespace kelvor {

// Works out, for one station and each recurrence interval, the sampling variance of its at-site
// estimate and the covariance of that estimate with a regional prediction. at_site_errors gathers
// once what the intervals share (correlation and overlap with the pool stations, spreads, record
// length) and one_interval turns it into the two figures. For the frequency-curve spread, a skewed
// curve is fitted to the station's six log quantiles and the variance takes a weighted mean skew
// of the pool. NaN marks a figure that cannot be formed, which defined() and the ok() tests look
// for.
bool AtSiteError::defined() const { return std::isfinite(samp_var) && std::isfinite(cov_prediction); }

// The sd must be above zero as well as finite: a line that is flat or falls with rarer floods has
// finite figures but is no usable curve.
bool FrequencyCurve::ok() const {
  return std::isfinite(mean) && std::isfinite(sd) && std::isfinite(skew) && std::isfinite(misfit) && sd > 0.0;
}

namespace {

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double INF = std::numeric_limits<double>::infinity();

// Normal quantiles of 1 - 1/T in double, the curve's own abscissae (the
// tests hold them to normal_deviate).
constexpr std::array<double, N_INTERVALS> CURVE_Z = {0.0, 0.8416212335729143, 1.2815515655446004,
                                                     1.7506860712521692, 2.0537489106318225, 2.3263478740408408};
const std::array<double, N_INTERVALS>& curve_z() { return CURVE_Z; }

// Mean and sd of the least-squares line y = m + s K at skew g, and its
// residual sum of squares.
struct LineFit {
  // These defaults are what a failed fit returns. An infinite ss never beats another value in
  // minimise, so such a skew is passed over.
  double mean = NaN, sd = NaN, ss = INF;
};

// For a fixed skew the curve is a straight line in the frequency factor, so mean and sd come from
// ordinary least squares in closed form.
LineFit fit_at(double g, const std::array<double, N_INTERVALS>& y) {
  const std::array<double, N_INTERVALS>& z = curve_z();
  double kbar = 0.0, ybar = 0.0;
  std::array<double, N_INTERVALS> k{};
  for (std::size_t t = 0; t < k.size(); ++t) {
    k[t] = frequency_factor(g, z[t]);
    kbar += k[t];
    ybar += y[t];
  }
  kbar /= N_INTERVALS;
  ybar /= N_INTERVALS;
  double skk = 0.0, sky = 0.0;
  for (std::size_t t = 0; t < k.size(); ++t) {
    skk += (k[t] - kbar) * (k[t] - kbar);
    sky += (k[t] - kbar) * (y[t] - ybar);
  }
  LineFit f;
  // Written as a negation so that a NaN sum also leaves here, before the division by skk.
  if (!(skk > 0.0)) return f;
  f.sd = sky / skk;
  f.mean = ybar - f.sd * kbar;
  f.ss = 0.0;
  for (std::size_t t = 0; t < k.size(); ++t) {
    const double e = y[t] - f.mean - f.sd * k[t];
    f.ss += e * e;
  }
  return f;
}

// Minimum of f on [lo, hi]: a grid first (the function need not be unimodal
// over the whole range), then golden sections around the best grid point.
template <class F>
double minimise(F f, double lo, double hi, int grid, double tolerance) {
  // The grid has grid + 1 points, both ends included; one step on either side of the best point is
  // the bracket refined below.
  const double step = (hi - lo) / grid;
  double best = lo, best_v = INF;
  for (int i = 0; i <= grid; ++i) {
    const double x = lo + step * i;
    const double v = f(x);
    // A NaN value fails this comparison and is skipped, and of equal values the lowest x is kept.
    if (v < best_v) best_v = v, best = x;
  }
  // The bracket is cut to the range, so f is not called outside [lo, hi] when the best grid point
  // is an end.
  double a = std::max(lo, best - step), b = std::min(hi, best + step);
  // r is about 0.618 and satisfies r * r = 1 - r. On [0, 1] the inner points are 0.382 and 0.618;
  // if the left one wins, the new bracket [0, 0.618] has its right inner point at 0.382 again, so
  // each turn needs one new call of f.
  const double r = (std::sqrt(5.0) - 1.0) / 2.0;
  double c = b - r * (b - a), d = a + r * (b - a);
  double fc = f(c), fd = f(d);
  while (b - a > tolerance) {
    if (fc < fd) {
      // The order matters: the old d becomes the end before c replaces it, and the new c is
      // measured from the moved end.
      b = d, d = c, fd = fc;
      c = b - r * (b - a), fc = f(c);
    } else {
      a = c, c = d, fc = fd;
      d = a + r * (b - a), fd = f(d);
    }
  }
  const double x = 0.5 * (a + b);
  // The refined point is taken if it is no worse than the best grid value, so refinement cannot
  // lose ground to the grid.
  return f(x) <= best_v ? x : best;
}

// Row of a pool station in the station's database. Excluding stations shifts
// rows by a few places at most, so the neighbourhood is tried first.
int row_in(const Database& station_db, const Database& pool_db, const PoolStation& p) {
  // The addresses of the station data are compared, not the Database objects, so two handles on
  // the same data count as one database and need no search.
  if (&DatabaseAccess::data(station_db) == &DatabaseAccess::data(pool_db)) return p.row;
  // For p.row = 10 the rows tried are 10, 11, 9, 12 and 8. The bounds are tested before the
  // station number is read.
  for (int d : {0, 1, -1, 2, -2}) {
    const int r = p.row + d;
    if (r >= 1 && r <= station_db.size() && station_db.station_number(r) == p.station) return r;
  }
  return station_db.row_of(p.station);
}

// The pool's mean regional standard deviation, as build_covariance sums it.
float pool_mean_sd(const Database& pool_db, const std::vector<PoolStation>& pool) {
  // The log quantiles of the first and last interval lie z100 standard deviations apart on a
  // normal curve, so their difference over z100 is the sd.
  const float z100 = Z_QUANTILE[N_INTERVALS - 1];
  float s = 0.0f;
  // Summed in float and in pool order, since a wider type or another order could change the last
  // bits. An empty pool would give 0 / 0, and at_site_errors returns before that.
  for (const PoolStation& p : pool) s = s + (pool_db.value(p.row, LOG_Q2 + 5) - pool_db.value(p.row, LOG_Q2)) / z100;
  return s / static_cast<float>(pool.size());
}

struct PoolPair {
  float rho = 0.0f;        // flood correlation with the station
  float equiv_years = 0.0f;  // concurrent / (own x station's own)
};

AtSiteError one_interval(const Result& result, int t_index, const std::vector<PoolPair>& pairs, float sbar,
                         float own_sd, float years, AtSiteSpread spread, const FrequencyCurve& curve,
                         double variance_skew, double skew_mse) {
  AtSiteError e{NaN, NaN};
  if (t_index < 1 || t_index > static_cast<int>(result.intervals.size())) return e;
  const IntervalResult& in = result.intervals[static_cast<std::size_t>(t_index - 1)];
  // weights[i] is multiplied by pairs[i] below, so the two must have one entry per pool station in
  // the same order.
  if (!in.final_fit || in.weights.size() != pairs.size()) return e;
  const float k = Z_QUANTILE[t_index - 1];
  const float k2 = k * k;
  const float mean_sd_squared = sbar * sbar;
  // With the station spread, the variance takes the station's own sd squared and the cross terms
  // the product of the pool's mean sd and its own; otherwise both take the mean sd squared.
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
  if (spread == AtSiteSpread::frequency_curve) {
    // A record shorter than the minimum, an unusable curve or an undefined pool skew leaves both
    // figures NaN rather than falling back on the normal form.
    if (!curve.ok() || !std::isfinite(variance_skew) || years < static_cast<float>(AT_SITE_MIN_YEARS)) {
      e.samp_var = NaN;
      return e;
    }
    // The skew given here is the pool's, while the sd is the station's own; the curve's own skew
    // is not used in the variance.
    e.samp_var = quantile_variance(curve.sd, variance_skew, static_cast<double>(years),
                                   curve_z()[static_cast<std::size_t>(t_index - 1)], skew_mse);
    // The cross terms keep the covariance build's normal-theory form, with
    // the station's own sd beside the pool's.
    const double cross = static_cast<double>(sbar) * curve.sd;
    for (std::size_t i = 0; i < pairs.size(); ++i) {
      const double rho = static_cast<double>(pairs[i].rho);
      // With rho = 0.5 and k2 = 4 the bracket is 0.5 * 4 / 2 + 1 = 2, so the entry is 0.5 * 2 = 1
      // times cross and the equivalent years.
      c += in.weights[i] * (rho * cross * (rho * static_cast<double>(k2) / 2.0 + 1.0) *
                            static_cast<double>(pairs[i].equiv_years));
    }
    // An infinite variance becomes NaN, leaving one marker for undefined.
    if (!std::isfinite(e.samp_var)) e.samp_var = NaN;
    e.cov_prediction = c;
    return e;
  }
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
  // No pool station is skipped, even one that cannot be found, because one_interval matches pairs
  // to weights by position.
  for (const PoolStation& p : result.pool) {
    PoolPair q;
    const float d = corven_distance(pool_db.value(p.row, LAT), lat, pool_db.value(p.row, LON_WEST), lon);
    q.rho = flood_correlation(CORR_THETA, CORR_ALPHA, d);
    const int r = row_in(station_db, pool_db, p);
    // A pool station absent from the station's database shares no years, which makes its
    // equiv_years 0.
    const float both = r > 0 ? station_db.concurrent_years(r, station_row) : 0.0f;
    // With 20 shared years, 40 of the pool station's own and 25 of the station's, this is 20 / 40
    // / 25 = 0.02. When both are the same station it equals the diagonal's n / n / n.
    q.equiv_years = both / pool_db.concurrent_years(p.row, p.row) / years;
    out.push_back(q);
  }
  return out;
}

float own_sd_of(const Database& db, int row) {
  return (db.value(row, LOG_Q2 + 5) - db.value(row, LOG_Q2)) / Z_QUANTILE[N_INTERVALS - 1];
}

}  // namespace

// At g = 0 this reduces to z itself, the normal curve. At g = 1 and z = 0 it is about -0.162:
// positive skew puts the median below the mean.
double frequency_factor(double g, double z) {
  // (2/g)((1 + g z/6 - g^2/36)^3 - 1) multiplied out: no division by g.
  const double v = z / 6.0 - g / 36.0;
  return 6.0 * v + 6.0 * g * v * v + 2.0 * g * g * v * v * v;
}

// The derivative of frequency_factor with respect to g, where v itself changes by -1/36 per unit
// of g. At g = 0 it is (z * z - 1) / 6, so 0.5 for z = 2.
double frequency_factor_slope(double g, double z) {
  const double v = z / 6.0 - g / 36.0;
  return -1.0 / 6.0 + 6.0 * v * v - g * v / 3.0 + 4.0 * g * v * v * v - g * g * v * v / 6.0;
}

FrequencyCurve frequency_curve(const std::array<double, N_INTERVALS>& log_q) {
  FrequencyCurve c{NaN, NaN, NaN, NaN};
  for (double y : log_q)
    if (!std::isfinite(y)) return c;
  // fit_at solves for mean and sd at each trial skew, so only the skew has to be searched.
  const double g = minimise([&](double x) { return fit_at(x, log_q).ss; }, CURVE_SKEW_MIN, CURVE_SKEW_MAX, 100,
                            1e-9);
  const LineFit f = fit_at(g, log_q);
  c.mean = f.mean;
  c.sd = f.sd;
  c.skew = g;
  // Root mean square of the residuals in log units: a sum of 0.0006 over six points gives 0.01.
  c.misfit = std::sqrt(f.ss / N_INTERVALS);
  return c;
}

FrequencyCurve frequency_curve_of(const Database& db, int row) {
  std::array<double, N_INTERVALS> y{};
  // A row outside the database takes the non-finite path of frequency_curve and comes back as all
  // NaN.
  if (row < 1 || row > db.size()) return frequency_curve({NaN, NaN, NaN, NaN, NaN, NaN});
  for (int t = 0; t < N_INTERVALS; ++t) y[static_cast<std::size_t>(t)] = static_cast<double>(db.value(row, LOG_Q2 + t));
  return frequency_curve(y);
}

// For n = 25 this is 6 * 23 / (26 * 28), about 0.19. It is zero at n = 2, so skew_weight asks for
// more than two years before inverting it.
double station_skew_mse(double n) { return 6.0 * (n - 2.0) / ((n + 1.0) * (n + 3.0)); }

// Inverse-variance weighting: two equal errors of 0.19 combine to 0.095. An infinite or NaN
// regional error leaves the station's own, and zero makes the combined error zero.
double weighted_skew_mse(double n, double regional_mse) {
  const double m = station_skew_mse(n);
  if (!(regional_mse < INF)) return m;
  if (!(regional_mse > 0.0)) return 0.0;
  return 1.0 / (1.0 / m + 1.0 / regional_mse);
}

// The first term is the error from mean and sd, the second the skew's error carried through the
// slope. With sd = 0.2, g = 0, n = 50, z = 2 and skew_mse = 0.1 they are 0.0024 and 0.001.
double quantile_variance(double sd, double g, double n, double z, double skew_mse) {
  const double k = frequency_factor(g, z), dk = frequency_factor_slope(g, z);
  const double s2 = sd * sd;
  return s2 / n * (1.0 + g * k + k * k / 2.0 * (1.0 + 0.75 * g * g)) + s2 * dk * dk * skew_mse;
}

namespace {

// A pool station's weight in the pool's skew: 1 / its station-skew MSE.
double skew_weight(double n) { return n > 2.0 ? 1.0 / station_skew_mse(n) : 0.0; }

}  // namespace

// Skews of 0.2 and 0.5 with weights 5 and 10 average to 0.4. Stations without a usable curve or
// weight are left out, and NaN is returned if none remains.
double pool_skew(const Database& pool_db, const Result& result) {
  double sum = 0.0, weight = 0.0;
  for (const PoolStation& p : result.pool) {
    if (p.row < 1 || p.row > pool_db.size()) continue;
    const double w = skew_weight(static_cast<double>(pool_db.concurrent_years(p.row, p.row)));
    const FrequencyCurve c = frequency_curve_of(pool_db, p.row);
    if (!(w > 0.0) || !c.ok()) continue;
    sum += w * c.skew;
    weight += w;
  }
  return weight > 0.0 ? sum / weight : NaN;
}

// Fits each station once, so that the pool_skew overload taking these can serve many pools without
// refitting. Entry r - 1 belongs to row r.
StationSkews station_skews(const Database& db) {
  StationSkews out;
  out.skew.assign(static_cast<std::size_t>(db.size()), NaN);
  out.weight.assign(static_cast<std::size_t>(db.size()), 0.0);
  for (int r = 1; r <= db.size(); ++r) {
    const FrequencyCurve c = frequency_curve_of(db, r);
    const double w = skew_weight(static_cast<double>(db.concurrent_years(r, r)));
    if (!(w > 0.0) || !c.ok()) continue;
    out.skew[static_cast<std::size_t>(r - 1)] = c.skew;
    out.weight[static_cast<std::size_t>(r - 1)] = w;
  }
  return out;
}

double pool_skew(const Database& pool_db, const Result& result, const Database& station_db,
                 const StationSkews& skews) {
  double sum = 0.0, weight = 0.0;
  for (const PoolStation& p : result.pool) {
    if (p.row < 1 || p.row > pool_db.size()) continue;
    const int r = row_in(station_db, pool_db, p);
    if (r < 1 || static_cast<std::size_t>(r) > skews.skew.size()) continue;
    const double w = skews.weight[static_cast<std::size_t>(r - 1)];
    // This test must come before the product: a station with weight 0 holds a NaN skew, and 0
    // times NaN would spoil the sum.
    if (!(w > 0.0)) continue;
    sum += w * skews.skew[static_cast<std::size_t>(r - 1)];
    weight += w;
  }
  return weight > 0.0 ? sum / weight : NaN;
}

bool QuantileLimits::ok() const { return std::isfinite(lower) && std::isfinite(upper) && lower < 0.0 && upper > 0.0; }

// The offsets are in units of the sd. For g = 0, z = 0, n = 20, zc = 2 and no skew error, a = 0.9,
// q = 0 and r = -0.2, giving about -0.471 and 0.471.
QuantileLimits quantile_limit_offsets(double g, double n, double z, double skew_mse, double zc) {
  QuantileLimits out{NaN, NaN};
  const double k = frequency_factor(g, z), dk = frequency_factor_slope(g, z);
  const double b = (1.0 + 0.75 * g * g) / 2.0;
  const double z2 = zc * zc;
  // a c^2 + q c + r = 0, from c^2 = zc^2 {[1 + g (k + c) + b (k + c)^2] / n + dk^2 mse}.
  const double a = 1.0 - z2 * b / n;
  const double q = -z2 * (g + 2.0 * b * k) / n;
  const double r = -z2 * ((1.0 + g * k + b * k * k) / n + dk * dk * skew_mse);
  // a reaches zero when the record is too short for the level: with g = 0, zc = 2 and n = 2 it is
  // 1 - 4 * 0.5 / 2 = 0, and no finite pair of limits exists.
  if (!(n > 0.0) || !(a > 0.0) || !std::isfinite(r)) return out;
  const double disc = q * q - 4.0 * a * r;
  if (!(disc >= 0.0)) return out;
  const double root = std::sqrt(disc);
  out.upper = (-q + root) / (2.0 * a);
  out.lower = (-q - root) / (2.0 * a);
  return out;
}

double database_regional_skew_mse(const Database& db) {
  std::vector<std::pair<double, double>> st;  // (n, equivalent years - n)
  int above = 0;
  for (int r = 1; r <= db.size(); ++r) {
    const double n = static_cast<double>(db.concurrent_years(r, r));
    const double eq = static_cast<double>(db.value(r, YEARS));
    // Three years or more keep station_skew_mse above zero for the division below.
    if (!(n >= 3.0) || !std::isfinite(eq)) continue;
    st.emplace_back(n, eq - n);
    if (eq > n) ++above;
  }
  // A strict majority must have more equivalent than actual years: of 10 stations, 5 give INF and
  // 6 go on to the search.
  if (st.empty() || 2 * above <= static_cast<int>(st.size())) return INF;
  // Searched in log10 of the MSE, 0.001..100.
  auto ss = [&](double log_r) {
    const double reg = std::pow(10.0, log_r);
    double s = 0.0;
    for (const auto& p : st) {
      const double m = station_skew_mse(p.first);
      // The modelled gain in years is n * m / (2 (m + reg)). With n = 25 and both errors 0.19 it
      // is 25 / 4 = 6.25; it nears n / 2 as the regional error goes to zero.
      const double e = p.second - p.first * m / (2.0 * (m + reg));
      s += e * e;
    }
    return s;
  };
  const double best = minimise(ss, -3.0, 2.0, 100, 1e-7);
  // A minimum at the top of the range means the data set no upper bound, so it is reported as no
  // regional information.
  return best >= 2.0 - 1e-3 ? INF : std::pow(10.0, best);
}

std::vector<AtSiteError> at_site_errors(const Database& pool_db, const Result& result, const Database& station_db,
                                        int station_row, AtSiteSpread spread, double regional_skew_mse) {
  // The pool's skew costs a curve fit per station, so it is formed only for the spread that uses
  // it.
  const double g = spread == AtSiteSpread::frequency_curve ? pool_skew(pool_db, result) : NaN;
  return at_site_errors(pool_db, result, station_db, station_row, spread, regional_skew_mse, g);
}

std::vector<AtSiteError> at_site_errors(const Database& pool_db, const Result& result, const Database& station_db,
                                        int station_row, AtSiteSpread spread, double regional_skew_mse,
                                        double variance_skew) {
  std::vector<AtSiteError> out(N_INTERVALS, AtSiteError{NaN, NaN});
  if (result.pool.empty() || station_row < 1 || station_row > station_db.size()) return out;
  const float years = station_db.concurrent_years(station_row, station_row);
  const std::vector<PoolPair> pairs = pairs_of(pool_db, result, station_db, station_row, years);
  const float sbar = pool_mean_sd(pool_db, result.pool);
  const float own = own_sd_of(station_db, station_row);
  // These stay NaN for the other spreads, where one_interval does not read them.
  FrequencyCurve curve{NaN, NaN, NaN, NaN};
  double skew_mse = NaN;
  if (spread == AtSiteSpread::frequency_curve) {
    curve = frequency_curve_of(station_db, station_row);
    skew_mse = weighted_skew_mse(static_cast<double>(years), regional_skew_mse);
  }
  for (int t = 1; t <= N_INTERVALS; ++t)
    out[static_cast<std::size_t>(t - 1)] =
        one_interval(result, t, pairs, sbar, own, years, spread, curve, variance_skew, skew_mse);
  return out;
}

AtSiteError at_site_error(const Database& pool_db, const Result& result, int t_index, const Database& station_db,
                          int station_row, AtSiteSpread spread, double regional_skew_mse) {
  // Tested first because the index subscripts the returned vector.
  if (t_index < 1 || t_index > N_INTERVALS) return AtSiteError{NaN, NaN};
  return at_site_errors(pool_db, result, station_db, station_row, spread,
                        regional_skew_mse)[static_cast<std::size_t>(t_index - 1)];
}

}  // namespace kelvor
