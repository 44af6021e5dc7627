/*
 * Runs the estimate for one site and sorts its end into ok, refused or failed, and builds the
 * requests that such runs take from a table's row or from typed values. For a table, site_columns
 * finds the columns once, and request_of_row then reads each row by those positions, on top of the
 * run's defaults. request_of_values writes its values into a table of one row and goes the same
 * way, so both sources meet the same checks. Problems in a cell come back as a RowError with a
 * code, while run_site reports its own in the outcome.
 */
#include "application/site_runs.h"

#include <algorithm>

#include "application/errors.h"
#include "application/gaged_sites.h"

#include <charconv>

using namespace kelvor::detail;

namespace kelvor::app {

// Sites with a gage or near gage go to run_gaged_request whole; the rest is for ungaged ones. The
// outcome starts as ok, and each early return sets error, code, stage and status together.
// `result` is filled only at the end, so it is empty whenever this path reports an error.
SiteOutcome run_site(const SiteRequest& req, const kelvor::Database& db) {
  if (req.gage || req.near_gage) return run_gaged_request(req, db);
  SiteOutcome o;
  o.id = req.id;
  o.lat_shown = req.lat_shown;
  o.lon_shown = req.lon_shown;
  if (auto p = request_problem(req)) {
    o.error = *p;
    o.error_code = kelvor::code_name(kelvor::ErrorCode::options);
    o.error_stage = "options";
    o.status = Status::refused;
    return o;
  }
  const kelvor::Site site = site_of(req);
  const kelvor::Options options = options_of(req);
  kelvor::Result r = kelvor::estimate(db, site, options);
  // Taken before the error is looked at, so that an outcome that is refused or failed still
  // carries the warnings about the site.
  o.warnings = warnings_of(r);
  using kelvor::ErrorCode;
  // These five codes put the fault in the request, and the engine's message stands alone. Any
  // other code is a failure during the work, and its message is prefixed with the stage. A new
  // engine code counts as failed until it is listed here.
  const bool refused = r.error && (r.error->code == ErrorCode::options || r.error->code == ErrorCode::units ||
                                   r.error->code == ErrorCode::position || r.error->code == ErrorCode::site ||
                                   r.error->code == ErrorCode::selection);
  if (r.error) {
    o.error_code = kelvor::code_name(r.error->code);
    o.error_stage = r.error->stage;
  }
  if (refused) {
    // Refused before any work: the request, not the numbers, is at fault.
    o.error = r.error->message;
    o.status = Status::refused;
    return o;
  }
  if (r.error) {
    o.error = "the estimate stopped (" + r.error->stage + "): " + r.error->message;
    o.status = Status::failed;
    return o;
  }
  for (const kelvor::IntervalResult& t : r.intervals)
    if (auto bad = kelvor::non_finite_figure(t)) {
      // One bad interval withholds the whole site, good intervals included, and the first one
      // found is named. The engine reported no error in this case, so code and stage are set by
      // hand.
      o.error = "the estimate is no number: for T = " + std::to_string(t.T) + " years " + *bad +
                " (is the concurrent-record matrix in step with the station file?)";
      o.error_code = kelvor::code_name(kelvor::ErrorCode::fit);
      o.error_stage = "result";
      o.status = Status::failed;
      return o;
    }
  // The move must come last: the checks above still read `r`.
  o.result = std::move(r);
  return o;
}

SiteColumns site_columns(const CsvTable& table) {
  SiteColumns cols{};
  // Looked up first because a gage column decides whether lat, lon and area are required. With
  // one, a table may leave them out, and request_of_row checks row by row whether they are needed.
  cols.gage = find_column(table, "gage");
  cols.near_gage = find_column(table, "near_gage");
  cols.id = require_column(table, "id");
  if (cols.gage) {
    cols.lat = find_column(table, "lat");
    cols.lon = find_column(table, "lon");
    cols.area = find_column(table, "area");
  } else {
    cols.lat = require_column(table, "lat");
    cols.lon = require_column(table, "lon");
    cols.area = require_column(table, "area");
  }
  cols.shape = find_column(table, "shape");
  cols.slope = find_column(table, "slope");
  cols.units = find_column(table, "units");
  cols.stations = find_column(table, "stations");
  cols.criterion = find_column(table, "criterion");
  cols.area_only = find_column(table, "area_only");
  cols.include = find_column(table, "include");
  return cols;
}

std::optional<RowError> request_of_row(const CsvTable& t, const CsvRow& row, const SiteColumns& c,
                                       const RunDefaults& run, SiteRequest& req) {
  // A refused cell's code follows its column: a position's, the units', or
  // an option's for any other.
  auto where = [&](std::size_t col, const std::string& msg) {
    using kelvor::ErrorCode;
    const ErrorCode code = (c.lat && col == *c.lat) || (c.lon && col == *c.lon) ? ErrorCode::position
                           : c.units && col == *c.units                         ? ErrorCode::units
                                                                                : ErrorCode::options;
    return RowError{t.source + ", line " + std::to_string(row.line) + ", column " + column_label(t, col) + ": " + msg,
                    code};
  };
  auto missing = [&](std::size_t col) -> std::optional<RowError> {
    // Concerns a row with fewer fields than the header. A cell that is there but empty passes here
    // and is caught further down with "is empty".
    if (col >= row.fields.size()) return where(col, "is missing");
    return std::nullopt;
  };
  req = run.base_request();
  if (auto m = missing(c.id)) return m;
  req.id = row.fields[c.id];
  auto cell = [&](const std::optional<std::size_t>& col) {
    // An absent column, a row too short and an empty cell all read as empty text, so the code
    // below needs a single test for "not given".
    return col && *col < row.fields.size() ? field_text(row, *col) : std::string_view();
  };
  if (!cell(c.gage).empty())
    if (auto e = parse_station(cell(c.gage), req.gage)) return where(*c.gage, e->message);
  if (!cell(c.near_gage).empty())
    if (auto e = parse_station(cell(c.near_gage), req.near_gage)) return where(*c.near_gage, e->message);
  // run_site would take either number to the gaged path, so the choice has to be settled here.
  if (req.gage && req.near_gage) return where(*c.near_gage, "a row names a gage or a near gage, not both");
  // At a gage the database's row fills what the row leaves empty.
  if (!req.gage) {
    // The columns can be absent although site_columns ran, since a gage column makes them
    // optional. A row with its gage cell empty then has nowhere to take its position from, and
    // this test also guards the dereferences that follow.
    if (!c.lat || !c.lon || !c.area)
      return RowError{t.source + ", line " + std::to_string(row.line) +
                          ": a site without a gage needs the lat, lon and area columns",
                      kelvor::ErrorCode::options};
    for (std::size_t col : {*c.lat, *c.lon, *c.area})
      if (auto m = missing(col)) return m;
  }
  if (!cell(c.lat).empty()) {
    if (auto e = parse_latitude(cell(c.lat), req.lat, &req.lat_shown)) return where(*c.lat, e->message);
    req.lat_given = true;
  }
  if (!cell(c.lon).empty()) {
    if (auto e = parse_longitude(cell(c.lon), req.lon_west, &req.lon_shown)) return where(*c.lon, e->message);
    req.lon_given = true;
  }
  if (!cell(c.area).empty()) {
    if (auto e = parse_real(cell(c.area), req.area)) return where(*c.area, e->message);
    req.area_given = true;
  }
  // Names the first empty cell in the order lat, lon, area: with lat filled and both others empty,
  // the message points at lon.
  if (!req.gage && !(req.lat_given && req.lon_given && req.area_given))
    return where(!req.lat_given ? *c.lat : !req.lon_given ? *c.lon : *c.area, "is empty");
  if (c.shape && !field_text(row, *c.shape).empty()) {
    if (auto e = parse_real(field_text(row, *c.shape), req.shape)) return where(*c.shape, e->message);
    req.shape_given = true;
  }
  if (c.slope && !field_text(row, *c.slope).empty()) {
    if (auto e = parse_real(field_text(row, *c.slope), req.slope)) return where(*c.slope, e->message);
    req.slope_given = true;
  }
  if (c.units && !field_text(row, *c.units).empty())
    if (auto e = parse_units(field_text(row, *c.units), req.units)) return where(*c.units, e->message);
  bool stations_given = false, criterion_given = false;
  if (c.stations && !field_text(row, *c.stations).empty()) {
    if (auto e = parse_whole(field_text(row, *c.stations), req.stations)) return where(*c.stations, e->message);
    stations_given = true;
  }
  if (c.criterion && !field_text(row, *c.criterion).empty()) {
    if (auto e = parse_whole(field_text(row, *c.criterion), req.criterion)) return where(*c.criterion, e->message);
    criterion_given = true;
  }
  if (c.area_only && !field_text(row, *c.area_only).empty())
    if (auto e = parse_yes_no(field_text(row, *c.area_only), req.area_only)) return where(*c.area_only, e->message);
  if (c.include && !field_text(row, *c.include).empty()) {
    // A cell of its own replaces the run's list; ';' or ',' between stations.
    std::string list(field_text(row, *c.include));
    std::replace(list.begin(), list.end(), ';', ',');
    // Clearing drops the list base_request copied from the run; an empty cell never gets here and
    // keeps it.
    req.include.clear();
    if (auto e = parse_station_list(list, req.include)) return where(*c.include, e->message);
  }
  if (!criterion_given) req.criterion = run.criterion;
  // Only an empty cell takes the defaults: a 0 written in one is a value,
  // judged (and refused) like 19.
  const int stations = req.stations, criterion = req.criterion;
  run.apply_defaults(req);
  if (stations_given) req.stations = stations;
  if (criterion_given) req.criterion = criterion;
  return std::nullopt;
}

namespace {

// The shortest text that reads back to the same double, as a program prints
// a number it was given.
std::string shortest_text(double v) {
  // The shortest form of a double takes at most 24 characters, so the buffer always suffices.
  // to_chars writes no terminating null, which is why the end pointer bounds the string.
  char buf[64];
  const auto done = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, done.ptr);
}

}  // namespace

