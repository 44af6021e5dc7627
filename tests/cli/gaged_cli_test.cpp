// kelvor estimate --gage / --near-gage and the batch columns gage and
// near_gage: the figures the library computes reach every format under their
// names, batch and estimate agree, the help's examples run on the bundled
// data, and the refusals say what and exit 2.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cmath>
#include <regex>
#include <string>
#include <vector>

#include "kelvor/gaged.h"
#include "support/run_command.h"
#include "support/text_lines.h"
#include "text/csv.h"

using namespace kelvor::detail;

using namespace testing_support;

namespace {

// Runs the built command line in a scratch folder and holds its output against a second source:
// the library called directly, a single estimate against a batch row, or cv against estimate. The
// fixture loads one database for the whole suite, while every test gets its own folder for the
// files it writes and reads. CSV output is read back through csv_of, cell and number, which find
// figures by column name and not by position. The comparisons hold only while both sides are given
// the same options, so the shared option strings and run_options have to change together.
const std::string CLI = "'" KELVOR_CLI "'";
const std::string DATA = " --data '" KELVOR_SOURCE_DIR "/data'";
// The command line's form of the options that run_options sets for the library; a change to one
// needs the same change to the other.
const std::string RUN = " --stations 20 --criterion 3 --area-only";
constexpr long long GAGE = 6135400;
// The batch tests spell out this same site in their sites.csv, id included where whole documents
// are compared.
const std::string NEAR_SITE = " --id UP --lat 44:38:00 --lon -104:47:30 --area 105";

kelvor::GageOptions run_options(kelvor::Weighting w) {
  kelvor::GageOptions o;
  o.regional.stations = 20;
  o.regional.criterion = 3;
  o.regional.area_only = true;
  o.weighting = w;
  return o;
}

// Loading is done once per suite, and the tests only read the shared database. The scratch folder
// is an ordinary member, so each test starts with an empty one.
class GagedCli : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    kelvor::LoadOutcome l = kelvor::load_database(KELVOR_SOURCE_DIR "/data", kelvor::Units::english);
    ASSERT_TRUE(l.database);
    // The copy belongs to the fixture and outlives the load outcome, which ends with this
    // function.
    db_ = new kelvor::Database(*l.database);
  }
  static void TearDownTestSuite() { delete db_; }
  static kelvor::Database* db_;
  ScratchDir dir;
};
kelvor::Database* GagedCli::db_ = nullptr;

CsvTable csv_of(const std::string& text) { return read_csv(text, "output", CsvOptions{false}); }

// Looks the column up by its name, so a column added or moved does not disturb the tests.
std::string cell(const CsvTable& t, const CsvRow& r, const std::string& column) {
  return std::string(field_text(r, require_column(t, column)));
}

// std::stod throws on an empty cell, so a figure that was not written fails the test and is not
// read as zero.
double number(const CsvTable& t, const CsvRow& r, const std::string& column) {
  return std::stod(cell(t, r, column));
}

}  // namespace

