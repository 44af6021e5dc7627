// Station selection: distances, similarity measures, ranking and the pool.
//
// Every station of the database gets its distance from the site and a measure
// of likeness for the chosen criterion (smaller is more similar); the stations
// are then ranked by that measure with an index heap sort, and the first
// n_stations of the ranking form the regression pool.
#include "selection/selection.h"

#include <algorithm>
#include <cmath>

#include "core/constants.h"
#include "numerics/via_double.h"
#include "selection/distance.h"

namespace kelvor::detail {

namespace {

constexpr float OUTSIDE_WINDOW = 9999999.0f;  // measure of a station outside the proximity window

// Distances from the site to stations 1..n_read (kilometres in a metric run),
// then their mean and standard deviation (divisor n_read - 1).
void compute_distances(RunState& st, const StationData& db) {
  const int32_t n = st.selection.n_read;
  float sum = 0.0f;
  for (int s = 1; s <= n; ++s) {
    float d = corven_distance(st.site.lat, db.value(s, COL_LAT), st.site.lon_west, db.value(s, COL_LONG));
    if (st.selection.units == Units::metric) d = d * MILES_TO_KM;
    st.selection.distance[s - 1] = d;
    sum = sum + d;
  }
  st.selection.dist_mean = sum / static_cast<float>(n);
  float ss = 0.0f;
  for (int s = 1; s <= n; ++s) {
    float dev = st.selection.distance[s - 1] - st.selection.dist_mean;
    ss = ss + dev * dev;
  }
  st.selection.dist_sd = sqrt_via_double(ss / static_cast<float>(n - 1));
}

// Similarity of every station to the site under st.selection.criterion:
//   1  distance when log drainage area lies within +-proximity_bound of the
//      site's (bounds inclusive), else OUTSIDE_WINDOW;
//   2  sqrt(dA^2 + dSL^2 + dSH^2 + dD^2);
//   3  sqrt(dA^2 + dD^2), drainage area and distance, as the dialogue offers it.
// The d-terms are differences standardised by char_sd and dist_sd.
void compute_similarity(RunState& st, const StationData& db) {
  const int32_t n = st.selection.n_read;
  const float log_area = log10_via_double(st.site.area);
  if (st.selection.criterion == 1) {
    const float low = log_area - st.selection.proximity_bound;
    const float high = log_area + st.selection.proximity_bound;
    for (int s = 1; s <= n; ++s) {
      float cda = db.value(s, COL_CDA);
      st.selection.similarity[s - 1] = (low <= cda && cda <= high) ? st.selection.distance[s - 1] : OUTSIDE_WINDOW;
    }
  } else if (st.selection.criterion == 2) {
    // The dialogue allows this criterion only when slope and shape are positive.
    const float log_slope = log10_via_double(st.site.slope);
    const float log_shape = log10_via_double(st.site.shape);
    for (int s = 1; s <= n; ++s) {
      float da = (log_area - db.value(s, COL_CDA)) / st.selection.char_sd[0];
      float dsl = (log_slope - db.value(s, COL_SLOPE)) / st.selection.char_sd[1];
      float dsh = (log_shape - db.value(s, COL_SHAPE)) / st.selection.char_sd[2];
      float dd = st.selection.distance[s - 1] / st.selection.dist_sd;
      float sq = da * da + dsl * dsl + dsh * dsh + dd * dd;
      st.selection.similarity[s - 1] = sqrt_via_double(sq);
    }
  } else {  // criterion 3; the dialogue passes nothing but 1, 2 or 3
    for (int s = 1; s <= n; ++s) {
      float da = (log_area - db.value(s, COL_CDA)) / st.selection.char_sd[0];
      float dd = st.selection.distance[s - 1] / st.selection.dist_sd;
      float sq = da * da + dd * dd;
      st.selection.similarity[s - 1] = sqrt_via_double(sq);
    }
  }
}

}  // namespace

void indexx(int32_t n, const float* arr, int32_t* indx) {
  // 1-based views of the two arrays, so the sequence reads as the classic sort.
  auto a = [arr](int32_t k) { return arr[k - 1]; };
  auto ix = [indx](int32_t k) -> int32_t& { return indx[k - 1]; };

  for (int32_t j = 1; j <= n; ++j) ix(j) = j;
  // With fewer than two elements the sift below would step outside the arrays.
  if (n < 2) return;

  int32_t l = n / 2 + 1;
  int32_t ir = n;
  for (;;) {
    int32_t t;
    float q;
    if (l > 1) {
      l = l - 1;
      t = ix(l);
      q = a(t);
    } else {
      t = ix(ir);
      q = a(t);
      ix(ir) = ix(1);
      ir = ir - 1;
      if (ir == 1) {
        ix(1) = t;
        return;
      }
    }
    int32_t i = l;
    int32_t j = l + l;
    while (j <= ir) {
      if (j < ir && a(ix(j)) < a(ix(j + 1))) j = j + 1;
      if (q < a(ix(j))) {
        ix(i) = ix(j);
        i = j;
        j = j + j;
      } else {
        j = ir + 1;
      }
    }
    ix(i) = t;
  }
}

void rank_best(int32_t n, const float* arr, int32_t* indx, int32_t best) {
  if (best < 1 || best >= n || best > MAX_POOL) {
    indexx(n, arr, indx);
    return;
  }
  // The `best` smallest (value, row) pairs, in a heap whose top is the largest.
  struct Entry {
    float value;
    int32_t row;
  };
  const auto before = [](const Entry& a, const Entry& b) {
    return a.value < b.value || (a.value == b.value && a.row < b.row);
  };
  Entry heap[MAX_POOL];
  bool nan = false;
  for (int32_t k = 0; k < best; ++k) {
    heap[k] = {arr[k], k + 1};
    nan = nan || std::isnan(arr[k]);
  }
  std::make_heap(heap, heap + best, before);
  for (int32_t k = best; k < n; ++k) {
    const float v = arr[k];
    if (v < heap[0].value) {
      std::pop_heap(heap, heap + best, before);
      heap[best - 1] = {v, k + 1};
      std::push_heap(heap, heap + best, before);
    } else {
      nan = nan || std::isnan(v);
    }
  }
  // Another row with the largest value kept would tie with it at the last place.
  const float last = heap[0].value;
  int32_t at_most_last = 0;
  for (int32_t k = 0; k < n; ++k) at_most_last += arr[k] <= last ? 1 : 0;
  std::sort_heap(heap, heap + best, before);
  bool ties = nan || at_most_last != best;
  for (int32_t k = 1; k < best && !ties; ++k) ties = heap[k - 1].value == heap[k].value;
  if (ties) {
    indexx(n, arr, indx);
    return;
  }
  for (int32_t k = 0; k < best; ++k) indx[k] = heap[k].row;
  // The other rows, in row order, behind them.
  int32_t kept[MAX_POOL];
  for (int32_t k = 0; k < best; ++k) kept[k] = heap[k].row;
  std::sort(kept, kept + best);
  int32_t next = best, skip = 0;
  for (int32_t row = 1; row <= n; ++row) {
    if (skip < best && kept[skip] == row) {
      ++skip;
      continue;
    }
    indx[next++] = row;
  }
}

void select_stations(RunState& st, const StationData& db, int32_t placed) {
  compute_distances(st, db);
  compute_similarity(st, db);
  if (placed > 0)
    rank_best(st.selection.n_read, st.selection.similarity, st.selection.rank_index, placed);
  else
    indexx(st.selection.n_read, st.selection.similarity, st.selection.rank_index);
}

}  // namespace kelvor::detail
