// The engine's entry points: loading, checking the site and the options, and
// one estimate from the site to the six final equations.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>

#include "core/constants.h"
#include "core/degrees.h"
#include "core/records.h"
#include "database/station_data.h"
#include "engine/console_run.h"
#include "engine/database_access.h"
#include "engine/final_equation.h"
#include "engine/intervals.h"
#include "engine/same_variables.h"
#include "gls/covariance.h"
#include "gls/stepwise.h"
#include "engine/ranked_site.h"
#include "kelvor/engine.h"
#include "numerics/via_double.h"
#include "selection/selection.h"
#include "text/textfmt.h"

using namespace kelvor::detail;

namespace kelvor {

// The public column numbers are the station table's.
static_assert(STATION == COL_STATION && LAT == COL_LAT && LON_WEST == COL_LONG && YEARS == COL_YEARS &&
              LOG_AREA == COL_CDA && LOG_MAP == COL_MAP && LOG_P224 == COL_P224 && LOG_SLOPE == COL_SLOPE &&
              LOG_SHAPE == COL_SHAPE && LOG_Q2 == COL_Q2 && C2 == COL_C2);

// Turns a site and options into a Result, and station files or texts into a Database. An estimate
// is checked first, then its stations are ranked by likeness, the pool is taken from the front of
// the ranking, the intervals are fitted and, if asked, refitted with common variables. The working
// state lives in a RunState made for each run, while the Database is read and not changed. Stages
// below report failure by throwing StopError, which is caught here and stored as a public Error,
// together with whatever was finished before the stop.
const char* code_name(ErrorCode code) {
  switch (code) {
    case ErrorCode::options: return "options";
    case ErrorCode::position: return "position";
    case ErrorCode::units: return "units";
    case ErrorCode::data: return "data";
    case ErrorCode::selection: return "selection";
    case ErrorCode::covariance: return "covariance";
    case ErrorCode::fit: return "fit";
    case ErrorCode::site: return "site";
    case ErrorCode::file: return "file";
  }
  return "unknown";
}

Database::Database(std::shared_ptr<const Impl> impl) : impl_(std::move(impl)) {}

Units Database::units() const { return impl_->data->units; }
// Rows run from 1 to this number, not from 0.
int Database::size() const { return impl_->data->n_read; }
float Database::value(int row, int column) const { return impl_->data->value(row, column); }
float Database::concurrent_years(int row_a, int row_b) const { return impl_->data->concurrent(row_a, row_b); }
std::array<float, 3> Database::spreads() const {
  const StationData& d = *impl_->data;
  return {d.char_sd[0], d.char_sd[1], d.char_sd[2]};
}

Database::Impl::Impl(std::shared_ptr<const StationData> d) : data(std::move(d)) {
  // Read through the member, because the parameter d has been moved from and is empty by now.
  const StationData& s = *data;
  // range_checks reads lo and hi by position, so this order of area, slope and shape must match
  // its order there.
  const int cols[3] = {COL_CDA, COL_SLOPE, COL_SHAPE};
  // Starting values beyond the data, so that the first station replaces both. With no stations
  // they stay crossed, and range_checks returns before using them.
  for (int k = 0; k < 3; ++k) lo[k] = 1e30f, hi[k] = -1e30f;
  for (int r = 1; r <= s.n_read; ++r)
    for (int k = 0; k < 3; ++k) {
      lo[k] = std::min(lo[k], s.value(r, cols[k]));
      hi[k] = std::max(hi[k], s.value(r, cols[k]));
    }
  // With no stations there is no row 1 to start the extent from.
  if (s.n_read == 0) return;
  extent.lat_min = extent.lat_max = s.value(1, COL_LAT);
  extent.lon_west_min = extent.lon_west_max = s.value(1, COL_LONG);
  for (int r = 2; r <= s.n_read; ++r) {
    extent.lat_min = std::min(extent.lat_min, s.value(r, COL_LAT));
    extent.lat_max = std::max(extent.lat_max, s.value(r, COL_LAT));
    extent.lon_west_min = std::min(extent.lon_west_min, s.value(r, COL_LONG));
    extent.lon_west_max = std::max(extent.lon_west_max, s.value(r, COL_LONG));
  }
}

Extent Database::extent() const { return impl_->extent; }

long long Database::station_number(int row) const { return impl_->data->number_of(row); }

// Callers in this engine take 0 as the sign that the station is not in the database.
int Database::row_of(long long station) const { return row_of_station(*impl_->data, station); }

// Makes a new Database whose ranges and extent are found again from the remaining stations. This
// one keeps its data, and row numbers may differ between the two, so rows must be mapped through
// station numbers.
Database Database::without(const std::vector<long long>& stations) const {
  return DatabaseAccess::make(without_stations(impl_->data, stations));
}

namespace {

LoadOutcome outcome_of(const std::function<std::shared_ptr<const StationData>(int32_t&)>& load) {
  LoadOutcome out;
  // Passed to the loader by reference, so the count it reached is still reported when it stops
  // part way.
  int32_t read = 0;
  try {
    out.database = DatabaseAccess::make(load(read));
  } catch (const StopError& e) {
    // Only StopError becomes an error in the outcome; an exception of another type passes on to
    // the caller.
    out.error = engine::public_error(e.info);
  }
  out.stations_read = read;
  return out;
}

}  // namespace

LoadOutcome load_database(const std::string& dir, Units units) {
  std::vector<std::string> warnings;
  LoadOutcome out = outcome_of([&](int32_t& read) {
    std::shared_ptr<const StationData> d = load_station_files(dir, units, read);
    // Copied out before the check below can stop the load, so the warnings reach the caller even
    // when no database does.
    warnings = d->warnings;
    // Rows for stations the station file does not hold: the two files are
    // not one pair, and every estimate on them would be of a database no one made.
    if (d->extra_matrix_rows)
      stop(EXIT_READ_ERROR, "rec664.txt",
           "rec664.txt holds rows for more stations than the " + std::to_string(d->n_read) +
               " of mv664.dat: the two files are not one pair");
    return d;
  });
  out.warnings = std::move(warnings);
  return out;
}

LoadOutcome load_database_from_text(const std::string& stations_text,
                                    const std::string& concurrent_text, Units units) {
  return outcome_of([&](int32_t& read) {
    InChannel stations, concurrent;
    // The channels point at the caller's strings, which stay alive because outcome_of runs this
    // function before load_database_from_text returns.
    stations.memory = &stations_text;
    // The names are the two that public_error recognises as stages of reading the data.
    stations.name = "mv664.dat";
    concurrent.memory = &concurrent_text;
    concurrent.name = "rec664.txt";
    return read_station_data(stations, concurrent, units, read);
  });
}

float degrees_from_dms(float d, float m, float s) { return decimal_degrees(d, m, s); }

Site converted(const Site& site, Units to) {
  Site s = site;
  // Without this return, a site already in the wanted units would be scaled a second time.
  if (site.units == to) return s;
  const bool to_metric = to == Units::metric;
  s.units = to;
  // Only area and slope carry units. Position is in degrees and the shape factor has none, so they
  // keep the values copied above.
  s.area = to_metric ? site.area * SQ_MILES_TO_SQ_KM : site.area / SQ_MILES_TO_SQ_KM;
  // One foot per mile is about 0.3048 / 1.609 = 0.189 metres per kilometre, so a slope of 10
  // becomes about 1.89.
  const float slope_factor = FEET_TO_METRES / MILES_TO_KM;  // ft/mi to m/km
  // A slope that is not above zero means it is not known, and is passed on as given.
  if (site.slope > 0.0f) s.slope = to_metric ? site.slope * slope_factor : site.slope / slope_factor;
  return s;
}

// The constant is the first coefficient. An empty fit gives 0, so a caller who must tell the two
// apart has to look at the coefficients.
float Fit::constant() const { return coefficients.empty() ? 0.0f : coefficients[0].beta; }

namespace {
// An empty result means that the variable is not in the equation, which a coefficient of 0 would
// not say.
std::optional<float> coefficient(const Fit& f, const char* label) {
  for (const Coefficient& c : f.coefficients)
    if (c.label == label) return c.beta;
  return std::nullopt;
}

// A value as typed.
std::string shown(float v) { return shortest_real(v); }

// An end of a data range: three significant figures, no exponent.
std::string range_end(float v) {
  char buf[48];
  // From 1000 up the whole number is printed: 12345.6 reads 12346, where three significant figures
  // would give an exponent. Below that, 12.345 reads 12.3.
  std::snprintf(buf, sizeof buf, v < 1000.0f ? "%.3g" : "%.0f", static_cast<double>(v));
  return buf;
}

// How far the site lies outside the box of the stations, in degrees.
float degrees_outside(const Extent& e, const Site& site) {
  // Each difference is positive only beyond its own side, and the 0 covers a site inside the box.
  // With stations from 36 to 40 N, a site at 41.5 N is 1.5 degrees outside. It is the largest
  // excess along one axis, not a diagonal distance.
  return std::max({e.lat_min - site.lat, site.lat - e.lat_max, e.lon_west_min - site.lon_west,
                   site.lon_west - e.lon_west_max, 0.0f});
}

std::string extent_text(const Extent& e) {
  char buf[128];
  std::snprintf(buf, sizeof buf, "%.2f..%.2f N, %.2f..%.2f W", static_cast<double>(e.lat_min),
                static_cast<double>(e.lat_max), static_cast<double>(e.lon_west_min),
                static_cast<double>(e.lon_west_max));
  return buf;
}

std::string position_text(const Site& site) {
  char buf[96];
  std::snprintf(buf, sizeof buf, "%.4f N, %.4f W", static_cast<double>(site.lat), static_cast<double>(site.lon_west));
  return buf;
}

// A site value against the database's range of its logarithm.
struct RangeCheck {
  const char* what;
  const char* unit;
  float value;
  float lo, hi;  // the range of the stations, in the value's units
};

std::vector<RangeCheck> range_checks(const Database& db, const Site& site) {
  const auto& d = DatabaseAccess::impl(db);  // the ranges found when the database was made
  const float* lo = d.lo;
  const float* hi = d.hi;
  std::vector<RangeCheck> out;
  // With no stations lo and hi hold starting values, not ranges.
  if (db.size() == 0) return out;
  // The stored ranges are logarithms to base 10 and the site's value is not, so the ends are
  // raised back: a stored 2 becomes 100.
  out.push_back({"drainage area", area_label(db.units()), site.area, pow10_via_double(lo[0]), pow10_via_double(hi[0])});
  // An unknown slope or shape has no value to compare, so these entries are left out rather than
  // failing.
  if (site.shape_and_slope_known()) {
    out.push_back({"stream slope", slope_label(db.units()), site.slope, pow10_via_double(lo[1]),
                   pow10_via_double(hi[1])});
    out.push_back({"basin-shape factor", "", site.shape, pow10_via_double(lo[2]), pow10_via_double(hi[2])});
  }
  return out;
}

std::string range_text(const RangeCheck& c) {
  // The blank belongs to the unit, so that the shape factor, which has none, leaves no stray space
  // in the message.
  std::string unit = *c.unit ? std::string(" ") + c.unit : std::string();
  return "the " + std::string(c.what) + " " + shown(c.value) + unit + " lies outside the stations' range (" +
         range_end(c.lo) + ".." + range_end(c.hi) + unit + ")";
}

}  // namespace

// Labels are compared whole, and these are padded with blanks to eight characters; without the
// padding nothing would match.
std::optional<float> Fit::b_area() const { return coefficient(*this, "log(A)  "); }
std::optional<float> Fit::b_slope() const { return coefficient(*this, "log(SL) "); }
std::optional<float> Fit::b_shape() const { return coefficient(*this, "log(SH) "); }

// Read from the warnings, so it can be true only where site_warnings was run for the result.
bool Result::outside_extent() const {
  return std::any_of(warnings.begin(), warnings.end(),
                     [](const Warning& w) { return w.code == WarningCode::outside_extent; });
}

namespace {

// The checks every front end shares; `site_rules` adds the units, position
// and range rules of the library (the interactive program's dialogue has its own).
std::optional<Error> check(const Database& db, const Site& site, const Options& options, bool site_rules) {
  auto fault = [](ErrorCode code, std::string message) {
    return Error{code, code_name(code), std::move(message)};
  };
  // Units come first because the range checks further down compare the site's values with ranges
  // in the database's units.
  if (site_rules && site.units != db.units())
    return fault(ErrorCode::units, std::string("the site is in ") + units_name(site.units) +
                                       " units and the database in " + units_name(db.units()) +
                                       " units: convert the site with kelvor::converted()");
  // Put as a negation so that NaN is refused too. This holds for both kinds of front end, as do
  // the option checks at the end.
  if (!(site.area > 0.0f)) return fault(ErrorCode::options, "the drainage area must be above zero");
  if (site_rules) {
    // The finite test is needed separately: NaN is neither below -90 nor above 90 and would pass
    // the other two.
    if (!std::isfinite(site.lat) || site.lat < -90.0f || site.lat > 90.0f)
      return fault(ErrorCode::position, "latitude " + shown(site.lat) + " is not within -90..90 degrees");
    if (!std::isfinite(site.lon_west) || site.lon_west < 0.0f || site.lon_west > 180.0f)
      return fault(ErrorCode::position, "longitude west " + shown(site.lon_west) +
                                            " is not within 0..180 degrees (give degrees west as a positive number)");
    const Extent e = db.extent();
    // An empty database has no extent to measure from, so it is left for the pool-size check below
    // to refuse.
    if (db.size() > 0 && degrees_outside(e, site) > EXTENT_LIMIT_DEGREES)
      return fault(ErrorCode::position, "the site (" + position_text(site) + ") lies more than " +
                                            shown(EXTENT_LIMIT_DEGREES) + " degrees outside the stations' extent (" +
                                            extent_text(e) + "): check the position's signs and digits");
    // With stations from 2 to 500 and a limit factor f, values from 2 / f to 500 f get through.
    // Those outside 2 to 500 are accepted here and draw a warning from site_warnings.
    for (const RangeCheck& c : range_checks(db, site))
      if (!std::isfinite(c.value) || c.value < c.lo / RANGE_LIMIT_FACTOR || c.value > c.hi * RANGE_LIMIT_FACTOR)
        return fault(ErrorCode::site, range_text(c) + " by more than a factor of " + shown(RANGE_LIMIT_FACTOR) +
                                          ": no regression on these stations can serve it");
  }
  // MAX_POOL is also the side of the square correlation matrix that rank_site copies, so a larger
  // pool would not fit in it.
  if (options.stations < MIN_POOL || options.stations > MAX_POOL)
    return fault(ErrorCode::options,
                 "the pool size must be between " + std::to_string(MIN_POOL) + " and " + std::to_string(MAX_POOL) +
                     " stations, not " + std::to_string(options.stations));
  if (options.criterion < 1 || options.criterion > 3)
    return fault(ErrorCode::options,
                 "the selection criterion must be 1, 2 or 3, not " + std::to_string(options.criterion));
  if (options.criterion == 2 && !site.shape_and_slope_known())
    return fault(ErrorCode::options, "criterion 2 needs the basin-shape factor and the stream slope (both above zero)");
  // NaN fails both comparisons and is refused by the negation.
  for (float level : options.levels)
    if (!(level >= 1.0f && level <= 99.9f))
      return fault(ErrorCode::options, "a limit level must lie between 1 and 99.9 percent, not " + shown(level));
  // Stations left out count once, however often they are named.
  std::vector<long long> excluded;
  // With 100 stations and an exclude list of 7, 7, 9 the distinct list holds two, so 98 remain
  // available further down.
  for (long long s : options.exclude) {
    if (db.row_of(s) == 0)
      return fault(ErrorCode::selection, "station " + std::to_string(s) + " is not in the database and cannot be excluded");
    if (std::find(excluded.begin(), excluded.end(), s) == excluded.end()) excluded.push_back(s);
  }
  // A forced station's refusals name their stage, so that a caller can point
  // at the option without reading the message.
  auto include_fault = [](std::string message) { return Error{ErrorCode::selection, "include", std::move(message)}; };
  std::vector<long long> included;
  // Runs after the excluded list is complete, so a station named in both options is found
  // whichever was given first.
  for (long long s : options.include) {
    if (db.row_of(s) == 0)
      return include_fault("station " + std::to_string(s) + " is not in the database and cannot be included");
    if (std::find(excluded.begin(), excluded.end(), s) != excluded.end())
      return include_fault("station " + std::to_string(s) + " is both included and excluded");
    if (std::find(included.begin(), included.end(), s) == included.end()) included.push_back(s);
  }
  // Counts distinct stations. This also ensures that the included ones all find a place in the
  // pool when run_estimate moves them to the front.
  if (static_cast<int>(included.size()) > options.stations)
    return include_fault(std::to_string(included.size()) + " stations are included, more than the pool of " +
                         std::to_string(options.stations));
  const int available = db.size() - static_cast<int>(excluded.size());
  if (options.stations > available)
    return fault(ErrorCode::selection, "the pool of " + std::to_string(options.stations) +
                                           " stations is larger than the " + std::to_string(available) +
                                           " stations of the database");
  return std::nullopt;
}

}  // namespace

std::optional<Error> check_options(const Database& db, const Site& site, const Options& options) {
  return check(db, site, options, true);
}

std::vector<Warning> site_warnings(const Database& db, const Site& site) {
  std::vector<Warning> w;
  if (db.size() == 0) return w;
  const Extent e = db.extent();
  // A lower threshold than the refusal in check, so a site can be accepted and still carry this
  // warning.
  if (degrees_outside(e, site) > EXTENT_WARN_DEGREES)
    w.push_back(Warning{WarningCode::outside_extent, "position",
                        "the site (" + position_text(site) + ") lies more than " + shown(EXTENT_WARN_DEGREES) +
                            " degree outside the stations' extent (" + extent_text(e) + ")"});
  for (const RangeCheck& c : range_checks(db, site))
    if (c.value < c.lo || c.value > c.hi) w.push_back(Warning{WarningCode::outside_range, "site", range_text(c)});
  return w;
}

std::optional<std::string> non_finite_figure(const IntervalResult& t) {
  // Gives nothing for a finite value and otherwise a phrase such as "the estimate is nan";
  // infinities keep their sign.
  auto named = [](const char* what, float v) -> std::optional<std::string> {
    if (std::isfinite(v)) return std::nullopt;
    return std::string(what) + " is " + (std::isnan(v) ? "nan" : (v > 0 ? "inf" : "-inf"));
  };
  std::optional<std::string> bad;
  // Each assignment is tested as it is made and || stops at the first that holds text, so the
  // figure reported is the first bad one in this order.
  if ((bad = named("the estimate", t.estimate)) || (bad = named("the log estimate", t.log_estimate)) ||
      (bad = named("the standard error", t.percent_error)) ||
      (bad = named("the prediction variance", t.var_prediction)) ||
      (bad = named("the sampling variance", t.var_sampling)))
    return bad;
  for (const Limit& l : t.limits)
    if ((bad = named("a lower limit", l.lower)) || (bad = named("an upper limit", l.upper))) return bad;
  // The model-error variance exists only when the interval has a final fit, so its presence is
  // tested first.
  if (t.final_fit && (bad = named("the model-error variance gamma2", t.final_fit->fit.gamma2))) return bad;
  return std::nullopt;
}

Result estimate(const Database& db, const Site& site, const Options& options) {
  return engine::run_estimate(db, site, options, true, nullptr);
}

}  // namespace kelvor

