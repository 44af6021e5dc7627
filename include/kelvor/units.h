// The unit systems of kelvor: one enum, one parser and one set of labels for
// every front end. A database is converted to its units when it is loaded,
// and a site is described in the same units.
#pragma once

#include <optional>
#include <string_view>

#include "kelvor/export.h"

namespace kelvor {

enum class Units { english, metric };

// "english"/"e" or "metric"/"m", in any case, blanks around allowed;
// nothing for any other text.
KELVOR_API std::optional<Units> parse_units(std::string_view text);

// "english" or "metric", as parse_units reads it back.
KELVOR_API const char* units_name(Units units);

// Labels of the quantities a result or a report carries.
KELVOR_API const char* area_label(Units units);       // "mi2" or "km2"
KELVOR_API const char* discharge_label(Units units);  // "ft3/s" or "m3/s"
KELVOR_API const char* slope_label(Units units);      // "ft/mi" or "m/km"
KELVOR_API const char* distance_label(Units units);   // "mi" or "km"

}  // namespace kelvor
