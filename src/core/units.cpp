/*
 * Turns text into a Units value, and a Units value into its name and quantity labels.
 */
#include "core/units.h"

#include <cctype>
#include <string>

using namespace kelvor::detail;

namespace kelvor {

// Ignores surrounding whitespace and case, so " Metric " and "M" both give metric; blank text or a
// partial word such as "met" gives nullopt.
std::optional<Units> parse_units(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  std::string t;
  // Without the unsigned char cast, a negative char would be undefined behaviour in tolower.
  for (char c : text) t.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  if (t == "english" || t == "e") return Units::english;
  if (t == "metric" || t == "m") return Units::metric;
  return std::nullopt;
}

// Here and below, whatever is not metric gets the English text.
const char* units_name(Units u) { return u == Units::metric ? "metric" : "english"; }
const char* area_label(Units u) { return u == Units::metric ? "km2" : "mi2"; }
const char* discharge_label(Units u) { return u == Units::metric ? "m3/s" : "ft3/s"; }
const char* slope_label(Units u) { return u == Units::metric ? "m/km" : "ft/mi"; }
const char* distance_label(Units u) { return u == Units::metric ? "km" : "mi"; }

}  // namespace kelvor
