// Numbers and unit names as the pictures and the report print them.
#pragma once

#include <string>

#include "core/units.h"

namespace kelvor::detail::plot {

// Thousands grouped with commas: grouped(14195.2, 0) is "14,195".
std::string grouped(double value, int decimals);

// A discharge or a limit: whole numbers from 100 up, else at least three
// significant digits ("45.7", "0.512"), grouped.
std::string discharge_text(double value);

// "ft³/s" or "m³/s"; "mi²" or "km²"; "mi" or "km": the units' labels
// (kelvor/units.h) with their superscripts set.
const char* flow_unit(Units units);
const char* area_unit(Units units);
const char* length_unit(Units units);

}  // namespace kelvor::detail::plot
