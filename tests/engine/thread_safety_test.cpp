// One database shared by estimates on 8 threads at once: every estimate must
// be bit for bit the one a lone sequential run gives. Each of the 664
// stations' own sites is estimated, criterion 2, 50 stations, all regressors.
#include "kelvor/engine.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

// Every float of a result the estimate computes, in a fixed order; the
// error's stage stands in for a stop.
std::vector<uint32_t> bits_of(const kelvor::Result& r) {
  std::vector<uint32_t> out;
  auto put = [&out](float v) {
    uint32_t b;
    std::memcpy(&b, &v, sizeof b);
    out.push_back(b);
  };
  auto put_fit = [&put](const kelvor::Fit& f) {
    put(f.gamma2);
    for (const kelvor::Coefficient& c : f.coefficients) {
      put(c.beta);
      put(c.std_error);
      put(c.t_ratio);
      put(c.p_value);
    }
  };
  out.push_back(r.error ? 1u : 0u);
  for (const kelvor::PoolStation& p : r.pool) put(p.station);
  for (const kelvor::IntervalResult& iv : r.intervals) {
    put(iv.estimate);
    put(iv.var_prediction);
    put(iv.var_sampling);
    for (const kelvor::Limit& l : iv.limits) {
      put(l.upper);
      put(l.lower);
    }
    for (const kelvor::Fit& f : iv.steps) put_fit(f);
    if (iv.final_fit) put_fit(iv.final_fit->fit);
  }
  return out;
}

float from_log(float v) { return static_cast<float>(std::pow(10.0, static_cast<double>(v))); }

TEST(ThreadSafety, ConcurrentEstimatesEqualSequentialOnes) {
  const kelvor::LoadOutcome loaded =
      kelvor::load_database(std::string(KELVOR_SOURCE_DIR) + "/data", kelvor::Units::english);
  ASSERT_TRUE(loaded.database);
  const kelvor::Database& db = *loaded.database;
  ASSERT_EQ(db.size(), 664);

  std::vector<kelvor::Site> sites;
  for (int row = 1; row <= db.size(); ++row) {
    kelvor::Site s;
    s.name = "STATION " + std::to_string(static_cast<long>(db.value(row, kelvor::STATION)));
    s.lat = db.value(row, kelvor::LAT);
    s.lon_west = db.value(row, kelvor::LON_WEST);
    s.area = from_log(db.value(row, kelvor::LOG_AREA));
    s.shape = from_log(db.value(row, kelvor::LOG_SHAPE));
    s.slope = from_log(db.value(row, kelvor::LOG_SLOPE));
    ASSERT_TRUE(s.shape_and_slope_known()) << "row " << row;  // criterion 2 needs both
    sites.push_back(s);
  }
  kelvor::Options options;
  options.stations = 50;
  options.criterion = 2;

  std::vector<std::vector<uint32_t>> sequential;
  int completed = 0;
  for (const kelvor::Site& s : sites) {
    const kelvor::Result r = kelvor::estimate(db, s, options);
    completed += r.ok();
    sequential.push_back(bits_of(r));
  }
  EXPECT_GT(completed, 600);  // the comparison is of real estimates, not of stops

  std::vector<std::vector<uint32_t>> concurrent(sites.size());
  std::atomic<std::size_t> next{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&] {
      for (std::size_t k = next++; k < sites.size(); k = next++)
        concurrent[k] = bits_of(kelvor::estimate(db, sites[k], options));
    });
  for (std::thread& t : threads) t.join();

  for (std::size_t k = 0; k < sites.size(); ++k)
    EXPECT_TRUE(concurrent[k] == sequential[k]) << "site of row " << k + 1;
}

}  // namespace