TEST_F(GagedCli, CsvCarriesTheLibrarysFiguresUnderTheirNames) {
  // Both weightings run, so a --weighting that had no effect on the command line would differ from
  // the library's figures in one of the two rounds.
  for (kelvor::Weighting w : {kelvor::Weighting::independent, kelvor::Weighting::covariance}) {
    const std::string name = w == kelvor::Weighting::covariance ? "covariance" : "independent";
    CommandRun r = run_in(dir.path, CLI + " estimate" + DATA + RUN + " --gage " + std::to_string(GAGE) +
                                        " --weighting " + name + " --format csv");
    ASSERT_EQ(r.status, 0) << r.err;
    const CsvTable t = csv_of(r.out);
    ASSERT_EQ(t.rows.size(), 6u);
    const kelvor::GageResult g = kelvor::estimate_at_gage(*db_, GAGE, run_options(w));
    ASSERT_TRUE(g.ok());
    for (std::size_t k = 0; k < 6; ++k) {
      // Row k of the CSV and interval k of the library must be the same T; the check of the T
      // column below proves the pairing before the figures are compared.
      const CsvRow& row = t.rows[k];
      const kelvor::GageInterval& i = g.intervals[k];
      SCOPED_TRACE(name + " T " + std::to_string(i.T));
      EXPECT_EQ(cell(t, row, "gage"), std::to_string(GAGE));
      EXPECT_EQ(cell(t, row, "T"), std::to_string(i.T));
      // Nine significant digits of each figure.
      const std::pair<const char*, double> figures[] = {
          {"at_site", i.at_site},        {"at_site_var", i.at_site_var},
          {"regional", i.regional},      {"regional_var", i.regional_var},
          {"cov_regional_at_site", i.cov_regional_at_site},
          {"weight_at_site", i.weight_at_site}, {"weighted", i.weighted},
          {"weighted_var", i.weighted_var},     {"weighted_independent", i.weighted_independent},
          {"erl_years", i.erl_years},    {"weighted_lower90", i.limits[0].lower},
          {"weighted_upper50", i.limits[2].upper}, {"estimate", i.regional}};
      // Rounding to nine digits moves a figure by at most 5 parts in 10^9 of its size: 1.00000000
      // has a last digit of 1e-8, and half of that is 5e-9. The bound of 6e-9 leaves a little
      // room, and a figure of zero must come back exactly. Column estimate is held to the regional
      // figure, not the weighted one.
      for (const auto& [column, value] : figures)
        EXPECT_NEAR(number(t, row, column), value, 6e-9 * std::fabs(value)) << column;
      EXPECT_EQ(cell(t, row, "near_gage"), "");
    }
  }
}

TEST_F(GagedCli, BatchRowsAgreeWithSingleEstimates) {
  // The first two rows leave the coordinates blank, because the gage alone is enough to place
  // them; the second adds an area of its own, 140. The last row has the third's site without the
  // gage.
  spit_file(dir.path / "sites.csv",
            "id,gage,near_gage,lat,lon,area\n"
            "at," + std::to_string(GAGE) + ",,,,\n"
            "published," + std::to_string(GAGE) + ",,,,140\n"
            "up,," + std::to_string(GAGE) + ",44:38:00,-104:47:30,105\n"
            "plain,,,44:38:00,-104:47:30,105\n");
  // With two threads the rows may finish in any order, yet the checks below find them by position,
  // so the output has to keep the order of the file.
  CommandRun b = run_in(dir.path, CLI + " batch sites.csv" + DATA + RUN + " --threads 2");
  ASSERT_EQ(b.status, 0) << b.err;
  const CsvTable bt = csv_of(b.out);
  // Four sites with six intervals each. Interval k of site s is row 6 * s + k, so rows 0, 6, 12
  // and 18 open the four sites.
  ASSERT_EQ(bt.rows.size(), 24u);
  const std::string singles[] = {" --id at --gage " + std::to_string(GAGE),
                                 " --id published --gage " + std::to_string(GAGE) + " --area 140",
                                 " --near-gage " + std::to_string(GAGE) + NEAR_SITE,
                                 " --id plain --lat 44:38:00 --lon -104:47:30 --area 105"};
  // The singles stand in the order of the file's rows, as s indexes both. The last site has no
  // gage, so only its estimate is compared.
  for (std::size_t s = 0; s < 4; ++s) {
    CommandRun e = run_in(dir.path, CLI + " estimate" + DATA + RUN + singles[s] + " --format csv");
    ASSERT_EQ(e.status, 0) << e.err;
    const CsvTable et = csv_of(e.out);
    ASSERT_EQ(et.rows.size(), 6u);
    for (std::size_t k = 0; k < 6; ++k)
      for (const char* column : {"estimate", "weighted", "weighted_lower90", "transferred", "gage_ratio"})
        if (s < 3 || std::string(column) == "estimate") {
          // Compares the printed text and not the numbers, so a difference in the last digit or in
          // formatting fails too.
          EXPECT_EQ(cell(bt, bt.rows[6 * s + k], column), cell(et, et.rows[k], column)) << singles[s] << column;
        }
  }
  // The published area moves the regional part only; the near-gage row is
  // the transfer, the plain row has none of the gage columns.
  EXPECT_EQ(cell(bt, bt.rows[0], "at_site"), cell(bt, bt.rows[6], "at_site"));
  EXPECT_NE(cell(bt, bt.rows[0], "regional"), cell(bt, bt.rows[6], "regional"));
  EXPECT_EQ(cell(bt, bt.rows[12], "near_gage"), std::to_string(GAGE));
  // Column 5 of the table holds the base-10 logarithm of the area, hence the power. The site's
  // area is divided by the gage's, not the other way round.
  EXPECT_NEAR(number(bt, bt.rows[12], "area_ratio"), 105.0 / std::pow(10.0, db_->value(db_->row_of(GAGE), 5)), 1e-6);
  // The two cells are joined so that one comparison shows both to be empty.
  EXPECT_EQ(cell(bt, bt.rows[18], "gage") + cell(bt, bt.rows[18], "transferred"), "");
}

