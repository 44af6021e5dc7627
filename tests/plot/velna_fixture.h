// Inputs of the shape a real run produces: the 50-station English run of
// VELNA RIVER TRIB AT OSKAR (criterion 2), its six estimates, 90- and
// 67-percent limits and standard errors as the summary report prints them, and
// the first eight stations of its pool.
#pragma once

#include <string>

#include "plot/frequency_curve.h"
#include "plot/pool_map.h"

namespace plot_test {

using namespace kelvor::detail;

inline plot::CurveInput velna_curve(const std::string& site_id = "VELNA RIVER TRIB AT OSKAR") {
  plot::CurveInput in;
  in.site_id = site_id;
  in.points = {
      {2, 3624.50, {{90, 1771.4375, 7416.01465}, {67, 2382.00098, 5515.11426}, {50, 2712.74194, 4842.7041}}},
      {5, 5451.77, {{90, 2532.17041, 11737.6729}, {67, 3477.11255, 8547.83594}, {50, 3996.76318, 7436.46436}}},
      {10, 7239.15, {{90, 3308.78516, 15838.209}, {67, 4573.81445, 11457.6709}, {50, 5272.71973, 9938.9375}}},
      {25, 9795.02, {{90, 4381.79785, 21895.6953}, {67, 6111.14111, 15699.5977}, {50, 7072.51465, 13565.5449}}},
      {50, 11907.76, {{90, 5233.57129, 27093.293}, {67, 7352.64551, 19284.8535}, {50, 8536.69824, 16610.0254}}},
      {100, 14195.19, {{90, 6119.56787, 32927.7031}, {67, 8666.33008, 23251.2852}, {50, 10097.2881, 19956.1816}}},
  };
  in.stations = {
      {"7561700", {3202.95, 6324.85, 9212.13, 13976.23, 18456.95, 23845.69}},
      {"7527500", {1365.97, 3067.26, 4710.64, 7478.60, 10107.18, 13275.48}},
      {"7556000", {1037.74, 1851.48, 2485.19, 3380.73, 4110.36, 4889.34}},
      {"7567400", {2438.15, 4366.26, 5797.76, 7725.38, 9222.95, 10758.21}},
      {"7476200", {1788.38, 2934.95, 3833.89, 5130.27, 6214.13, 7401.00}},
      {"8390700", {1273.50, 2276.93, 3058.23, 4161.69, 5060.23, 6018.94}},
      {"8459100", {3760.02, 6479.48, 8645.70, 11794.79, 14439.43, 17340.83}},
      {"7242500", {8884.85, 15607.01, 21370.28, 30343.80, 38386.62, 47706.75}},
  };
  return in;
}

inline plot::MapInput velna_map(const std::string& site_id = "VELNA RIVER TRIB AT OSKAR") {
  plot::MapInput in;
  in.site_id = site_id;
  in.site_lat = 43.0 + (10.0 / 60.0 + 41.0) / 60.0;  // 43 41 10
  in.site_lon_west = 102.0 + (45.0 / 60.0 + 18.0) / 60.0;  // 102 18 45
  in.pool = {
      {"7561700", 43.909, 102.315, 123.08, 1}, {"7527500", 43.944, 101.881, 138.84, 2},
      {"7556000", 43.859, 102.378, 101.51, 3}, {"7567400", 43.969, 102.225, 158.68, 4},
      {"7476200", 43.430, 102.334, 224.18, 5}, {"8390700", 43.296, 102.322, 102.36, 6},
      {"8459100", 43.292, 101.659, 964.70, 7}, {"7242500", 43.731, 103.776, 1854.09, 8},
  };
  // The pool's stations are in the database too, with stations around them
  // out to the corners of the state.
  for (const plot::PooledStation& s : in.pool) in.database.push_back({s.station, s.lat, s.lon_west});
  const double extra[][2] = {{44.825, 103.880}, {44.719, 104.918}, {42.51, 104.02}, {42.48, 99.95},
                             {45.02, 100.41},   {44.155, 101.280}, {42.908, 102.018}, {43.399, 103.154}};
  int k = 0;
  for (const auto& e : extra) in.database.push_back({"99" + std::to_string(10000 + k++), e[0], e[1]});
  return in;
}

}  // namespace plot_test
