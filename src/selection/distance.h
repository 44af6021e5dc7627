// Distance between two points of the state.
#pragma once

namespace kelvor::detail {

// Ellipsoidal plane approximation on the Clarke 1866 ellipsoid. Latitudes and
// west longitudes in decimal degrees; the distance in statute miles.
float corven_distance(float lat1, float lat2, float long1, float long2);

}  // namespace kelvor::detail
