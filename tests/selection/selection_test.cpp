// Station selection: distances and their spread, the three measures, the index
// heap sort and the pool it leaves.
#include "selection/selection.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <numeric>
#include <random>
#include <vector>

#include "core/records.h"
#include "database/station_data.h"
#include "selection/distance.h"

using namespace kelvor::detail;

namespace {

constexpr float OUTSIDE = 9999999.0f;

// Heap sort of an index written apart from the program's: a build phase and
// an extraction phase around one sift-down, comparing with < only. Returns
// 1-based rows.
std::vector<int32_t> reference_heap_order(const std::vector<float>& a) {
  const int n = static_cast<int>(a.size());
  std::vector<int32_t> idx(static_cast<std::size_t>(n) + 1);  // idx[0] unused
  for (int k = 1; k <= n; ++k) idx[k] = k;
  auto value = [&](int32_t row) { return a[static_cast<std::size_t>(row) - 1]; };
  // Lets `held` sink from node `hole` in the heap idx[1..size].
  auto sift = [&](int32_t held, int hole, int size) {
    int child = 2 * hole;
    while (child <= size) {
      if (child < size && value(idx[child]) < value(idx[child + 1])) ++child;
      if (!(value(held) < value(idx[child]))) break;
      idx[hole] = idx[child];
      hole = child;
      child *= 2;
    }
    idx[hole] = held;
  };
  for (int start = n / 2; start >= 1; --start) sift(idx[start], start, n);
  for (int end = n; end >= 2; --end) {
    int32_t held = idx[end];
    idx[end] = idx[1];
    sift(held, 1, end - 1);
  }
  return std::vector<int32_t>(idx.begin() + 1, idx.end());
}

std::vector<int32_t> program_order(const std::vector<float>& a) {
  std::vector<int32_t> idx(a.size(), -1);
  indexx(static_cast<int32_t>(a.size()), a.data(), idx.data());
  return idx;
}

TEST(Indexx, SmallTiesWorkedByHand) {
  // Followed step by step through the sequence: ties come out reversed or
  // rotated, not in row order.
  EXPECT_EQ(program_order({1.0f, 1.0f}), (std::vector<int32_t>{2, 1}));
  EXPECT_EQ(program_order({5.0f, 5.0f, 5.0f}), (std::vector<int32_t>{2, 3, 1}));
  EXPECT_EQ(program_order({3.0f, 1.0f, 2.0f}), (std::vector<int32_t>{2, 3, 1}));
  EXPECT_EQ(program_order({1.0f, 2.0f}), (std::vector<int32_t>{1, 2}));
}

TEST(Indexx, MatchesTheHeapSequenceOnArraysWithManyTies) {
  std::mt19937 gen(20030611);
  int orders_unlike_stable_sort = 0;
  for (int n : {2, 3, 4, 5, 6, 7, 8, 9, 16, 17, 31, 64, 100, 664, 700}) {
    for (int levels : {1, 2, 3, 5, 50}) {
      std::uniform_int_distribution<int> pick(0, levels - 1);
      std::vector<float> a(static_cast<std::size_t>(n));
      for (float& v : a) v = pick(gen) == 0 ? OUTSIDE : static_cast<float>(pick(gen)) * 0.25f;
      std::vector<int32_t> got = program_order(a);
      ASSERT_EQ(got, reference_heap_order(a)) << "n " << n << " levels " << levels;
      for (std::size_t k = 1; k < got.size(); ++k)
        ASSERT_LE(a[got[k - 1] - 1], a[got[k] - 1]) << "n " << n;
      std::vector<int32_t> sorted = got;
      std::sort(sorted.begin(), sorted.end());
      std::vector<int32_t> rows(static_cast<std::size_t>(n));
      std::iota(rows.begin(), rows.end(), 1);
      ASSERT_EQ(sorted, rows) << "not a permutation, n " << n;

      std::vector<int32_t> stable = rows;
      std::stable_sort(stable.begin(), stable.end(),
                       [&](int32_t x, int32_t y) { return a[x - 1] < a[y - 1]; });
      if (stable != got) ++orders_unlike_stable_sort;
    }
  }
  // The arrays are tie-heavy enough that row order would be the wrong answer.
  EXPECT_GT(orders_unlike_stable_sort, 20);
}

// A run with stations placed by hand.
class SelectionTest : public ::testing::Test {
 protected:
  void SetUp() override { start_run(); }

