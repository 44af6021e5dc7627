// The pool on a map: every database station as a small grey dot, the pooled
// stations coloured by rank (most similar darkest) and sized by drainage area,
// the site as a star, a scale bar and the database's extent as a light frame.
// Equirectangular: a degree of longitude is cos(mid-latitude) times as wide as
// a degree of latitude, west to the left.
//
// Elements tests and style sheets can find:
//   <circle class="db" data-station>                        one per database station
//   <circle class="pooled" data-station data-rank data-area> one per pooled station
//   <polygon class="site">                                  the star
//   <rect class="extent">, <g class="scale-bar" data-length data-unit>
#pragma once

#include <string>
#include <vector>

#include "core/units.h"

namespace kelvor::detail::plot {

struct MapStation {
  std::string station;  // station number as printed
  double lat = 0.0;       // decimal degrees north
  double lon_west = 0.0;  // decimal degrees west, positive
};

struct PooledStation {
  std::string station;
  double lat = 0.0;
  double lon_west = 0.0;
  double area = 0.0;  // drainage area in the run's units (mi² or km²)
  int rank = 0;       // 1 = most similar
};

struct MapInput {
  std::string site_id;
  double site_lat = 0.0;
  double site_lon_west = 0.0;
  Units units = Units::english;        // scale bar in km, else miles
  std::vector<MapStation> database;    // every station of the database
  std::vector<PooledStation> pool;     // the pooled stations
};

// Where the map puts a point: x grows eastwards (lon_west falls), y southwards.
struct MapProjection {
  double width = 0.0, height = 0.0;
  double west = 0.0, north = 0.0;  // lon_west and lat of the drawing's top-left corner
  double mid_lat = 0.0;            // latitude whose cosine corrects the aspect
  double px_per_degree_lat = 0.0;  // vertical pixels per degree of latitude
  double x(double lon_west) const;
  double y(double lat) const;
};

// Kilometres along a meridian per degree of latitude on a sphere of mean radius
// 6371.0 km; miles are km / kelvor::KM_PER_MILE_DOUBLE.
constexpr double KM_PER_DEGREE = 111.19492664455873;

MapProjection map_projection(const MapInput& in);

std::string pool_map_svg(const MapInput& in);

}  // namespace kelvor::detail::plot
