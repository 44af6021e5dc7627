// A site given as typed values is the same request as the row of a sites
// file holding them as text: the same outcome, digit for digit, and the
// same refusals with the same codes, named by the value's column.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "application/results.h"
#include "application/site_runs.h"
#include "text/csv.h"

using namespace kelvor::detail;

namespace {

using kelvor::app::SiteValues;

// Puts one site through two paths, as SiteValues through request_of_values and as CSV text through
// read_csv and request_of_row, and compares what comes out. Each path fills a SiteRequest that
// run_site answers, and the answer is compared as dumped JSON, so one differing digit fails. A
// refusal becomes a text starting with "refused: " or, in the second test, is checked for its code
// and column. The runs share one database, loaded on first use and kept, since loading it for each
// site would repeat the work.
const kelvor::Database& bundled() {
  static const kelvor::Database db = *kelvor::load_database(KELVOR_SOURCE_DIR "/data", kelvor::Units::english).database;
  return db;
}

// The outcome of a sites file of one row.
std::string outcome_of_text(const std::string& csv) {
  const CsvTable t = read_csv(csv, "sites.csv");
  kelvor::app::SiteRequest req;
  const kelvor::app::RunDefaults run;
  if (auto e = kelvor::app::request_of_row(t, t.rows.at(0), kelvor::app::site_columns(t), run, req))
    return "refused: " + e->message;
  return kelvor::app::json_of(kelvor::app::run_site(req, bundled())).dump();
}

// Starts from default RunDefaults, as outcome_of_text does, so a value left unset here and a
// column absent there fall back on the same settings.
std::string outcome_of_values(const SiteValues& v) {
  kelvor::app::SiteRequest req;
  if (auto e = kelvor::app::request_of_values(v, kelvor::app::RunDefaults{}, req)) return "refused: " + e->message;
  return kelvor::app::json_of(kelvor::app::run_site(req, bundled())).dump();
}

TEST(SiteValues, AreTheRowThatHoldsThemAsText) {
  struct Case {
    SiteValues values;
    std::string csv;
  };
  auto values = [](const char* id, double lat, double lon, double area) {
    SiteValues v;
    v.id = id;
    v.lat = lat;
    v.lon = lon;
    v.area = area;
    return v;
  };
  std::vector<Case> cases;
  cases.push_back({values("TALLOW", 43.2083, -101.0833, 125.5), "id,lat,lon,area\nTALLOW,43.2083,-101.0833,125.5\n"});
  {
    SiteValues v = values("SHAPED", 44.1, -103.6, 812.0);
    v.shape = 2.75;
    v.slope = 12.5;
    v.criterion = 2;
    v.stations = 40;
    cases.push_back({v, "id,lat,lon,area,shape,slope,criterion,stations\nSHAPED,44.1,-103.6,812,2.75,12.5,2,40\n"});
  }
  {
    SiteValues v = values("AREA ONLY", 44.5, -101.75, 12.0);
    v.area_only = true;
    v.stations = 25;
    cases.push_back({v, "id,lat,lon,area,area_only,stations\nAREA ONLY,44.5,-101.75,12,yes,25\n"});
  }
  {
    // No id and no position are set: the row says the same with an empty id cell and no lat or lon
    // column, and the gage number has to supply the place.
    SiteValues v;
    v.gage = 6135400;
    v.area = 131.2;
    cases.push_back({v, "id,gage,area\n,6135400,131.2\n"});
  }
  {
    SiteValues v = values("ASH FORK", 44.6333, -104.7917, 105.0);
    v.near_gage = 6135400;
    cases.push_back({v, "id,lat,lon,area,near_gage\nASH FORK,44.6333,-104.7917,105,6135400\n"});
  }
  for (const Case& c : cases) {
    const std::string typed = outcome_of_values(c.values);
    // Two equal refusals would satisfy the comparison below, so a refusal is ruled out first;
    // rfind with position 0 looks at the start of the text only.
    EXPECT_EQ(typed.rfind("refused", 0), std::string::npos) << typed;
    EXPECT_EQ(typed, outcome_of_text(c.csv)) << c.csv;
  }
}

TEST(SiteValues, RefusalsNameTheValueAndCarryItsCode) {
  struct Case {
    const char* what;
    SiteValues values;
    kelvor::ErrorCode code;
    const char* message_starts;
  };
  auto at = [](double lat, double lon, double area) {
    SiteValues v;
    v.lat = lat;
    v.lon = lon;
    v.area = area;
    return v;
  };
  SiteValues no_lon = at(43.2, -101.1, 10.0);
  no_lon.lon.reset();
  SiteValues both = at(43.2, -101.1, 10.0);
  both.gage = 6135400;
  // Both hold the same number, so it is the pair that is refused, and the message names near_gage.
  both.near_gage = 6135400;
  SiteValues negative_gage;
  negative_gage.gage = -5;
  const std::vector<Case> cases = {
      {"latitude beyond 90", at(93.5, -101.1, 10.0), kelvor::ErrorCode::position, "column \"lat\": "},
      {"east longitude", at(43.2, 101.1, 10.0), kelvor::ErrorCode::position, "column \"lon\": "},
      {"no longitude", no_lon, kelvor::ErrorCode::position, "column \"lon\": "},
      {"area no number", at(43.2, -101.1, std::numeric_limits<double>::quiet_NaN()), kelvor::ErrorCode::options,
       "column \"area\": "},
      {"gage and near gage", both, kelvor::ErrorCode::options, "column \"near_gage\": "},
      {"negative gage", negative_gage, kelvor::ErrorCode::options, "column \"gage\": "},
  };
  for (const Case& c : cases) {
    kelvor::app::SiteRequest req;
    auto e = kelvor::app::request_of_values(c.values, kelvor::app::RunDefaults{}, req);
    // An ASSERT, because the lines below dereference e, which is empty when the request was
    // accepted.
    ASSERT_TRUE(e) << c.what;
    EXPECT_EQ(e->code, c.code) << c.what << ": " << e->message;
    EXPECT_EQ(e->message.rfind(c.message_starts, 0), 0u) << c.what << ": " << e->message;
  }
}

}  // namespace