  // A fresh run with the site at 30 N 97 W and no stations yet.
  void start_run() {
    st = std::make_unique<RunState>();
    db = std::make_unique<StationData>();
    st->selection.units = kelvor::Units::english;
    st->selection.proximity_bound = 1.5f;
    st->selection.criterion = 1;
    st->site.lat = 30.0f;
    st->site.lon_west = 97.0f;
    st->site.shape = 2.0f;
    st->selection.char_sd[0] = 0.5f;
    st->selection.char_sd[1] = 0.25f;
    st->selection.char_sd[2] = 0.2f;
    st->site.area = 100.0f;  // log10 = 2 exactly
    st->site.slope = 10.0f;  // log10 = 1 exactly
    st->pool.n_stations = 20;
  }

  void add(float lat, float lon, float cda, float slope = 1.0f, float shape = 0.3f) {
    int s = ++st->selection.n_read;
    table(s, 1) = static_cast<float>(8000000 + s);
    table(s, 2) = lat;
    table(s, 3) = lon;
    table(s, 5) = cda;
    table(s, 8) = slope;
    table(s, 9) = shape;
  }

  static float miles(float lat1, float lat2, float long1, float long2) {
    return corven_distance(lat1, lat2, long1, long2);
  }

  std::vector<float> similarity() const {
    return std::vector<float>(st->selection.similarity, st->selection.similarity + st->selection.n_read);
  }

  float& table(int r, int c) { return db->cell(r, c); }
  void select() { select_stations(*st, *db); }

