// Errors and warnings the engine hands back: a stable code a caller can
// switch on, the stage that raised it and a one-line message for people.
#pragma once

#include <string>

#include "kelvor/export.h"

namespace kelvor {

// The kinds of failure. The numbers are stable: new kinds are added at the end.
enum class ErrorCode {
  options = 1,     // an option out of its range, or one the site cannot use
  position = 2,    // latitude or longitude impossible, or too far outside the stations' extent
  units = 3,       // the site's units differ from the database's
  data = 4,        // a data file's text could not be read as a database (bad input)
  selection = 5,   // the pool cannot be drawn: too few stations, an excluded station not held
  covariance = 6,  // the pool's correlations or covariances are unusable
  fit = 7,         // a regression step failed numerically
  site = 8,        // a site value (area, shape, slope) absurd for the database
  file = 9,        // a data file could not be opened
};

// "options", "position", ... : the code's name, as the command line prints it.
KELVOR_API const char* code_name(ErrorCode code);

struct Error {
  ErrorCode code = ErrorCode::options;
  std::string stage;    // what stopped: "options", "position", "mv664.dat", "secant", ...
  std::string message;  // one line, no prefix
};

// The kinds of warning: the run went on, but its numbers need a second look.
enum class WarningCode {
  fit = 1,            // a regression step met a condition it worked around
  outside_extent = 2, // the site lies outside the stations' extent, near enough to estimate
  outside_range = 3,  // a site value lies outside the database's range
  gage = 4,           // an estimate at or near a gage fell back or strayed (weights, size, distance)
};

struct Warning {
  WarningCode code = WarningCode::fit;
  std::string stage;
  std::string message;
};

}  // namespace kelvor
