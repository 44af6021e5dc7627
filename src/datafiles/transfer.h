// Station data sets to and from CSV: `kelvor export` and `kelvor import`.
//
// The station CSV has one row per station and the columns
//   station,lat,lon,years,area_sqmi,map_in,p224_in,slope_ftmi,shape,
//   q2,q5,q10,q25,q50,q100,c2,c25,c100
// in natural units (not logarithms): decimal degrees with west longitudes
// negative, equivalent years of record, square miles, inches, feet per mile,
// the dimensionless shape factor, peaks in cubic feet per second and the
// climate factors. Column names are matched ignoring case; other columns
// (a name, a note) are ignored.
//
// The concurrent years of record come from either
//   - a matrix CSV: a header "station,<number>,<number>,..." and one row per
//     station "<number>,<years>,...", the full symmetric matrix (export
//     --concurrent writes it); or
//   - a periods CSV: "station,begin,end" (one or more periods per station,
//     inclusive) or "station,year" (one row per station-year); the years two
//     stations share are counted year by year, and a station's own count is
//     the diagonal.
//
// Standard library and src/text only.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "datafiles/check.h"
#include "kelvor/constants.h"

namespace kelvor::detail::datafiles {

// The station CSV's columns, one per column of a station row, in its order.
extern const char* const STATION_COLUMNS[kelvor::N_COLUMNS];

// The stations of a checked data set as CSV (the set should be usable).
// Logarithms become natural values with the fewest significant digits (6 to
// 12) whose log10, rounded to a 32-bit real, is the value the program holds,
// so that import writes the same 5-decimal logarithms back.
std::string export_stations_csv(const CheckResult& data);
// The full symmetric matrix of concurrent years as CSV.
std::string export_matrix_csv(const CheckResult& data);

// An import refused: every problem found (at most a few dozen), each naming
// the file, line and column.
struct ImportError : std::runtime_error {
  explicit ImportError(std::vector<std::string> problems);
  std::vector<std::string> problems;
};

struct ImportInput {
  std::string stations_text, stations_name;
  std::optional<std::string> periods_text, periods_name;  // one of periods
  std::optional<std::string> matrix_text, matrix_name;    // and matrix
};

struct ImportResult {
  std::string mv664;  // the station file, header line included
  std::string rec664;  // the lower triangle, 20F4 layout
  std::size_t stations = 0;
  std::vector<std::string> warnings;  // check's warnings on what was written
};

// Builds the two files, or throws ImportError. The files are checked as
// `kelvor check` checks them before they are handed back.
ImportResult build_import(const ImportInput& in);

}  // namespace kelvor::detail::datafiles
