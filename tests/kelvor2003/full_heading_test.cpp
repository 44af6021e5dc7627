// Heading of the FULL output, captured in memory: every record of the title
// block, the note that also goes to the console, and the units line.
#include "kelvor2003/full_heading.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

#include "kelvor2003/console_channels.h"

using namespace kelvor::detail;

namespace {

std::string lines(std::initializer_list<std::string> records) {
  std::string out;
  for (const std::string& r : records) out += r + "\n";
  return out;
}

// A blank and 70 dashes (layout 1X,70A).
const std::string RULE = " " + std::string(70, '-');

// Records 1 to 15: laid-out title lines (no leading blank beyond their moves),
// then free-form records (one leading blank each).
const std::string TITLE = lines({
    RULE,
    std::string(14, ' ') + "MORVA SITE-SPECIFIC FLOOD FREQUENCY PROGRAM",
    std::string(28, ' ') + "version March 2003",
    std::string(17, ' ') + "Morva Water Science Office, Esker Ford",
    std::string(19, ' ') + "developed in cooperation with the",
    std::string(18, ' ') + "Morva Department of Roads and Bridges",
    "    ",
    " Program is part of report:",
    " Tavel, O.R., and Quill, B.M., 2003, Site-specific estimation of",
    " peak-streamflow frequency for ungaged sites in natural basins",
    " of Morva by a non-fixed-boundary generalized least-squares",
    " regression: Morva Water Science Office Hydrologic Report",
    " 03-4107, 58 p.",
    "  ",
    " Data base derived from:",
    " Quill, B.M., 2001, Peak-streamflow frequency data for gaged",
    " stations in Morva through the 1999 water year: Morva Water",
    " Science Office Data Series 01-12, 214 p.",
    "  ",
    " GLS computation algorithms after Renn, D.K., 1997, Morva Water",
    " Science Office Technical Memorandum 97-3.",
    RULE,
});

// One laid-out write: empty line, eleven lines, empty line.
const std::string NOTE = lines({
    "",
    " IMPORTANT NOTE--",
    " It is important that all the peak-streamflow frequency should be based on the",
    "  same execution of the program using the same assumptions, in order to",
    "  minimize the possibility of producing discharge values that would not be",
    "  appropriately proportional to their recurrence interval.",
    " Also, it is inappropriate to select the T-year estimate from one run of the",
    "  program and a different T-year estimate from another run of the program.",
    " By using all T-year estimates from one run, the user is unlikely to",
    "  encounter the situation in which the streamflow value for one recurrence",
    "  interval is LARGER than the streamflow value for a HIGHER recurrence",
    "  interval.",
    "",
});

class FullHeading : public ::testing::Test {
 protected:
  std::string full, console;
  void SetUp() override {
    g_full.memory = &full;
    g_console.memory = &console;
  }
  void TearDown() override {
    g_full.memory = nullptr;
    g_console.memory = nullptr;
  }
};

TEST_F(FullHeading, RecordsForEachUnitSystem) {
  struct Case {
    kelvor::Units units;
    const char* units_line;
  } cases[] = {
      {kelvor::Units::english, "   UNITS IN ENGLISH (see startup for details)"},
      {kelvor::Units::metric, "   UNITS IN METRIC (see startup for details)"},
  };
  for (const Case& c : cases) {
    full.clear();
    console.clear();
    write_full_heading(c.units);
    EXPECT_EQ(full, TITLE + NOTE + c.units_line + "\n") << c.units_line;
    // The console gets the note alone, exactly as the file has it.
    EXPECT_EQ(console, NOTE) << c.units_line;
  }
}

}  // namespace
