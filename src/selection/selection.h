// Station selection: distances, similarity measures, ranking and the pool.
#pragma once

#include <cstdint>

#include "core/records.h"
#include "database/station_data.h"

namespace kelvor::detail {

// Index heap sort: on return arr[indx[0]-1] <= arr[indx[1]-1] <= ... (arrays of
// n elements, station rows counted from 1). Only less-than is used. n >= 2.
void indexx(int32_t n, const float* arr, int32_t* indx);

// Reads the site (lat, lon_west, area, slope, shape), the selection's units,
// criterion, proximity_bound, n_read and char_sd, and the station table;
// writes the selection's distance, dist_mean, dist_sd, similarity and
// rank_index. The pool is rank_index(1..pool size).
void select_stations(RunState& st, const StationData& db);

}  // namespace kelvor::detail