std::optional<RowError> request_of_values(const SiteValues& v, const RunDefaults& run, SiteRequest& req) {
  constexpr const char* SOURCE = "the site";
  CsvTable t;
  // The source and line are placeholders that request_of_row puts at the front of its messages;
  // they are cut off again at the end.
  t.source = SOURCE;
  CsvRow row;
  row.line = 1;
  // Header and fields grow together, so a name and its value share an index. Every name is added
  // even when its value is empty: with "gage" present, site_columns does not require lat, lon and
  // area, and an empty one is judged by request_of_row.
  auto cell = [&](const char* name, std::string text) {
    t.header.push_back(name);
    row.fields.push_back(std::move(text));
  };
  auto real = [](const std::optional<double>& x) { return x ? shortest_text(*x) : std::string(); };
  // Zero stands for no station and becomes an empty cell. A negative number is passed on as text,
  // and parse_station refuses it for its minus sign.
  auto station = [](long long s) { return s != 0 ? std::to_string(s) : std::string(); };
  cell("id", v.id);
  cell("lat", real(v.lat));
  cell("lon", real(v.lon));
  cell("area", real(v.area));
  cell("shape", real(v.shape));
  cell("slope", real(v.slope));
  cell("gage", station(v.gage));
  cell("near_gage", station(v.near_gage));
  cell("units", v.units ? kelvor::units_name(*v.units) : "");
  cell("stations", v.stations ? std::to_string(*v.stations) : "");
  cell("criterion", v.criterion ? std::to_string(*v.criterion) : "");
  cell("area_only", v.area_only ? (*v.area_only ? "yes" : "no") : "");
  // No include column is written, so the run's own list of included stations stays in force.
  std::optional<RowError> e = request_of_row(t, row, site_columns(t), run, req);
  // One site: no source or line to name.
  const std::string place = std::string(SOURCE) + ", line 1";
  if (e && e->message.rfind(place, 0) == 0) {
    std::size_t from = place.size();
    if (e->message.compare(from, 2, ", ") == 0 || e->message.compare(from, 2, ": ") == 0) from += 2;
    e->message = e->message.substr(from);
  }
  return e;
}

}  // namespace kelvor::app
