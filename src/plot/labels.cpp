/*
 * Formats numbers for print and picks unit labels; discharge_text chooses the decimals and grouped
 * adds the commas.
 */
#include "plot/labels.h"

#include <cmath>

#include "plot/svg.h"

namespace kelvor::detail::plot {

std::string grouped(double value, int decimals) {
  std::string s = fixed(value, decimals);
  const size_t sign = (s[0] == '-') ? 1 : 0;
  size_t end = s.find('.');
  if (end == std::string::npos) end = s.size();
  // Going leftwards from the point leaves the positions still to come unshifted: 1234567 becomes
  // 1234,567, then 1,234,567. Counting from sign keeps -123 free of a comma.
  for (size_t i = end; i > sign + 3; i -= 3) s.insert(i - 3, ",");
  return s;
}

std::string discharge_text(double value) {
  if (!std::isfinite(value) || value == 0.0) return fixed(value, 0);
  const int magnitude = static_cast<int>(std::floor(std::log10(std::fabs(value))));
  // 45.7 has magnitude 1 and gets one decimal; 0.512 has magnitude -1 and gets three.
  int decimals = 2 - magnitude;
  if (decimals < 0) decimals = 0;
  if (decimals > 6) decimals = 6;
  return grouped(value, decimals);
}

const char* flow_unit(Units units) { return units == Units::metric ? "m\u00b3/s" : "ft\u00b3/s"; }
const char* area_unit(Units units) { return units == Units::metric ? "km\u00b2" : "mi\u00b2"; }
const char* length_unit(Units units) { return kelvor::distance_label(units); }

}  // namespace kelvor::detail::plot