namespace kelvor::detail::engine {

kelvor::Error public_error(const StopInfo& stop) {
  using kelvor::ErrorCode;
  // A stop from a stage not named below counts as a failure of the fit.
  ErrorCode code = ErrorCode::fit;
  // For the two data files the status decides: a read error is a fault in their contents and gives
  // data, another status gives file.
  if (stop.stage == "mv664.dat" || stop.stage == "rec664.txt")
    code = stop.status == EXIT_READ_ERROR ? ErrorCode::data : ErrorCode::file;
  else if (stop.stage == "correlation" || stop.stage == "covariance") code = ErrorCode::covariance;
  else if (stop.stage == "selection") code = ErrorCode::selection;
  return kelvor::Error{code, stop.stage, stop.message};
}

kelvor::Warning public_warning(const Diagnostic& d) {
  // Each diagnostic gets the same public code; the stage says where it came from.
  return kelvor::Warning{kelvor::WarningCode::fit, d.stage, d.message};
}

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
  // The name field has a fixed width. It is filled with blanks first, a shorter name leaves the
  // rest blank, and a longer one is cut at SITE_NAME_LEN with no terminator.
  std::memset(st.site.name, ' ', SITE_NAME_LEN);
  std::memcpy(st.site.name, site.name.data(), std::min<std::size_t>(site.name.size(), SITE_NAME_LEN));
  st.site.area = site.area;
  st.site.slope = site.slope;
  st.site.shape = site.shape;
  st.site.lat = site.lat;
  st.site.lon_west = site.lon_west;
  st.selection.units = data.units;
  st.selection.criterion = options.criterion;
  // The count includes the constant: 2 is constant and area, 4 adds slope and shape. Without both
  // of the latter, the small equation is used even if area_only is off.
  st.regression.n_regressors = (options.area_only || !site.shape_and_slope_known()) ? 2 : 4;
  st.selection.proximity_bound = PROXIMITY_BOUND;
  st.pool.corr_alpha = CORR_ALPHA;
  st.pool.corr_theta = CORR_THETA;
  // Called before select_stations, or the copying in run_estimate, fills the arrays that hold one
  // entry per station.
  st.size_selection(data.n_read);
  st.selection.n_read = data.n_read;
  for (int k = 0; k < 3; ++k) st.selection.char_sd[k] = data.char_sd[k];
  st.pool.n_stations = options.stations;
}

}  // namespace