  std::unique_ptr<RunState> st;
  std::unique_ptr<StationData> db;
};

TEST_F(SelectionTest, DistancesTheirMeanAndSpread) {
  add(31.0f, 97.0f, 2.0f);  // 68.88 miles north
  add(30.0f, 98.0f, 2.0f);  // 59.96 miles west
  add(30.0f, 97.0f, 2.0f);  // at the site
  select();
  EXPECT_NEAR(st->selection.distance[0], 68.88f, 0.005f);
  EXPECT_NEAR(st->selection.distance[1], 59.96f, 0.005f);
  EXPECT_EQ(st->selection.distance[2], 0.0f);
  double d[3] = {st->selection.distance[0], st->selection.distance[1], st->selection.distance[2]};
  double mean = (d[0] + d[1] + d[2]) / 3.0;
  double ss = 0.0;
  for (double x : d) ss += (x - mean) * (x - mean);
  EXPECT_NEAR(st->selection.dist_mean, mean, 1e-4);
  EXPECT_NEAR(st->selection.dist_sd, std::sqrt(ss / 2.0), 1e-4);  // divisor n - 1
  // The station at the site lies inside the window and ranks first.
  EXPECT_EQ(st->selection.rank_index[0], 3);
  EXPECT_EQ(st->selection.rank_index[1], 2);
  EXPECT_EQ(st->selection.rank_index[2], 1);
}

TEST_F(SelectionTest, ProximityWindowBoundsAreInclusive) {
  // log10 100 = 2 makes exact bounds; the others need rounding to single precision.
  for (float site_area : {100.0f, 37.0f, 1234.5f}) {
    start_run();
    st->site.area = site_area;
    const float log_area = static_cast<float>(std::log10(static_cast<double>(site_area)));
    const float low = log_area - 1.5f;
    const float high = log_area + 1.5f;
    struct Station {
      float cda;
      bool inside;
    } stations[] = {
        {low, true},
        {high, true},
        {std::nextafter(low, -100.0f), false},
        {std::nextafter(high, 100.0f), false},
        {log_area, true},
        {log_area - 3.0f, false},
    };
    float lat = 30.1f;
    for (const Station& sta : stations) add(lat += 0.1f, 97.0f, sta.cda);
    select();
    for (int s = 0; s < st->selection.n_read; ++s) {
      if (stations[s].inside)
        EXPECT_EQ(st->selection.similarity[s], st->selection.distance[s]) << site_area << " station " << s + 1;
      else
        EXPECT_EQ(st->selection.similarity[s], OUTSIDE) << site_area << " station " << s + 1;
    }
  }
}

TEST_F(SelectionTest, MetricDistancesAreEnglishTimesKilometresPerMile) {
  std::mt19937 gen(7);
  std::uniform_real_distribution<float> lat(26.0f, 34.0f), lon(94.0f, 104.0f), cda(0.0f, 4.0f);
  for (int s = 0; s < 40; ++s) add(lat(gen), lon(gen), cda(gen), cda(gen) * 0.5f, cda(gen) * 0.1f);
  for (int criterion : {1, 2, 3}) {
    st->selection.criterion = criterion;
    st->selection.units = kelvor::Units::english;
    select();
    std::vector<float> miles_(st->selection.distance, st->selection.distance + st->selection.n_read);
    float mean_e = st->selection.dist_mean, sd_e = st->selection.dist_sd;
    std::vector<float> measure_e = similarity();

    st->selection.units = kelvor::Units::metric;
    select();
    for (int s = 0; s < st->selection.n_read; ++s) EXPECT_EQ(st->selection.distance[s], miles_[s] * 1.609344f);
    EXPECT_NEAR(st->selection.dist_mean, mean_e * 1.609344, mean_e * 1e-6);
    EXPECT_NEAR(st->selection.dist_sd, sd_e * 1.609344, sd_e * 1e-6);
    for (int s = 0; s < st->selection.n_read; ++s) {
      if (criterion == 1) {
        EXPECT_EQ(st->selection.similarity[s] == OUTSIDE, measure_e[s] == OUTSIDE);
      } else {
        EXPECT_NEAR(st->selection.similarity[s], measure_e[s], measure_e[s] * 1e-5) << criterion;
      }
    }
  }
}

TEST_F(SelectionTest, MeasuresOfCriteriaTwoAndThree) {
  // dA = (2 - CDA) / 0.5, dSL = (1 - slope) / 0.25, dSH = (log10 2 - shape) / 0.2,
  // dD = distance / dist_sd.
  add(30.0f, 97.0f, 2.25f, 1.5f, 0.1f);   // at the site, area a little off
  add(32.0f, 97.0f, 2.0f, 1.0f, 0.30103f);  // same basin, far away
  add(30.5f, 97.5f, 1.5f, 0.5f, 0.5f);
  add(31.0f, 96.0f, 3.0f, 1.25f, 0.2f);
  const double log_shape = std::log10(2.0);
  for (int criterion : {2, 3}) {
    st->selection.criterion = criterion;
    select();
    for (int s = 1; s <= st->selection.n_read; ++s) {
      double da = (2.0 - table(s, 5)) / 0.5;
      double dsl = (1.0 - table(s, 8)) / 0.25;
      double dsh = (log_shape - table(s, 9)) / 0.2;
      double dd = st->selection.distance[s - 1] / static_cast<double>(st->selection.dist_sd);
      double expected = criterion == 2 ? std::sqrt(da * da + dsl * dsl + dsh * dsh + dd * dd)
                                       : std::sqrt(da * da + dd * dd);
      EXPECT_NEAR(st->selection.similarity[s - 1], expected, 1e-5 * expected + 1e-6)
          << "criterion " << criterion << " station " << s;
    }
  }
  // Criterion 3 weighs distance too: the station at the site with a slightly
  // different area beats the far one with the site's own area, which drainage
  // area alone would have put first.
  st->selection.criterion = 3;
  select();
  EXPECT_EQ(st->selection.rank_index[0], 1);
  EXPECT_LT(st->selection.similarity[0], st->selection.similarity[1]);
  EXPECT_GT(st->selection.similarity[1], 0.0f);
}

TEST_F(SelectionTest, FewStationsInsideTheWindowLeaveThePoolToOutsiders) {
  // 6 stations inside the window at growing distances, 34 outside it.
  for (int s = 1; s <= 40; ++s) {
    bool inside = s % 7 == 3;
    add(30.0f + 0.01f * static_cast<float>((s * 37) % 41), 97.0f + 0.02f * static_cast<float>(s % 5),
        inside ? 2.5f : (s % 2 ? 4.0f : -0.1f));
  }
  select();
  std::vector<float> measure = similarity();
  int inside = 0;
  for (float m : measure) inside += m != OUTSIDE;
  ASSERT_EQ(inside, 6);

  std::vector<int32_t> ranked(st->selection.rank_index, st->selection.rank_index + st->selection.n_read);
  EXPECT_EQ(ranked, reference_heap_order(measure));
  for (int c = 1; c <= inside; ++c) {
    EXPECT_EQ(st->selection.rank_index[c - 1] % 7, 3) << "pool position " << c;
    if (c > 1) {
      EXPECT_LE(measure[st->selection.rank_index[c - 2] - 1], measure[st->selection.rank_index[c - 1] - 1]);
    }
  }
  for (int c = inside + 1; c <= st->pool.n_stations; ++c)
    EXPECT_EQ(measure[st->selection.rank_index[c - 1] - 1], OUTSIDE) << "pool position " << c;
}

// The first `best` rows of rank_best, and whether the rest came in row order
// (the linear path) rather than from the full sort.
std::vector<int32_t> best_order(const std::vector<float>& a, int best, bool* linear = nullptr) {
  std::vector<int32_t> idx(a.size(), -1);
  rank_best(static_cast<int32_t>(a.size()), a.data(), idx.data(), best);
  std::vector<int32_t> sorted = idx;
  std::sort(sorted.begin(), sorted.end());
  std::vector<int32_t> rows(a.size());
  std::iota(rows.begin(), rows.end(), 1);
  EXPECT_EQ(sorted, rows) << "not a permutation";
  const auto first = idx.begin() + std::min<std::ptrdiff_t>(best, static_cast<std::ptrdiff_t>(idx.size()));
  if (linear) *linear = std::is_sorted(first, idx.end());
  return std::vector<int32_t>(idx.begin(), first);
}

std::vector<int32_t> first_of(std::vector<int32_t> v, int best) {
  v.resize(std::min(v.size(), static_cast<std::size_t>(best)));
  return v;
}

// Ties, NaNs, signed zeros and infinities among, at and beyond the first
// places: the places are the heap sort's whatever the values.
TEST(RankBest, TheFirstPlacesAreTheHeapSortsOnTieHeavyArrays) {
  std::mt19937 gen(20270103);
  const float specials[] = {0.0f, -0.0f, std::nanf(""), INFINITY, -INFINITY, OUTSIDE};
  int linear = 0, trials = 0;
  for (int n : {2, 3, 5, 21, 51, 64, 120, 700}) {
    for (int levels : {1, 2, 3, 50, 100000}) {
      for (int special : {-1, 0, 1, 2, 3, 4, 5}) {
        std::uniform_int_distribution<int> pick(0, levels - 1);
        std::vector<float> a(static_cast<std::size_t>(n));
        for (float& v : a) v = static_cast<float>(pick(gen)) * 0.25f;
        if (special >= 0) a[static_cast<std::size_t>(pick(gen)) % a.size()] = specials[special];
        for (int best : {1, 2, 20, 50, n - 1, n}) {
          if (best < 1) continue;
          SCOPED_TRACE("n " + std::to_string(n) + " levels " + std::to_string(levels) + " special " +
                       std::to_string(special) + " best " + std::to_string(best));
          bool fast = false;
          ASSERT_EQ(best_order(a, best, &fast), first_of(program_order(a), best));
          linear += fast;
          ++trials;
        }
      }
    }
  }
  // Distinct values take the linear path often enough to be tested by this.
  EXPECT_GT(linear, trials / 10);
}

TEST(RankBest, ConstructedTiesAtTheLastPlace) {
  // Rows 3 and 5 tie for the second place: the heap sort decides which comes first.
  const std::vector<float> a = {9.0f, 8.0f, 2.0f, 1.0f, 2.0f, 7.0f};
  EXPECT_EQ(best_order(a, 2), first_of(program_order(a), 2));
  EXPECT_EQ(best_order(a, 3), first_of(program_order(a), 3));
  // A tie beyond the last place leaves the places certain.
  const std::vector<float> b = {9.0f, 8.0f, 2.0f, 1.0f, 9.0f, 7.0f};
  bool fast = false;
  EXPECT_EQ(best_order(b, 3, &fast), (std::vector<int32_t>{4, 3, 6}));
  EXPECT_TRUE(fast);
}

// On the bundled database, for sites over the whole state, each criterion
// and pool size: the pool of the linear selection is the full sort's.
TEST(RankBest, BundledDatabaseSelectsTheFullSortsPools) {
  int32_t read = 0;
  const auto db = load_station_files(std::string(KELVOR_SOURCE_DIR) + "/data", kelvor::Units::english, read);
  float lat_lo = 90, lat_hi = 0, lon_lo = 180, lon_hi = 0;
  for (int r = 1; r <= db->n_read; ++r) {
    lat_lo = std::min(lat_lo, db->value(r, 2)), lat_hi = std::max(lat_hi, db->value(r, 2));
    lon_lo = std::min(lon_lo, db->value(r, 3)), lon_hi = std::max(lon_hi, db->value(r, 3));
  }
  std::mt19937 gen(664);
  std::uniform_real_distribution<float> u(0.0f, 1.0f);
  int linear = 0, trials = 0;
  for (int k = 0; k < 120; ++k) {
    auto st = std::make_unique<RunState>();
    // Half the sites stand on a station, where distances of zero tie.
    const int on = 1 + static_cast<int>(u(gen) * static_cast<float>(db->n_read - 1));
    st->site.lat = k % 2 ? db->value(on, 2) : lat_lo + u(gen) * (lat_hi - lat_lo);
    st->site.lon_west = k % 2 ? db->value(on, 3) : lon_lo + u(gen) * (lon_hi - lon_lo);
    st->site.area = std::pow(10.0f, 0.5f + 3.0f * u(gen));
    st->site.slope = std::pow(10.0f, 2.0f * u(gen));
    st->site.shape = 1.0f + 4.0f * u(gen);
    st->selection.units = kelvor::Units::english;
    st->selection.proximity_bound = 1.5f;
    st->selection.n_read = db->n_read;
    for (int c = 0; c < 3; ++c) st->selection.char_sd[c] = db->char_sd[c];
    for (int criterion : {1, 2, 3}) {
      st->selection.criterion = criterion;
      select_stations(*st, *db);
      const std::vector<int32_t> full(st->selection.rank_index, st->selection.rank_index + db->n_read);
      for (int best : {20, 35, 50}) {
        SCOPED_TRACE("site " + std::to_string(k) + " criterion " + std::to_string(criterion) + " best " +
                     std::to_string(best));
        select_stations(*st, *db, best);
        ASSERT_EQ(std::vector<int32_t>(st->selection.rank_index, st->selection.rank_index + best), first_of(full, best));
        linear += std::is_sorted(st->selection.rank_index + best, st->selection.rank_index + db->n_read);
        ++trials;
      }
    }
  }
  EXPECT_GT(linear, trials * 3 / 4);
}

}  // namespace
