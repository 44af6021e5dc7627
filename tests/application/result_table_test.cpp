// The typed columns front ends build data frames from hold exactly what the
// batch CSV prints: for ungaged sites, gages, sites near a gage and failed
// sites, every cell of csv_rows read back (32-bit reals bit for bit, the
// gage figures to the double the 9 digits give, empty cells as missing)
// equals the table's value in the same row and column.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "application/result_table.h"
#include "application/results.h"
#include "application/site_runs.h"
#include "text/csv.h"

using namespace kelvor::detail;

namespace {

using kelvor::app::ResultTable;
using kelvor::app::SiteOutcome;
using kelvor::app::SiteRequest;

const kelvor::Database& bundled() {
  static const kelvor::Database db = *kelvor::load_database(KELVOR_SOURCE_DIR "/data", kelvor::Units::english).database;
  return db;
}

SiteRequest site(const char* id, float lat, float lon_west, float area, float shape = 0.0f, float slope = 0.0f,
                 std::vector<float> levels = {}) {
  kelvor::app::RunDefaults run;
  run.levels = std::move(levels);
  SiteRequest r = run.base_request();
  r.id = id;
  r.lat = lat;
  r.lon_west = lon_west;
  r.area = area;
  r.lat_given = r.lon_given = r.area_given = true;
  if (shape > 0.0f) {
    r.shape = shape;
    r.slope = slope;
    r.shape_given = r.slope_given = true;
  }
  kelvor::app::RunDefaults{}.apply_defaults(r);
  return r;
}

std::uint32_t bits(float v) {
  std::uint32_t b;
  std::memcpy(&b, &v, sizeof b);
  return b;
}

// Every cell of the outcomes' CSV rows against the table built from them.
void expect_table_is_the_csv(const std::vector<SiteOutcome>& outcomes, const std::vector<float>& levels, bool gaged) {
  ResultTable table(levels, gaged);
  std::string csv = kelvor::app::csv_header(table.levels(), gaged);
  for (const SiteOutcome& o : outcomes) {
    table.append(o);
    csv += kelvor::app::csv_rows(o, table.levels(), gaged);
  }
  const CsvTable t = read_csv(csv, "rows");
  ASSERT_EQ(t.rows.size(), table.rows());
  ASSERT_EQ(t.header.size(), table.columns().size());
  for (std::size_t c = 0; c < t.header.size(); ++c) {
    const ResultTable::Column& col = table.columns()[c];
    ASSERT_EQ(col.name, t.header[c]);
    for (std::size_t i = 0; i < t.rows.size(); ++i) {
      const std::string cell(field_text(t.rows[i], c));
      SCOPED_TRACE(col.name + ", row " + std::to_string(i) + ": '" + cell + "'");
      switch (col.kind) {
        case ResultTable::Kind::text:
          EXPECT_EQ(col.dictionary.at(static_cast<std::size_t>(col.codes.at(i))), cell);
          break;
        case ResultTable::Kind::small:
          EXPECT_EQ(col.present.at(i) != 0, !cell.empty());
          if (!cell.empty()) {
            EXPECT_EQ(col.smalls.at(i), std::stoi(cell));
          }
          break;
        case ResultTable::Kind::station:
          EXPECT_EQ(col.present.at(i) != 0, !cell.empty());
          if (!cell.empty()) {
            EXPECT_EQ(col.stations.at(i), std::stoll(cell));
          }
          break;
        case ResultTable::Kind::flag:
          EXPECT_EQ(col.present.at(i) != 0, !cell.empty());
          if (!cell.empty()) {
            EXPECT_EQ(col.flags.at(i), cell == "1" ? 1 : 0);
          }
          break;
        case ResultTable::Kind::real32:
          if (cell.empty()) {
            EXPECT_TRUE(std::isnan(col.reals32.at(i)));
          } else {
            EXPECT_EQ(bits(col.reals32.at(i)), bits(std::strtof(cell.c_str(), nullptr)));
            // The layer writers' double is the one the cell's digits give.
            EXPECT_EQ(kelvor::app::real9_value(col.reals32.at(i)), std::strtod(cell.c_str(), nullptr));
          }
          break;
        case ResultTable::Kind::real64:
          if (cell.empty()) {
            EXPECT_TRUE(std::isnan(col.reals64.at(i)));
          } else {
            EXPECT_EQ(col.reals64.at(i), std::strtod(cell.c_str(), nullptr));
          }
          break;
      }
    }
  }
}

TEST(ResultTable, UngagedAndFailedSitesHoldWhatTheCsvPrints) {
  const kelvor::Database& db = bundled();
  // The engine's levels, and others with the gage columns left empty for
  // sites without one.
  for (const std::vector<float>& levels : {std::vector<float>{}, std::vector<float>{95.0f, 80.0f}}) {
    std::vector<SiteOutcome> outcomes;
    outcomes.push_back(
        kelvor::app::run_site(site("TALLOW CREEK", 43.2083f, 101.0833f, 125.5f, 2.75f, 12.5f, levels), db));
    outcomes.push_back(kelvor::app::run_site(site("AREA ONLY, \"QUOTED\"", 44.0f, 102.0f, 55.0f, 0, 0, levels), db));
    outcomes.push_back(kelvor::app::run_site(site("NO AREA", 43.5f, 101.1f, -3.0f, 0, 0, levels), db));
    ASSERT_TRUE(outcomes[0].result && outcomes[1].result);
    ASSERT_FALSE(outcomes[2].error.empty());
    expect_table_is_the_csv(outcomes, levels, false);
    expect_table_is_the_csv(outcomes, levels, true);
  }
}

TEST(ResultTable, SitesAtAndNearGagesHoldWhatTheCsvPrints) {
  const kelvor::Database& db = bundled();
  SiteRequest at = kelvor::app::RunDefaults{}.base_request();
  at.gage = 6135400;
  kelvor::app::RunDefaults{}.apply_defaults(at);
  SiteRequest near = site("ASH FORK ABOVE GAGE", 44.6333f, 104.7917f, 105.0f, 2.5f, 12.4f);
  near.near_gage = 6135400;
  SiteRequest unknown = at;
  unknown.gage = 1;
  std::vector<SiteOutcome> outcomes = {kelvor::app::run_site(at, db), kelvor::app::run_site(near, db),
                                       kelvor::app::run_site(unknown, db),
                                       kelvor::app::run_site(site("PLAIN", 43.2083f, 101.0833f, 125.5f), db)};
  ASSERT_TRUE(outcomes[0].gage && outcomes[1].transfer);
  ASSERT_FALSE(outcomes[2].error.empty());
  expect_table_is_the_csv(outcomes, {}, true);
}

// real9_value skips printf and strtod: it must land on their double for
// every 32-bit real, at the ends of the range and across its exponents.
TEST(Real9Value, IsTheDoubleTheNineDigitsGive) {
  std::vector<float> v = {0.0f, -0.0f, 1e-4f, 1e7f, 9999999.0f, 0.1f, 1.0f / 3.0f, 123456789.0f,
                          std::numeric_limits<float>::min(), std::numeric_limits<float>::denorm_min(),
                          std::numeric_limits<float>::max(), std::numeric_limits<float>::lowest()};
  std::uint32_t state = 31;
  for (int k = 0; k < 200000; ++k) {
    state = state * 1664525u + 1013904223u;  // every bit pattern equally likely
    float f;
    std::memcpy(&f, &state, sizeof f);
    if (std::isfinite(f)) v.push_back(f);
  }
  for (float f : v) {
    const double want = std::strtod(kelvor::app::real9(f).c_str(), nullptr);
    const double got = kelvor::app::real9_value(f);
    ASSERT_EQ(std::memcmp(&got, &want, sizeof got), 0) << kelvor::app::real9(f) << " gave " << got;
  }
  EXPECT_TRUE(std::isnan(kelvor::app::real9_value(std::numeric_limits<float>::quiet_NaN())));
  // Whatever its sign bit, a NaN reads the same on every machine.
  EXPECT_EQ(kelvor::app::real9(std::numeric_limits<float>::quiet_NaN()), "nan");
  EXPECT_EQ(kelvor::app::real9(-std::numeric_limits<float>::quiet_NaN()), "nan");
  EXPECT_EQ(kelvor::app::real9_value(-std::numeric_limits<float>::infinity()), -HUGE_VAL);
}

TEST(ResultTable, ClearKeepsTheLayout) {
  ResultTable table({}, false);
  table.append(kelvor::app::run_site(site("A", 43.2083f, 101.0833f, 125.5f), bundled()));
  EXPECT_EQ(table.rows(), 6u);
  table.clear();
  EXPECT_EQ(table.rows(), 0u);
  for (const ResultTable::Column& c : table.columns()) {
    EXPECT_TRUE(c.codes.empty() && c.reals32.empty() && c.smalls.empty() && c.present.empty()) << c.name;
    if (c.kind == ResultTable::Kind::text) {
      EXPECT_EQ(c.dictionary, std::vector<std::string>{""}) << c.name;
    }
  }
}

// A table refilled site after site holds what a fresh one would: nothing of
// the earlier site stays (its texts, its gage figures, its rows).
TEST(ResultTable, ClearRowsRefillsAsNew) {
  const kelvor::Database& db = bundled();
  SiteRequest at = kelvor::app::RunDefaults{}.base_request();
  at.gage = 6135400;
  kelvor::app::RunDefaults{}.apply_defaults(at);
  const SiteOutcome gage = kelvor::app::run_site(at, db);
  const SiteOutcome failed = kelvor::app::run_site(site("NO AREA", 43.5f, 101.1f, -3.0f), db);
  const SiteOutcome plain = kelvor::app::run_site(site("PLAIN", 43.2083f, 101.0833f, 125.5f), db);
  ResultTable reused({}, true);
  for (const SiteOutcome* o : {&gage, &failed, &plain}) {
    reused.clear_rows();
    reused.append(*o);
    ResultTable fresh({}, true);
    fresh.append(*o);
    ASSERT_EQ(reused.rows(), fresh.rows());
    for (std::size_t c = 0; c < fresh.columns().size(); ++c) {
      const ResultTable::Column &a = reused.columns()[c], &b = fresh.columns()[c];
      SCOPED_TRACE(a.name);
      EXPECT_EQ(a.codes, b.codes);
      EXPECT_EQ(a.dictionary, b.dictionary);
      EXPECT_EQ(a.smalls, b.smalls);
      EXPECT_EQ(a.stations, b.stations);
      EXPECT_EQ(a.flags, b.flags);
      EXPECT_EQ(a.present, b.present);
      ASSERT_EQ(a.reals32.size(), b.reals32.size());
      for (std::size_t i = 0; i < a.reals32.size(); ++i) EXPECT_EQ(bits(a.reals32[i]), bits(b.reals32[i]));
      ASSERT_EQ(a.reals64.size(), b.reals64.size());
      for (std::size_t i = 0; i < a.reals64.size(); ++i)
        EXPECT_TRUE(a.reals64[i] == b.reals64[i] || (std::isnan(a.reals64[i]) && std::isnan(b.reals64[i])));
    }
  }
}

}  // namespace
