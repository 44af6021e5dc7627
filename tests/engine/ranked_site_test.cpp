// Estimates that share one ranking and one correlation matrix per site and
// criterion (as the cross-validation does) must be bit for bit the estimates
// that form their own, for every pool size up to the ranking's largest.
#include "engine/ranked_site.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "kelvor/engine.h"
#include "kelvor/gaged.h"
#include "support/result_bits.h"

using namespace kelvor::detail;

namespace {


TEST(RankedSite, SharedRankingAndCorrelationsGiveTheSameEstimates) {
  for (kelvor::Units units : {kelvor::Units::english, kelvor::Units::metric}) {
    const kelvor::LoadOutcome loaded = kelvor::load_database(std::string(KELVOR_SOURCE_DIR) + "/data", units);
    ASSERT_TRUE(loaded.database);
    const kelvor::Database& all = *loaded.database;
    int compared = 0;
    for (int row = 7; row <= all.size(); row += 61) {
      // The station's own site on the database without it, as in the validation.
      const kelvor::Database db = all.without({all.station_number(row)});
      const kelvor::Site site = kelvor::site_of_station(all, row);
      for (int criterion = 1; criterion <= 3; ++criterion) {
        const engine::RankedSite ranked = engine::rank_site(db, site, criterion, 50);
        ASSERT_EQ(ranked.pool, 50);
        for (int stations : {20, 33, 50}) {
          for (bool area_only : {false, true}) {
            kelvor::Options o;
            o.criterion = criterion;
            o.stations = stations;
            o.area_only = area_only;
            const kelvor::Result own = kelvor::estimate(db, site, o);
            const kelvor::Result shared = engine::estimate_ranked(db, site, o, &ranked);
            ASSERT_EQ(bits_of(shared), bits_of(own))
                << "row " << row << ", criterion " << criterion << ", " << stations << " stations";
            ++compared;
          }
        }
      }
    }
    EXPECT_GT(compared, 150);
  }
}

// A ranking for another criterion is not used: the estimate ranks afresh.
TEST(RankedSite, ARankingOfAnotherCriterionIsIgnored) {
  const kelvor::LoadOutcome loaded =
      kelvor::load_database(std::string(KELVOR_SOURCE_DIR) + "/data", kelvor::Units::english);
  ASSERT_TRUE(loaded.database);
  const kelvor::Database& db = *loaded.database;
  kelvor::Site site;
  site.lat = 43.2f;
  site.lon_west = 101.1f;
  site.area = 125.5f;
  site.shape = 2.75f;
  site.slope = 12.5f;
  kelvor::Options o;
  o.criterion = 2;
  o.stations = 30;
  const engine::RankedSite other = engine::rank_site(db, site, 3, 50);
  EXPECT_EQ(bits_of(engine::estimate_ranked(db, site, o, &other)), bits_of(kelvor::estimate(db, site, o)));
}

}  // namespace
