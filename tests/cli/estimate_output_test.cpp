// What `kelvor estimate` shows a person: the inputs echoed as typed (not with
// the rounding noise of their 32-bit values), station numbers as whole
// numbers, and the large-error hint said once per run.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>

#include "support/run_command.h"
#include "support/text_lines.h"

using namespace testing_support;

namespace {

// The single quotes are for the shell, so that a build path with spaces stays one word.
const std::string CLI = "'" KELVOR_CLI "'";
const std::string DATA = " --data '" KELVOR_SOURCE_DIR "/data'";

// The search resumes one character after each match, so overlapping matches count too: "aa" occurs
// twice in "aaa".
int count_of(const std::string& text, const std::string& part) {
  int n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

}  // namespace

TEST(EstimateOutput, PositionsAndAreaEchoedAsTyped) {
  struct Case {
    const char* lat;
    const char* lon;
    const char* area;
    const char* echo;
  };
  const Case cases[] = {
      {"43:12:30", "-101:05:00", "125.5", "43:12:30 N, 101:05:00 W, drainage area 125.5 mi2"},
      {"'43 12 30'", "'101 5 0 W'", "48.2", "43:12:30 N, 101:05:00 W, drainage area 48.2 mi2"},
      {"44.1702", "103.6125W", "812", "44.1702 N, 103.6125 W, drainage area 812 mi2"},
      {"43.2", "-101.1", "0.35", "43.2 N, 101.1 W, drainage area 0.35 mi2"},
  };
  ScratchDir dir;
  for (const Case& c : cases) {
    CommandRun r = run_in(dir.path, CLI + " estimate" + DATA + " --id T --lat " + c.lat + " --lon " + c.lon +
                                        " --area " + c.area + " 2>/dev/null");
    ASSERT_EQ(r.status, 0) << c.lat;
    // at(0) throws if the output is empty, which fails the test instead of reading past the end.
    EXPECT_EQ(lines_of(r.out).at(0), std::string("Site T: ") + c.echo);
  }
}

// The checks compare dumped text, because a numeric comparison with a tolerance would let rounding
// noise through. The parsed object keeps its keys in alphabetical order, so the expected string
// does not depend on the order in which the program writes them.
TEST(EstimateOutput, JsonGivesInputsAsTypedAndStationsAsWholeNumbers) {
  ScratchDir dir;
  CommandRun r = run_in(dir.path, CLI + " estimate" + DATA +
                                      " --id T --lat 43.2 --lon -101.1 --area 48.2 --shape 3.1 --slope 21"
                                      " --exclude 6247500 --levels 95,80 --format json");
  ASSERT_EQ(r.status, 0) << r.err;
  const nlohmann::json j = nlohmann::json::parse(r.out);
  // dump() prints a double's shortest form: 48.2, not 48.2000008.
  EXPECT_EQ(j["site"].dump(), R"({"area":48.2,"lat":43.2,"lon":-101.1,"shape":3.1,"slope":21.0})");
  // A station number written as 6247500.0 would parse as a floating-point value and dump with its
  // decimal, so this text also proves the type.
  EXPECT_EQ(j["options"]["exclude"].dump(), "[6247500]");
  EXPECT_EQ(j["intervals"][0]["limits"][0]["level"].dump(), "95.0");
  for (const nlohmann::json& p : j["pool"]) EXPECT_TRUE(p["station"].is_number_integer()) << p.dump();
}

TEST(EstimateOutput, LargeErrorHintSaidOncePointingToValidation) {
  ScratchDir dir;
  // Drainage area only, far from similar stations: the percent error exceeds
  // 55 at five of the six intervals.
  const std::string site = " --id T --lat 44.1702 --lon 103.6125W --area 812";
  CommandRun text = run_in(dir.path, CLI + " estimate" + DATA + site);
  ASSERT_EQ(text.status, 0) << text.err;
  EXPECT_EQ(count_of(text.out, "exceeds 55"), 1) << text.out;
  EXPECT_NE(text.out.find("exceeds 55 at 5, 10, 25, 50 and 100 years"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("`kelvor cv`"), std::string::npos);
  EXPECT_EQ(text.out.find("often gives a smaller one"), std::string::npos) << "the hint must not invite option shopping";

  CommandRun json = run_in(dir.path, CLI + " estimate" + DATA + site + " --format json");
  ASSERT_EQ(json.status, 0);
  const nlohmann::json j = nlohmann::json::parse(json.out);
  int hinted = 0;
  // Each true flag adds one. All five intervals stay marked individually, while the warning text
  // that covers them appears once.
  for (const nlohmann::json& t : j["intervals"]) hinted += t["hint"].get<bool>();
  EXPECT_EQ(hinted, 5);
  // Dumping the whole array lets one count cover all the warnings together.
  EXPECT_EQ(count_of(j["warnings"].dump(), "exceeds 55"), 1);
}

// Equality alone would also hold if both forms printed the general help, so the usage line must
// name the subcommand as well.
TEST(EstimateOutput, HelpSubcommandPrintsTheSubcommandsOwnHelp) {
  ScratchDir dir;
  for (const char* sub : {"estimate", "batch", "cv", "check"}) {
    CommandRun a = run_in(dir.path, CLI + " help " + sub);
    CommandRun b = run_in(dir.path, CLI + " " + sub + " --help");
    EXPECT_EQ(a.status, 0);
    EXPECT_EQ(a.out, b.out) << sub;
    EXPECT_NE(a.out.find(std::string("Usage: kelvor ") + sub), std::string::npos) << a.out;
  }
}