TEST_F(GagedCli, JsonTextAndPicturesShowTheGagesFigures) {
  CommandRun j = run_in(dir.path, CLI + " estimate" + DATA + RUN + " --gage " + std::to_string(GAGE) +
                                      " --format json --svg-curve c.svg --html r.html");
  ASSERT_EQ(j.status, 0) << j.err;
  const nlohmann::json v = nlohmann::json::parse(j.out);
  EXPECT_EQ(v["gage"]["station"], GAGE);
  EXPECT_EQ(v["gage"]["weighting"], "independent");
  ASSERT_EQ(v["intervals"].size(), 6u);
  // The document is const, and there operator[] on a missing key is undefined and does not add a
  // null. That is why contains is asked first and the && must keep its order.
  for (const auto& t : v["intervals"])
    for (const char* key : {"at_site", "at_site_var", "regional", "regional_var", "cov_regional_at_site",
                            "weight_at_site", "weighted", "weighted_var", "weighted_independent", "erl_years"})
      EXPECT_TRUE(t.contains(key) && t[key].is_number()) << key;
  EXPECT_EQ(v["intervals"][5]["weighted_limits"].size(), 3u);

  const std::string svg = slurp_file(dir.path / "c.svg");
  for (const char* series : {"data-series=\"at-site\"", "data-series=\"weighted\""})
    EXPECT_NE(svg.find(series), std::string::npos) << series;
  const std::regex whisker("class=\"whisker\"");
  // Counts every match, so a whisker lost or drawn twice fails, which a plain find would not show.
  EXPECT_EQ(std::distance(std::sregex_iterator(svg.begin(), svg.end(), whisker), std::sregex_iterator()), 12);
  const std::string html = slurp_file(dir.path / "r.html");
  EXPECT_NE(html.find("<table id=\"gage\""), std::string::npos);
  EXPECT_NE(html.find("Regional estimates without gage 6135400"), std::string::npos);

  CommandRun t = run_in(dir.path, CLI + " estimate" + DATA + RUN + " --near-gage " + std::to_string(GAGE) + NEAR_SITE);
  ASSERT_EQ(t.status, 0) << t.err;
  EXPECT_NE(t.out.find("Near gage 6135400: drainage-area ratio 0.805"), std::string::npos) << t.out;
  EXPECT_NE(t.out.find("limits below are those of the site's regional estimate"), std::string::npos);
}

