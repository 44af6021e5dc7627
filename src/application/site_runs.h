// One site's request run on the engine, and the reading of a sites table's
// row (or of typed values) into a request: what every front end shares, so
// that all judge a row and report a site alike.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "application/results.h"
#include "application/site_input.h"
#include "kelvor/engine.h"
#include "text/csv.h"

namespace kelvor::app {

// Runs one request on its database: an outcome with the result, or the
// error with its code, its stage and its status (refused: a request the
// database cannot serve; failed: a stop of the engine).
SiteOutcome run_site(const SiteRequest& req, const kelvor::Database& db);

// Column of the sites file, or nothing.
struct SiteColumns {
  std::size_t id;
  // Position and area may be left out where every row names a gage.
  std::optional<std::size_t> lat, lon, area;
  std::optional<std::size_t> shape, slope, units, stations, criterion, area_only, gage, near_gage, include;
};

// The columns of a sites table's header: id always; lat, lon and area unless
// a gage column is there (a row at a gage may leave them empty). Throws
// CsvError naming a required column that is missing or named twice.
SiteColumns site_columns(const detail::CsvTable& table);

// A row that cannot be read as a request: the message names the source,
// line and column; the code is the column's (position for lat and lon,
// units, else options).
struct RowError {
  std::string message;
  kelvor::ErrorCode code = kelvor::ErrorCode::options;
};

// The request of one row.
std::optional<RowError> request_of_row(const detail::CsvTable& t, const detail::CsvRow& row,
                                       const SiteColumns& c, const RunDefaults& run, SiteRequest& req);

// A site given as typed values (a Python call, an R function, a web
// request): positions in decimal degrees with the GIS sign (west
// longitudes negative), area, shape and slope in the run's units; what it
// leaves out takes the run's defaults.
struct SiteValues {
  std::string id;
  std::optional<double> lat, lon, area, shape, slope;
  long long gage = 0;       // 0: none
  long long near_gage = 0;  // 0: none
  std::optional<Units> units;
  std::optional<int> stations, criterion;
  std::optional<bool> area_only;
};

// The request of typed values, judged exactly as a row holding them as
// their shortest text is judged (the same refusals and codes; the message
// names the value's column: "column \"lat\": ...").
std::optional<RowError> request_of_values(const SiteValues& values, const RunDefaults& run, SiteRequest& req);

}  // namespace kelvor::app
