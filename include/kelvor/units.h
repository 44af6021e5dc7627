// The unit systems of kelvor: one enum, one parser and one set of labels for
// every front end. A database is converted to its units when it is loaded,
// and a site is described in the same units.
#pragma once

#include <optional>
#include <string_view>

namespace kelvor {

enum class Units { english, metric };

// "english"/"e" or "metric"/"m", in any case, blanks around allowed;
// nothing for any other text.
std::optional<Units> parse_units(std::string_view text);

// "english" or "metric", as parse_units reads it back.
const char* units_name(Units units);

// Labels of the quantities a result or a report carries.
const char* area_label(Units units);       // "mi2" or "km2"
const char* discharge_label(Units units);  // "ft3/s" or "m3/s"
const char* slope_label(Units units);      // "ft/mi" or "m/km"
const char* distance_label(Units units);   // "mi" or "km"

}  // namespace kelvor
