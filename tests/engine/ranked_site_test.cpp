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

namespace {

// Every float the result holds, in a fixed order, as bits; a stop as its message.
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
  for (const kelvor::PoolStation& p : r.pool) {
    out.push_back(static_cast<uint32_t>(p.row));
    put(p.station);
    put(p.similarity);
    put(p.distance);
  }
  for (const kelvor::IntervalResult& iv : r.intervals) {
    for (float v : {iv.log_estimate, iv.estimate, iv.percent_error, iv.var_prediction, iv.var_sampling}) put(v);
    for (const kelvor::Limit& l : iv.limits) {
      put(l.upper);
      put(l.lower);
    }
    for (const kelvor::Fit& f : iv.steps) put_fit(f);
    out.push_back(static_cast<uint32_t>(iv.warnings.size()));
    if (!iv.final_fit) continue;
    const kelvor::FinalFit& ff = *iv.final_fit;
    put_fit(ff.fit);
    for (const kelvor::StationFit& s : ff.stations)
      for (float v : {s.predicted, s.std_residual, s.leverage, s.cooks_d, s.sampling_variance, s.samp_var}) put(v);
    for (float v : {ff.avg_sampling_variance, ff.equation_variance, ff.press_n, ff.avg_cross_correlation}) put(v);
  }
  return out;
}

TEST(RankedSite, SharedRankingAndCorrelationsGiveTheSameEstimates) {
  for (kelvor::Units units : {kelvor::Units::english, kelvor::Units::metric}) {
    const kelvor::LoadOutcome loaded = kelvor::load_database(std::string(KELVOR_SOURCE_DIR) + "/data", units);
    ASSERT_TRUE(loaded.database);
    const kelvor::Database& all = *loaded.database;
    int compared = 0;
    for (int row = 7; row <= all.size(); row += 61) {
      // The station's own site on the database without it, as in the validation.
      const kelvor::Database db = all.without({all.station_number(row)});
      kelvor::Site site;
      site.units = units;
      site.name = "station row " + std::to_string(row);
      site.lat = all.value(row, 2);
      site.lon_west = all.value(row, 3);
      site.area = static_cast<float>(std::pow(10.0, static_cast<double>(all.value(row, 5))));
      site.slope = static_cast<float>(std::pow(10.0, static_cast<double>(all.value(row, 8))));
      site.shape = static_cast<float>(std::pow(10.0, static_cast<double>(all.value(row, 9))));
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
