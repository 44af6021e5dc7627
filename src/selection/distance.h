// Distance between two points of the state.
#pragma once

namespace kelvor::detail {

// Ellipsoidal plane approximation on the Clarke 1866 ellipsoid. Latitudes and
// west longitudes in decimal degrees; dist receives statute miles.
void corven_distance(const float& lat1, const float& lat2, const float& long1, const float& long2,
                     float& dist);

}  // namespace kelvor::detail