TEST_F(GagedCli, HelpExamplesRunOnTheBundledData) {
  CommandRun h = run_in(dir.path, CLI + " estimate --help");
  ASSERT_EQ(h.status, 0);
  // Each example, its continuation lines joined.
  std::vector<std::string> examples;
  for (const std::string& line : lines_of(h.out)) {
    // The continuation is tested before the start of an example, since the line after a backslash
    // belongs to the example above whatever it begins with. The backslash is dropped and the next
    // line joined on; if that one ends in a backslash as well, the following line is joined in
    // turn.
    if (!examples.empty() && examples.back().back() == '\\') {
      examples.back().pop_back();
      examples.back() += line;
    } else if (line.rfind("  kelvor estimate --gage", 0) == 0 || line.rfind("  kelvor estimate --near-gage", 0) == 0) {
      examples.push_back(line);
    }
  }
  ASSERT_EQ(examples.size(), 3u) << h.out;
  CommandRun b = run_in(dir.path, CLI + " batch --help");
  ASSERT_NE(b.out.find("  kelvor batch examples/gages.csv"), std::string::npos) << b.out;
  // The path is absolute because the command runs in the scratch folder, where a relative
  // examples/gages.csv would not be found.
  CommandRun g = run_in(dir.path, CLI + " batch '" KELVOR_SOURCE_DIR "/examples/gages.csv'" + DATA);
  EXPECT_EQ(g.status, 0) << g.err;
  const CsvTable t = csv_of(g.out);
  // Three sites of six intervals, so row 12 is the first of the third site.
  ASSERT_EQ(t.rows.size(), 18u);
  EXPECT_EQ(cell(t, t.rows[0], "gage"), "6135400");
  EXPECT_EQ(cell(t, t.rows[12], "near_gage"), "6135400");
  // Taken by value, because the replacement below changes the text. It swaps the 15 characters of
  // "kelvor estimate" for the built program and puts the data folder right behind the subcommand,
  // leaving the example's own options as the help prints them.
  for (std::string e : examples) {
    e.replace(e.find("kelvor estimate"), 15, CLI + " estimate" + DATA);
    CommandRun r = run_in(dir.path, e);
    EXPECT_EQ(r.status, 0) << e << "\n" << r.err;
    EXPECT_NE(r.out.find("6135400"), std::string::npos) << e;
  }
}

TEST_F(GagedCli, RefusalsSayWhatAndExit2) {
  ScratchDir no_record;
  no_record.copy_bundled_data();
  std::string rec = slurp_file(no_record.path / "rec664.txt");
  // Four characters replace four, so the columns after them stay where they were.
  rec.replace(0, 4, "   0");  // the first station's own years
  spit_file(no_record.path / "rec664.txt", rec);
  const std::string first = " --data '" + no_record.path.string() + "' --gage 6105900";
  // Each case names its own data folder, since the one about the record length needs the altered
  // copy.
  struct Case {
    std::string args;
    const char* message;
  } cases[] = {
      {DATA + " --gage 12345", "gage 12345 is not a station of the database"},
      {DATA + " --near-gage 12345" + NEAR_SITE, "station 12345 is not in the database"},
      {first, "record length of 0 years"},
      {DATA + " --gage 61354x0", "is not a station number"},
      {DATA + " --gage " + std::to_string(GAGE) + " --near-gage 6105900", "--gage excludes --near-gage"},
      {DATA + " --near-gage " + std::to_string(GAGE) + " --lat 44:38:00 --area 105", "--lon is required"},
      {DATA + " --lat 44:38:00 --lon -104:47:30", "--area is required"},
      {DATA + " --gage " + std::to_string(GAGE) + " --shape 0", "basin-shape factor must be above zero"},
  };
  for (const Case& c : cases) {
    CommandRun r = run_in(dir.path, CLI + " estimate" + c.args);
    EXPECT_EQ(r.status, 2) << c.args << "\n" << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.args << "\n" << r.err;
    // A refused run leaves standard output empty, so a script that reads it gets no partial table.
    EXPECT_EQ(r.out, "") << c.args;
  }
  // In a batch the row says it and the others go on.
  spit_file(dir.path / "sites.csv",
            "id,gage,near_gage\nboth," + std::to_string(GAGE) + ",6105900\nnone,12345,\nok," + std::to_string(GAGE) +
                ",\n");
  CommandRun b = run_in(dir.path, CLI + " batch sites.csv" + DATA + RUN);
  // Refused rows give exit 1 here, while a refused single estimate gives 2.
  EXPECT_EQ(b.status, 1);
  const CsvTable t = csv_of(b.out);
  // A failed row takes one line and a good one six: 1 + 1 + 6 = 8. The good site therefore starts
  // at row 2.
  ASSERT_EQ(t.rows.size(), 8u);
  EXPECT_NE(cell(t, t.rows[0], "error").find("a gage or a near gage, not both"), std::string::npos);
  EXPECT_NE(cell(t, t.rows[1], "error").find("gage 12345 is not a station"), std::string::npos);
  EXPECT_EQ(cell(t, t.rows[2], "error"), "");
}