RankedSite rank_site(const Database& db, const Site& site, int criterion, int largest_pool) {
  const StationData& data = kelvor::DatabaseAccess::data(db);
  RankedSite out;
  out.criterion = criterion;
  // The state is freed on return, so whatever a later estimate needs is copied into out.
  auto st = std::make_unique<RunState>();
  Options options;
  options.criterion = criterion;
  // The smallest of the request, the limit and the number of stations, so a request for 200 from
  // 150 stations ranks no more than 150.
  options.stations = std::min({largest_pool, MAX_POOL, data.n_read});
  start_run(*st, data, site, options);
  select_stations(*st, data, options.stations);  // the pools of every size are prefixes of these places
  const auto rows = static_cast<std::size_t>(data.n_read);
  out.dist_mean = st->selection.dist_mean;
  out.dist_sd = st->selection.dist_sd;
  out.distance.assign(st->selection.distance, st->selection.distance + rows);
  out.similarity.assign(st->selection.similarity, st->selection.similarity + rows);
  out.rank_index.assign(st->selection.rank_index, st->selection.rank_index + rows);
  // A correlation needs two stations; the ranking alone is still of use to the caller.
  if (options.stations < 2) return out;
  try {
    st->regression.t_index = 1;
    setup_interval(*st, data);
    // The correlations are computed from positions and the two constants, with no interval among
    // the arguments, so one matrix serves all the intervals.
    dist_correlation(options.stations, st->pool.corr_theta, st->pool.corr_alpha, st->pool.lat, st->pool.lon_west,
                     st->pool.rho_matrix);
  } catch (const StopError&) {
    return out;  // each estimate forms its own correlations and stops where the plain estimate stops
  }
  // Set only once the matrix is complete. run_estimate compares its pool size with this number to
  // decide whether rho may be used.
  out.pool = options.stations;
  // The full square is copied, not just the part in use, which keeps each entry at the same
  // offset.
  out.rho.assign(st->pool.rho_matrix, st->pool.rho_matrix + MAX_POOL * MAX_POOL);
  return out;
}

