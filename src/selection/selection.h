// Station selection: distances, similarity measures, ranking and the pool.
#pragma once

#include <cstdint>

// Index heap sort: on return arr[indx[0]-1] <= arr[indx[1]-1] <= ... (arrays of
// n elements, station rows counted from 1). Only less-than is used. n >= 2.
void indexx(int32_t n, const float* arr, int32_t* indx);

// Fills RUN.distance, dist_mean, dist_sd, similarity and rank_index for the
// site in RUN/XX2 and the criterion chosen; the pool is rank_index(1..n_stations).
void select_stations();
