// A frequency curve that does not rise with T is said in every output of
// `kelvor estimate`, and `--variables same` (one set of variables for all T)
// gives the same site a rising curve.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>

#include "support/run_command.h"
#include "support/text_lines.h"

using namespace testing_support;

namespace {

const std::string CLI = "'" KELVOR_CLI "'";
const std::string DATA = " --data '" KELVOR_SOURCE_DIR "/data'";
// The --help example: with 30 stations by proximity the stepwise procedure
// drops shape at 100 years only, and Q100 comes out below Q50.
const std::string SITE =
    " --id 'TALLOW CREEK' --lat 43:12:30 --lon -101:05:00 --area 125.5 --shape 2.75 --slope 12.5"
    " --stations 30 --criterion 1";
const std::string FALLING = "the 100-year estimate is below the 50-year estimate";

}  // namespace

TEST(CurveWarning, EveryOutputNamesThePair) {
  ScratchDir dir;
  const std::string stepwise = CLI + " estimate" + DATA + SITE + " --variables stepwise";
  CommandRun text = run_in(dir.path, stepwise + " --html r.html --svg-curve c.svg");
  ASSERT_EQ(text.status, 0) << text.err;
  EXPECT_NE(text.out.find(FALLING), std::string::npos) << text.out;
  EXPECT_NE(text.err.find(FALLING), std::string::npos) << text.err;
  EXPECT_NE(slurp_file(dir.path / "r.html").find(FALLING), std::string::npos);
  EXPECT_NE(slurp_file(dir.path / "c.svg").find(FALLING), std::string::npos);

  CommandRun csv = run_in(dir.path, stepwise + " --format csv 2>/dev/null");
  ASSERT_EQ(csv.status, 0);
  const std::vector<std::string> rows = lines_of(csv.out);
  ASSERT_EQ(rows.size(), 7u);
  for (std::size_t k = 1; k < rows.size(); ++k) EXPECT_NE(rows[k].find(FALLING), std::string::npos) << rows[k];

  CommandRun json = run_in(dir.path, stepwise + " --format json 2>/dev/null");
  ASSERT_EQ(json.status, 0);
  const nlohmann::json j = nlohmann::json::parse(json.out);
  EXPECT_NE(j["warnings"].dump().find(FALLING), std::string::npos) << j["warnings"].dump();
  EXPECT_EQ(j["options"]["variables"], "stepwise");
  const double q50 = j["intervals"][4]["estimate"], q100 = j["intervals"][5]["estimate"];
  EXPECT_LT(q100, q50);
}

TEST(CurveWarning, OneSetOfVariablesGivesARisingCurveAndNoWarning) {
  ScratchDir dir;
  CommandRun r = run_in(dir.path, CLI + " estimate" + DATA + SITE + " --variables same --format json --html r.html");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err.find("does not rise"), std::string::npos) << r.err;
  EXPECT_EQ(slurp_file(dir.path / "r.html").find("does not rise"), std::string::npos);
  const nlohmann::json j = nlohmann::json::parse(r.out);
  EXPECT_EQ(j["options"]["variables"], "same");
  for (int k = 1; k < 6; ++k) EXPECT_GT(j["intervals"][k]["estimate"], j["intervals"][k - 1]["estimate"]) << k;
  // Batch takes the option too: the same six estimates.
  spit_file(dir.path / "sites.csv",
            "id,lat,lon,area,shape,slope\nTALLOW CREEK,43:12:30,-101:05:00,125.5,2.75,12.5\n");
  CommandRun b = run_in(dir.path, CLI + " batch sites.csv" + DATA + " --stations 30 --criterion 1 --variables same");
  ASSERT_EQ(b.status, 0) << b.err;
  const std::vector<std::string> rows = lines_of(b.out);
  ASSERT_EQ(rows.size(), 7u);
  EXPECT_EQ(rows[6].find("does not rise"), std::string::npos) << rows[6];
  CommandRun bad = run_in(dir.path, CLI + " estimate" + DATA + SITE + " --variables some");
  EXPECT_EQ(bad.status, 2);
}