Result estimate_ranked(const Database& db, const Site& site, const Options& options, const RankedSite* ranked) {
  return run_estimate(db, site, options, true, nullptr, ranked);
}

Result run_estimate(const Database& db_in, const Site& site, const Options& options, bool check_site,
                    ConsoleDetail* detail, const RankedSite* ranked, int lanes) {
  Result result;
  // Filled in before the checks, so a refused request still returns with its site, options and
  // units.
  result.site = site;
  result.options = options;
  result.units = db_in.units();
  // Checked against the caller's database, not the reduced one, because check looks up the
  // excluded stations and subtracts them itself.
  if (std::optional<Error> bad = kelvor::check(db_in, site, options, check_site)) {
    result.error = std::move(bad);
    return result;
  }
  if (check_site) result.warnings = kelvor::site_warnings(db_in, site);
  // From here on rows refer to this database, which is smaller than the caller's when stations are
  // excluded.
  const Database db = options.exclude.empty() ? db_in : db_in.without(options.exclude);
  const StationData& data = kelvor::DatabaseAccess::data(db);
  // A ranking holds for one criterion and the full list of stations. The site is not compared, so
  // the caller must pass a ranking made for this same site and database.
  if (ranked != nullptr && (ranked->criterion != options.criterion || !options.exclude.empty() ||
                            !options.include.empty() ||
                            ranked->rank_index.size() != static_cast<std::size_t>(data.n_read)))
    ranked = nullptr;  // not this estimate's ranking
  // Rows of the reduced database back to the caller's.
  std::vector<int> caller_row(static_cast<std::size_t>(data.n_read) + 1, 0);
  // If the station in row 5 is excluded, row 5 of the reduced database is row 6 of the caller's,
  // and the lookup goes by station number. Rows start at 1, so slot 0 is unused.
  for (int r = 1; r <= data.n_read; ++r)
    caller_row[static_cast<std::size_t>(r)] = options.exclude.empty() ? r : db_in.row_of(data.number_of(r));

  auto st = std::make_unique<RunState>();
  start_run(*st, data, site, options);
  result.n_regressors = st->regression.n_regressors;

  // Shared by the normal path and the failing one, so both store the fits in the same way. It
  // moves them, so fits must not be read afterwards.
  auto keep_intervals = [&](IntervalFits& fits) {
    result.intervals = std::move(fits.intervals);
    if (detail) detail->interval_warnings = std::move(fits.warnings);
  };
  try {
    if (ranked != nullptr) {
      // Puts back what select_stations would have produced, so the steps below need not know which
      // way the ranking came.
      st->selection.dist_mean = ranked->dist_mean;
      st->selection.dist_sd = ranked->dist_sd;
      std::copy(ranked->distance.begin(), ranked->distance.end(), st->selection.distance);
      std::copy(ranked->similarity.begin(), ranked->similarity.end(), st->selection.similarity);
      std::copy(ranked->rank_index.begin(), ranked->rank_index.end(), st->selection.rank_index);
    } else {
      // Only the pool's places matter, unless included stations are moved
      // ahead in their order of likeness; the console keeps the full sort.
      select_stations(*st, data, options.include.empty() && detail == nullptr ? options.stations : 0);
    }
    if (!options.include.empty()) {
      // The included stations first, each group in its order of likeness.
      const auto included = [&](int32_t row) {
        return std::find(options.include.begin(), options.include.end(), data.number_of(row)) !=
               options.include.end();
      };
      // The partition must be stable to keep the order of likeness: rows 4, 9, 2, 7 with 2
      // included become 2, 4, 9, 7.
      std::stable_partition(st->selection.rank_index, st->selection.rank_index + data.n_read, included);
    }
    for (int c = 1; c <= options.stations; ++c) {
      // rank_index holds row numbers from 1, so the arrays by row are read at r - 1. The pool
      // records the caller's row, not the reduced one.
      const int r = st->selection.rank_index[c - 1];
      result.pool.push_back(PoolStation{caller_row[static_cast<std::size_t>(r)], data.number_of(r),
                                        st->selection.similarity[r - 1], st->selection.distance[r - 1]});
    }
    // A smaller pool is the front part of the ranked one, so a matrix formed for 60 stations also
    // serves 40 but not 80.
    const bool shared_rho = ranked != nullptr && options.stations <= ranked->pool;
    IntervalFits fits;
    try {
      fit_intervals(*st, data, options.levels, shared_rho ? ranked : nullptr,
                    lanes > 0 ? lanes : lane_count(*st->kernels.path), fits);
    } catch (...) {
      // Intervals finished before the failure are kept, then the exception goes on; the outer
      // handler turns a StopError into the result's error.
      keep_intervals(fits);
      throw;
    }
    keep_intervals(fits);
    // With area alone there is no choice of variables to make common. This comes after the
    // intervals are stored because it works on them in the result, and a stop here still leaves
    // them there.
    if (options.variables == Variables::same && st->regression.n_regressors == 4)
      engine::refit_with_common_variables(*st, data, options.levels, result.intervals);
  } catch (const StopError& e) {
    // The pool and the stored intervals stay in the result beside the error, so a caller must test
    // error before taking the intervals as complete.
    result.error = public_error(e.info);
    if (detail) detail->stop = e.info;
  }
  return result;
}

}  // namespace kelvor::detail::engine