namespace {

// Stations of the bundled data close together and alike in size, so that the
// transfer applies between them.
const char* const NEAR_PAIRS =
    "upstream,downstream\n11510200,11598100\n7134200,7139900\n10528000,10549400\n6135400,6223900\n";

// Gives an empty string if near_gage has no pairs entry; a document without near_gage makes value
// throw.
std::string near_gage_pairs(const std::string& json_text) {
  return nlohmann::json::parse(json_text)["near_gage"].value("pairs", std::string());
}

}  // namespace

TEST_F(GagedCli, BatchJudgesItsNearGageRowsByThePairs) {
  spit_file(dir.path / "pairs.csv", NEAR_PAIRS);
  // The two UP rows differ only in the stations cell: blank takes the run's default, 25 overrides
  // it for that row alone.
  spit_file(dir.path / "sites.csv",
            "id,gage,near_gage,lat,lon,area,stations\n"
            "at," + std::to_string(GAGE) + ",,,,,\n"
            "UP,," + std::to_string(GAGE) + ",44:38:00,-104:47:30,105,\n"
            "UP,," + std::to_string(GAGE) + ",44:38:00,-104:47:30,105,25\n");
  const std::string weight = " --transfer-weight 0.3";
  // Each near-gage row's document is estimate's with the same pairs and options.
  CommandRun j = run_in(dir.path, CLI + " batch sites.csv --pairs pairs.csv --format json --threads 2" + DATA + weight);
  ASSERT_EQ(j.status, 0) << j.err;
  const nlohmann::json rows = nlohmann::json::parse(j.out);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_FALSE(rows[0].contains("near_gage"));
  std::string verdicts;
  // Rows 1 and 2 are the near-gage ones; row 0 is at the gage and was checked above to carry no
  // near_gage part.
  for (int k : {1, 2}) {
    const std::string own = k == 2 ? " --stations 25" : "";
    CommandRun e = run_in(dir.path, CLI + " estimate --pairs pairs.csv --format json --near-gage " +
                                        std::to_string(GAGE) + NEAR_SITE + DATA + weight + own);
    ASSERT_EQ(e.status, 0) << e.err;
    // Both sides are parsed and dumped the same way, so spacing does not count but every key and
    // value does.
    EXPECT_EQ(rows[k].dump(2), nlohmann::json::parse(e.out).dump(2)) << k;
    EXPECT_NE(near_gage_pairs(e.out), "");
    // Builds the expected standard error in the order of the rows, one line for each verdict.
    verdicts += "kelvor: near-gage rows: " + near_gage_pairs(e.out) + "\n";
  }
  // The pool sizes differ, so do the verdicts' figures: each line once.
  EXPECT_NE(rows[1]["near_gage"]["pairs"], rows[2]["near_gage"]["pairs"]);
  // The CSV is the batch's without pairs; the verdicts go to standard error.
  CommandRun c = run_in(dir.path, CLI + " batch sites.csv --pairs pairs.csv" + DATA + weight);
  CommandRun plain = run_in(dir.path, CLI + " batch sites.csv" + DATA + weight);
  ASSERT_EQ(c.status, 0) << c.err;
  // Asking for --pairs must not change a byte of the CSV.
  EXPECT_EQ(c.out, plain.out);
  // An exact comparison, so any further message on standard error fails as well.
  EXPECT_EQ(c.err, verdicts);
  // No near-gage column, a bad pairs file, a forced station not held: exit 2, nothing written.
  spit_file(dir.path / "plain.csv", "id,lat,lon,area\nA,44.5,-101,50\n");
  spit_file(dir.path / "bad.csv", "upstream,downstream\n6105900,1234567\n");
  struct Case {
    std::string args;
    const char* message;
  } cases[] = {
      {" plain.csv --pairs pairs.csv", "only with a near_gage column"},
      {" sites.csv --pairs bad.csv", "--pairs: bad.csv, line 2"},
      {" sites.csv --include 1234567", "--include: station 1234567 is not in the database"},
      {" sites.csv --include 6141300 --exclude 6141300", "--include: station 6141300 is also excluded"},
  };
  for (const Case& k : cases) {
    // With -o the output would go to a file, so its absence shows that the run was refused before
    // it wrote. The folder is shared by the cases, and a file left by one would also fail those
    // after it.
    CommandRun r = run_in(dir.path, CLI + " batch" + k.args + DATA + " -o out.csv");
    EXPECT_EQ(r.status, 2) << k.args << "\n" << r.err;
    EXPECT_NE(r.err.find(k.message), std::string::npos) << k.args << "\n" << r.err;
    EXPECT_FALSE(fs::exists(dir.path / "out.csv")) << k.args;
  }
}

