// One site's request run on the engine, and the reading of a sites table's
// row into a request: what `kelvor estimate`, `kelvor batch` and the Python
// package share, so that they judge a row and report a site alike.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "cli/estimate_options.h"
#include "cli/results.h"
#include "cli/site_input.h"
#include "kelvor/engine.h"
#include "text/csv.h"

namespace cli {

// Runs one request on its database: an outcome with the result, or the
// error (status 2 for a request the database cannot serve, 1 for a stop of
// the engine) in `status`.
SiteOutcome run_request(const SiteRequest& req, const kelvor::Database& db, int& status);

// Column of the sites file, or nothing.
struct SiteColumns {
  std::size_t id;
  // Position and area may be left out where every row names a gage.
  std::optional<std::size_t> lat, lon, area;
  std::optional<std::size_t> shape, slope, units, stations, criterion, area_only, gage, near_gage;
};

// The columns of a sites table's header: id always; lat, lon and area unless
// a gage column is there (a row at a gage may leave them empty). Throws
// CsvError naming a required column that is missing or named twice.
SiteColumns site_columns(const kelvor::detail::CsvTable& table);

// The request of one row; an InputError names the column.
std::optional<std::string> request_of_row(const kelvor::detail::CsvTable& t, const kelvor::detail::CsvRow& row,
                                          const SiteColumns& c, const RunOptions& run, SiteRequest& req);

}  // namespace cli
