// kelvor2003 says on standard error when the site lies more than 3 degrees
// outside the stations' extent or a degree value was typed negative; the
// console and the reports are what they always were.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/run_command.h"

namespace {

namespace fs = std::filesystem;
using namespace testing_support;

TEST(PositionWarning, SaidOnStandardErrorOnly) {
  struct Case {
    const char* what;
    std::string lat, lon;
    std::string warning;  // a piece of the warning; empty: none
  };
  const Case cases[] = {
      {"a site among the stations", "43 12 30", "101 5 0", ""},
      {"a longitude typed negative", "43 12 30", "-101 5 0", "the longitude was typed with a negative value (-101 5 0)"},
      {"negative minutes of latitude", "43 -12 30", "101 5 0", "the latitude was typed with a negative value (43 -12 30)"},
      {"a latitude in another state", "33 12 30", "101 5 0", "lies more than 3 degrees outside the stations' extent"},
      {"a site just over 2 degrees out", "47 10 0", "101 5 0", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    dir.copy_bundled_data();
    spit_file(dir.path / "answers", "3\nf.txt\ns.txt\nt.txt\nE\nTALLOW\n" + c.lat + "\n" + c.lon +
                                        "\n125.5 2.75 12.5\n30\nN\n2\n");
    const CommandRun r = run_in(dir.path, "'" KELVOR_BINARY "' < answers");
    EXPECT_EQ(r.status, 0) << r.err;
    if (c.warning.empty()) {
      EXPECT_EQ(r.err, "");
    } else {
      EXPECT_NE(r.err.find("kelvor2003: warning: "), std::string::npos) << r.err;
      EXPECT_NE(r.err.find(c.warning), std::string::npos) << r.err;
    }
    EXPECT_NE(r.out.find("END OF ANALYSIS"), std::string::npos);
    for (const std::string& text : {r.out, slurp_file(dir.path / "f.txt"), slurp_file(dir.path / "s.txt")})
      EXPECT_EQ(text.find("warning:"), std::string::npos);
  }
}

}  // namespace
