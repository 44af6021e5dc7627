/*
 * Treats the ground near the mid-latitude as a plane: north-south and east-west angles are scaled
 * by the ellipsoid's curvature and combined by Pythagoras.
 */
#include "selection/distance.h"

#include <cmath>

#include "kelvor/constants.h"

namespace kelvor::detail {

float corven_distance(float lat1, float lat2, float long1, float long2) {
  const float deg_to_rad = 0.017453292f;        // pi / 180
  const float eccentricity2 = 0.00676866f;      // e^2 of the Clarke 1866 ellipsoid
  const float equatorial_radius = 6378206.0f;   // metres, Clarke 1866
  const float meridian_factor = 0.98650855f;    // (1 - e^2)^2
  float phi1 = lat1 * deg_to_rad;
  float phi2 = lat2 * deg_to_rad;
  float lam1 = long1 * deg_to_rad;
  float lam2 = long2 * deg_to_rad;
  float dphi = std::fabs(phi1 - phi2);
  float dlam = std::fabs(lam1 - lam2);
  float phim = (phi1 + phi2) / 2.0f;
  float s = static_cast<float>(std::sin(static_cast<double>(phim)));
  float w = 1.0f - s * s * eccentricity2;
  // Radius of curvature across the meridian at the mid-latitude. It is factored out of both terms,
  // so a carries only the squared ratio of the two radii. One degree of longitude at the equator
  // gives about 111.3 km, or 69.2 miles.
  float n = equatorial_radius / static_cast<float>(std::sqrt(static_cast<double>(w)));
  float a = dphi * dphi * meridian_factor / (w * w);
  float c = static_cast<float>(std::cos(static_cast<double>(phim)));
  float b = c * c * (dlam * dlam);
  // metres: * miles per kilometre / 1000
  return static_cast<float>(std::sqrt(static_cast<double>(a + b))) * n * MILES_PER_KM / 1000.0f;
}

}  // namespace kelvor::detail
