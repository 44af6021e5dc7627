// A station's validation shares work among its estimates (the database
// without the station as a view, one ranking and one correlation matrix per
// criterion, the pools' skews from one recovery of every station's curve);
// the rows must be those of sharing nothing (a copy of the database and
// every estimate on its own), to the bit, on the full grid.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "kelvor/at_site.h"
#include "kelvor/engine.h"
#include "validation/cross_validation.h"

using namespace kelvor::detail;

namespace {

namespace kv = kelvor::detail::validation;

template <class T>
bool same_bits(const T& a, const T& b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

TEST(CvSharing, RowsEqualThoseOfSharingNothing) {
  const kelvor::LoadOutcome l = kelvor::load_database(std::string(KELVOR_SOURCE_DIR) + "/data", kelvor::Units::english);
  ASSERT_TRUE(l.database);
  const kelvor::Database& db = *l.database;
  const std::vector<kv::Configuration> configs = kv::Grid{}.configurations();
  const kelvor::StationSkews skews = kelvor::station_skews(db);
  for (int row : {1, 333, db.size()}) {
    int skipped_shared = 0, skipped_none = 0;
    const auto shared =
        kv::validate_station(db, row, configs, skipped_shared, kv::Sharing::shared, std::nullopt, &skews);
    const auto none = kv::validate_station(db, row, configs, skipped_none, kv::Sharing::none);
    EXPECT_EQ(skipped_shared, skipped_none);
    ASSERT_EQ(shared.size(), none.size()) << "row " << row;
    ASSERT_EQ(shared.size(), configs.size() * 6);
    for (std::size_t k = 0; k < shared.size(); ++k) {
      const kv::ResidualRow& a = shared[k];
      const kv::ResidualRow& b = none[k];
      SCOPED_TRACE("row " + std::to_string(row) + ", configuration " + std::to_string(a.config) + ", T " +
                   std::to_string(a.T));
      EXPECT_EQ(a.error, b.error);
      EXPECT_TRUE(same_bits(a.predicted_log, b.predicted_log));
      EXPECT_TRUE(same_bits(a.var_prediction, b.var_prediction));
      EXPECT_TRUE(same_bits(a.percent_error, b.percent_error));
      EXPECT_TRUE(same_bits(a.samp_var, b.samp_var) || (std::isnan(a.samp_var) && std::isnan(b.samp_var)));
      EXPECT_TRUE(same_bits(a.cov_prediction, b.cov_prediction) ||
                  (std::isnan(a.cov_prediction) && std::isnan(b.cov_prediction)));
      for (int q = 0; q < kv::N_LEVELS; ++q) {
        EXPECT_TRUE(same_bits(a.lower[q], b.lower[q]));
        EXPECT_TRUE(same_bits(a.upper[q], b.upper[q]));
      }
    }
  }
}

}  // namespace
