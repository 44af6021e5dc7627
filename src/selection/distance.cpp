#include "selection/distance.h"

#include <cmath>

namespace kelvor::detail {

void corven_distance(const float& lat1, const float& lat2, const float& long1, const float& long2,
                     float& dist) {
  const float deg_to_rad = 0.017453292f;        // pi / 180
  const float eccentricity2 = 0.00676866f;      // e^2 of the Clarke 1866 ellipsoid
  const float equatorial_radius = 6378206.0f;   // metres, Clarke 1866
  const float meridian_factor = 0.98650855f;    // (1 - e^2)^2
  const float metres_to_miles = 0.6213712f;     // statute miles per kilometre
  float phi1 = lat1 * deg_to_rad;
  float phi2 = lat2 * deg_to_rad;
  float lam1 = long1 * deg_to_rad;
  float lam2 = long2 * deg_to_rad;
  float dphi = std::fabs(phi1 - phi2);
  float dlam = std::fabs(lam1 - lam2);
  float phim = (phi1 + phi2) / 2.0f;
  float s = static_cast<float>(std::sin(static_cast<double>(phim)));
  float w = 1.0f - s * s * eccentricity2;
  float n = equatorial_radius / static_cast<float>(std::sqrt(static_cast<double>(w)));
  float a = dphi * dphi * meridian_factor / (w * w);
  float c = static_cast<float>(std::cos(static_cast<double>(phim)));
  float b = c * c * (dlam * dlam);
  dist = static_cast<float>(std::sqrt(static_cast<double>(a + b))) * n * metres_to_miles / 1000.0f;
}

}  // namespace kelvor::detail
