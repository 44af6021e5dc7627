// One database shared by estimates on 8 threads at once: every estimate must
// be bit for bit the one a lone sequential run gives. Each of the 664
// stations' own sites is estimated, criterion 2, 50 stations, all regressors.
#include "kelvor/engine.h"
#include "kelvor/gaged.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "support/result_bits.h"

namespace {

TEST(ThreadSafety, ConcurrentEstimatesEqualSequentialOnes) {
  const kelvor::LoadOutcome loaded =
      kelvor::load_database(std::string(KELVOR_SOURCE_DIR) + "/data", kelvor::Units::english);
  ASSERT_TRUE(loaded.database);
  const kelvor::Database& db = *loaded.database;
  ASSERT_EQ(db.size(), 664);

  std::vector<kelvor::Site> sites;
  for (int row = 1; row <= db.size(); ++row) {
    const kelvor::Site s = kelvor::site_of_station(db, row);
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
