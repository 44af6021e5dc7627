// kelvor batch against the interactive program: for each site, every value
// the SUMMARY output prints for the six estimates (estimate, percent error,
// variances and their roots, the three pairs of limits) must equal the batch
// value rounded as the SUMMARY rounds it. The batch writes 9 significant
// digits, which give back the engine's 32-bit value exactly.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "numerics/via_double.h"
#include "support/run_command.h"
#include "support/text_lines.h"
#include "text/csv.h"
#include "text/textfmt.h"

using namespace kelvor::detail;

using namespace testing_support;

namespace {

struct SiteCase {
  std::string id, lat, lon;  // as typed at the console (d m s, west positive)
  std::string area, shape, slope;
  char units;
  int stations;
  bool area_only;  // asked only when shape and slope are known
  int criterion;
};

// English and metric, every criterion, area only (asked and implied), a
// site outside the pool's range (the metric criterion-1 site) and one whose
// percent error brings the hint.
const std::vector<SiteCase> SITES = {
    {"TALLOW CREEK NEAR BRISKET", "43 12 30", "101 5 0", "125.5", "2.75", "12.5", 'E', 30, false, 2},
    {"ORSHA RIVER BELOW KETTLE", "42 52 14", "102 49 43", "2650.6", "14.08", "5.63", 'E', 20, true, 1},
    {"SEDGE CREEK AT ORLOV", "41 49 20", "102 43 40", "13.3", "2.65", "10.97", 'E', 25, false, 1},
    {"BRISK RIVER NEAR TARN", "42 5 0", "99 40 30", "1250", "5.5", "3.2", 'E', 20, true, 3},
    {"VELNA RIVER TRIB AT OSKAR", "43 41 10", "102 18 45", "842", "4.1", "6.8", 'E', 50, false, 2},
    {"HARROW RIVER AT QUILLAN", "42 38 15", "100 22 40", "325", "3.1", "2.4", 'M', 20, false, 1},
    {"BRISK RIVER AT HOLM FERRY", "41 54 7", "99 23 34", "11343.9", "19.44", "1.33", 'M', 20, false, 2},
    {"KALDA RIVER AT MIREN", "41 20 0", "98 10 0", "2900", "", "", 'M', 50, false, 3},
    {"OSSEL RIVER NEAR KIMBER GAP", "44 10 12", "103 36 45", "812", "", "", 'E', 40, false, 3},
    {"MARL CREEK", "43 40 0", "102 20 0", "95", "2.4", "4.1", 'M', 35, true, 3},
};

const char* const T_LABEL[6] = {"   2-", "   5-", "  10-", "  25-", "  50-", " 100-"};
const char* const LIMIT_ROW[3] = {"     90-percent   ", "     67-percent   ", "     50-percent   "};
const char* const LIMIT_END[3] = {"   Limits are two-", "   tailed, or ___%", "   bounding limits."};

std::string answers_of(const SiteCase& s) {
  std::string a = "3\nfull.txt\nsummary.txt\nstations.txt\n";
  a += std::string(1, s.units) + "\n" + s.id + "\n" + s.lat + "\n" + s.lon + "\n";
  a += s.area + " " + (s.shape.empty() ? "0" : s.shape) + " " + (s.slope.empty() ? "0" : s.slope) + "\n";
  a += std::to_string(s.stations) + "\n";
  if (!s.shape.empty()) a += s.area_only ? "Y\n" : "N\n";
  a += std::to_string(s.criterion) + "\n";
  return a;
}

float field(const CsvTable& t, const CsvRow& row, const char* name) {
  return field_float(t, row, require_column(t, name));
}

std::string free_line(std::initializer_list<Value> v) {
  std::string s = render_free(v);
  s.pop_back();
  return s;
}

}  // namespace

