// Station selection: distances, similarity measures, ranking and the pool.
#pragma once

#include <cstdint>

#include "core/records.h"
#include "database/station_data.h"

namespace kelvor::detail {

// Index heap sort: on return arr[indx[0]-1] <= arr[indx[1]-1] <= ... (arrays of
// n elements, station rows counted from 1). Only less-than is used. n >= 2.
void indexx(int32_t n, const float* arr, int32_t* indx);

// The first `best` places of the ranking indexx gives, in linear time: when
// the `best` smallest values are distinct from each other and from every
// other value (and none is NaN) those places are the same whatever the sort,
// so only they are sorted, and the other rows follow in the order of the
// rows. Otherwise, and when `best` is not below n or above MAX_POOL, indexx
// ranks them all, so that equal values keep the heap sort's order.
void rank_best(int32_t n, const float* arr, int32_t* indx, int32_t best);

// Reads the site (lat, lon_west, area, slope, shape), the selection's units,
// criterion, proximity_bound, n_read and char_sd, and the station table;
// writes the selection's distance, dist_mean, dist_sd, similarity and
// rank_index. The pool is rank_index(1..pool size). With `placed` above 0
// only the first `placed` places of the ranking are certain (rank_best).
void select_stations(RunState& st, const StationData& db, int32_t placed = 0);

}  // namespace kelvor::detail