TEST_F(GagedCli, CvValidatesTheRuleAndWeightEstimateUses) {
  spit_file(dir.path / "pairs.csv", NEAR_PAIRS);
  // cv --pairs ends with the verdict estimate --near-gage --pairs gives with the same transfer.
  std::string last_verdict;
  // The empty string is the default transfer. Each verdict is compared with the one before it, so
  // neighbours in this list must lead to different figures.
  for (const std::string& transfer : {std::string(" --transfer-rule area-ratio"),
                                     std::string(" --transfer-weight 0.8 --weighting covariance"), std::string()}) {
    CommandRun c = run_in(dir.path, CLI + " cv --pairs pairs.csv --threads 2" + DATA + transfer);
    ASSERT_EQ(c.status, 0) << transfer << "\n" << c.err;
    const std::vector<std::string> lines = lines_of(c.out);
    // Stops here on empty output, since back() on an empty vector is undefined.
    ASSERT_FALSE(lines.empty());
    CommandRun e = run_in(dir.path, CLI + " estimate --pairs pairs.csv --format json --near-gage " +
                                        std::to_string(GAGE) + NEAR_SITE + DATA + transfer);
    ASSERT_EQ(e.status, 0) << e.err;
    // The verdict has to be the last line cv prints; anything printed after it breaks this check.
    EXPECT_EQ(lines.back(), near_gage_pairs(e.out)) << transfer;
    EXPECT_NE(lines.back(), last_verdict) << "the options moved nothing: " << transfer;
    last_verdict = lines.back();
  }
  // The grid estimates ungaged sites: the transfer's options are refused there.
  for (const char* option : {" --transfer-rule area-ratio", " --transfer-weight 0.3", " --weighting covariance"}) {
    // Without --pairs, cv runs the grid over criteria and pool sizes. Each option is tried alone,
    // so every one of the three must bring the refusal by itself.
    CommandRun r = run_in(dir.path, CLI + " cv --criteria 1 --stations 30" + DATA + option);
    EXPECT_EQ(r.status, 2) << option;
    EXPECT_NE(r.err.find("only with --pairs"), std::string::npos) << r.err;
  }
}