// The interactive program drops variables T by T: batch is asked for the same.
TEST(BatchVersusInteractive, EverySummaryFigureOfTenSites) {
  ScratchDir dir;
  std::string sites = "id,lat,lon,area,shape,slope,units,stations,criterion,area_only\n";
  for (const SiteCase& s : SITES)
    sites += csv_row({s.id, s.lat, s.lon + " W", s.area, s.shape, s.slope, s.units == 'M' ? "metric" : "english",
                      std::to_string(s.stations), std::to_string(s.criterion), s.area_only ? "yes" : "no"});
  spit_file(dir.path / "sites.csv", sites);
  CommandRun batch = run_in(dir.path, "'" KELVOR_CLI "' batch sites.csv --data '" KELVOR_SOURCE_DIR "/data' --variables stepwise -o out.csv");
  ASSERT_EQ(batch.status, 0) << batch.err;
  const CsvTable out = read_csv(slurp_file(dir.path / "out.csv"), "out.csv");
  ASSERT_EQ(out.rows.size(), SITES.size() * 6);

  int outside = 0, hints = 0;
  for (std::size_t k = 0; k < SITES.size(); ++k) {
    const SiteCase& s = SITES[k];
    ScratchDir run;
    run.copy_bundled_data();
    spit_file(run.path / "answers.txt", answers_of(s));
    CommandRun legacy = run_in(run.path, "'" KELVOR_BINARY "' < answers.txt");
    ASSERT_EQ(legacy.status, 0) << s.id;
    const std::vector<std::string> summary = lines_of(slurp_file(run.path / "summary.txt"));

    // The expected SUMMARY lines of each interval, in order.
    std::vector<std::string> expected;
    for (int t = 0; t < 6; ++t) {
      const CsvRow& row = out.rows[k * 6 + static_cast<std::size_t>(t)];
      ASSERT_EQ(row.fields[0], s.id);
      ASSERT_EQ(row.fields[require_column(out, "error")], "") << s.id;
      const float est = field(out, row, "estimate");
      const float pct = field(out, row, "se_percent");
      const float vp = field(out, row, "var_prediction");
      const float vs = field(out, row, "var_sampling");
      expected.push_back(std::string("  ") + T_LABEL[t] + "year" + format_f(est, 12, 2));
      expected.push_back("          Standard Error of Estimation: " + format_f(pct, 7, 2) + " percent");
      expected.push_back("      Std Error Variance of Estimation: " + format_f(vp, 9, 4) + " --->" +
                         format_f(sqrt_via_double(vp), 8, 4));
      expected.push_back(" Sampling Error Variance of Estimation: " + format_f(vs, 9, 4) + " --->" +
                         format_f(sqrt_via_double(vs), 8, 4));
      const char* names[3][2] = {{"upper90", "lower90"}, {"upper67", "lower67"}, {"upper50", "lower50"}};
      for (int l = 0; l < 3; ++l)
        expected.push_back(free_line({LIMIT_ROW[l], field(out, row, names[l][0]), field(out, row, names[l][1]),
                                      LIMIT_END[l]}));
      // English and metric rows share the estimate column: each says its units.
      EXPECT_EQ(row.fields[require_column(out, "units")], s.units == 'M' ? "metric" : "english") << s.id;
      const bool hint = row.fields[require_column(out, "hint")] == "1";
      EXPECT_EQ(row.fields[require_column(out, "warning")].find("percent error exceeds 55") != std::string::npos,
                hint)
          << s.id << ": the warning column says the hint exactly when the hint column is set";
      outside += row.fields[require_column(out, "outside_range")] == "1";
      hints += hint;
      EXPECT_EQ(row.fields[require_column(out, "n_stations")], std::to_string(s.stations));
    }
    std::size_t at = 0;
    for (const std::string& want : expected) {
      while (at < summary.size() && summary[at] != want) ++at;
      ASSERT_LT(at, summary.size()) << s.id << ": the SUMMARY has no line (in order)\n" << want;
      ++at;
    }
  }
  EXPECT_GT(outside, 0) << "no site of the table is outside the pool's range";
  EXPECT_GT(hints, 0) << "no site of the table brings the hint";
}
