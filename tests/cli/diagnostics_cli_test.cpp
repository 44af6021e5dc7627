// `kelvor estimate --diagnostics`: the final equations' per-station
// diagnostics as the library computes them, the influence flag by its
// stated bounds, in CSV, JSON, text and the HTML report; refusals.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "kelvor/engine.h"
#include "support/run_command.h"
#include "text/csv.h"

using namespace testing_support;

namespace {

const std::string CLI = "'" KELVOR_CLI "'";
const std::string DATA = " --data '" KELVOR_SOURCE_DIR "/data'";
const std::string SITE = " --id T --lat 43:12:30 --lon -101:05:00 --area 125.5 --shape 2.75 --slope 12.5";

kelvor::Result library_result() {
  const kelvor::LoadOutcome l = kelvor::load_database(std::string(KELVOR_SOURCE_DIR) + "/data", kelvor::Units::english);
  kelvor::Site s;
  s.name = "T";
  s.lat = kelvor::degrees_from_dms(43, 12, 30);
  s.lon_west = kelvor::degrees_from_dms(101, 5, 0);
  s.area = 125.5f;
  s.shape = 2.75f;
  s.slope = 12.5f;
  return kelvor::estimate(*l.database, s, kelvor::Options{});
}

TEST(Diagnostics, CsvAndJsonAreTheLibrarysFiguresWithTheStatedFlag) {
  ScratchDir dir;
  const CommandRun run = run_in(dir.path, CLI + " estimate" + DATA + SITE + " --format json --diagnostics d.csv");
  ASSERT_EQ(run.status, 0) << run.err;
  const kelvor::Result r = library_result();
  ASSERT_TRUE(r.ok());
  const kelvor::detail::CsvTable t = kelvor::detail::read_csv(slurp_file(dir.path / "d.csv"), "d.csv");
  ASSERT_EQ(t.rows.size(), 6u * r.pool.size());
  const nlohmann::json doc = nlohmann::json::parse(run.out);
  int influential = 0;
  for (std::size_t k = 0; k < t.rows.size(); ++k) {
    const std::size_t ti = k / r.pool.size(), i = k % r.pool.size();
    const kelvor::IntervalResult& in = r.intervals[ti];
    const kelvor::StationFit& f = in.final_fit->stations[i];
    const std::vector<std::string>& row = t.rows[k].fields;
    SCOPED_TRACE("T " + row[0] + ", rank " + row[1]);
    EXPECT_EQ(std::stoi(row[0]), in.T);
    EXPECT_EQ(std::stoll(row[2]), static_cast<long long>(r.pool[i].station));
    // Nine digits bring every 32-bit figure back exactly.
    EXPECT_EQ(std::stof(row[5]), f.std_residual);
    EXPECT_EQ(std::stof(row[6]), f.leverage);
    EXPECT_EQ(std::stof(row[7]), f.cooks_d);
    EXPECT_EQ(std::stof(row[3]), f.observed);
    // The flag by its stated bounds, from the printed figures.
    const double n = static_cast<double>(r.pool.size()), p = static_cast<double>(in.final_fit->fit.coefficients.size());
    const bool flag = std::stod(row[6]) > 2.0 * p / n || std::stod(row[7]) > 4.0 / n;
    EXPECT_EQ(row[8], flag ? "1" : "0");
    influential += flag;
    const nlohmann::json& j = doc["intervals"][ti]["diagnostics"][i];
    EXPECT_EQ(j["station"].get<long long>(), std::stoll(row[2]));
    EXPECT_EQ(j["influential"].get<bool>(), flag);
    EXPECT_EQ(static_cast<float>(j["leverage"].get<double>()), f.leverage);
  }
  EXPECT_GT(influential, 0);  // the case shows the flag both ways
  EXPECT_LT(influential, static_cast<int>(t.rows.size()));

  // Without the option the document carries none; the HTML report marks
  // the influential stations in a table per T.
  const CommandRun plain = run_in(dir.path, CLI + " estimate" + DATA + SITE + " --format json");
  ASSERT_EQ(plain.status, 0);
  EXPECT_FALSE(nlohmann::json::parse(plain.out)["intervals"][0].contains("diagnostics"));
  const CommandRun html = run_in(dir.path, CLI + " estimate" + DATA + SITE + " --diagnostics --html r.html");
  ASSERT_EQ(html.status, 0) << html.err;
  const std::string page = slurp_file(dir.path / "r.html");
  for (int T : kelvor::RECURRENCE_INTERVALS)
    EXPECT_NE(page.find("id=\"diagnostics" + std::to_string(T) + "\""), std::string::npos) << T;
  EXPECT_NE(html.out.find("Regression diagnostics, 100-year equation"), std::string::npos);
  const CommandRun no_html = run_in(dir.path, CLI + " estimate" + DATA + SITE + " --html s.html");
  EXPECT_EQ(slurp_file(dir.path / "s.html").find("id=\"diagnostics2\""), std::string::npos);
}

TEST(Diagnostics, RefusalsAndTheFileIsWrittenLikeEveryOutput) {
  ScratchDir dir;
  // The estimate's own CSV has no place for them.
  CommandRun r = run_in(dir.path, CLI + " estimate" + DATA + SITE + " --format csv --diagnostics");
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("--diagnostics FILE"), std::string::npos) << r.err;
  // The file goes through the outputs' one path: a link the user named is
  // written at its end, as -o is, by a rename (the link stays a link).
  spit_file(dir.path / "target.txt", "old\n");
  fs::create_symlink(dir.path / "target.txt", dir.path / "d.csv");
  r = run_in(dir.path, CLI + " estimate" + DATA + SITE + " --diagnostics d.csv");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(fs::is_symlink(dir.path / "d.csv"));
  EXPECT_EQ(slurp_file(dir.path / "target.txt").rfind("T,rank,station,", 0), 0u);
  // It may not be one of the run's inputs: the data files are refused.
  r = run_in(dir.path, CLI + " estimate" + DATA + SITE + " --diagnostics '" KELVOR_SOURCE_DIR "/data/mv664.dat'");
  EXPECT_EQ(r.status, 2) << r.err;
  // A folder that is not there fails before any work, and leaves nothing.
  r = run_in(dir.path, CLI + " estimate" + DATA + SITE + " --diagnostics nowhere/d.csv");
  EXPECT_NE(r.status, 0);
  EXPECT_FALSE(fs::exists(dir.path / "nowhere"));
}

}  // namespace
