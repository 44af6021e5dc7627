// Startup dialogue driven with typed answers held in memory. The console is
// captured; the report files are real files in a scratch folder, read back
// after the dialogue. Expected lines are as the console shows them: a
// free-form record carries one leading blank ahead of its text.
#include "kelvor2003/startup.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <optional>
#include <sstream>
#include <string>

#include "kelvor2003/console_channels.h"
#include "support/text_lines.h"
#include "text/diagnostics.h"

using namespace kelvor::detail;

namespace fs = std::filesystem;

namespace {

// Ends every record with a newline, the last one included, so expected texts can be joined with
// plain + and still line up with whole console lines: lines({a}) + lines({b}) equals lines({a,
// b}).
std::string lines(std::initializer_list<std::string> records) {
  std::string out;
  for (const std::string& r : records) out += r + "\n";
  return out;
}

std::string blanks(std::size_t n) { return std::string(n, ' '); }

// Trailing blanks are part of these records, because the tests compare the console byte for byte.
// An editor that strips line ends inside the literals would break the match.
const std::string BANNER = lines({
    blanks(4),
    blanks(4),
    blanks(4),
    "  " + std::string(55, '-'),
    "      MORVA SITE-SPECIFIC FLOOD FREQUENCY PROGRAM",
    "                    March 2003",
    "         Morva Water Science Office, Esker Ford",
    "           developed in cooperation with the",
    "         Morva Department of Roads and Bridges",
    blanks(16),
    "  This program computes estimates of T-year floods",
    "  for ungaged stream sites within natural basins in",
    "  Morva based on a non-fixed boundary generalized least-",
    "  squares multivariate regression.",
    "  The user enters a site identifier, latitude and longi-",
    "  tude, drainage area and other basin characteristics",
    "  for the ungaged site.  The program selects gaged sites",
    "  with similar basin characteristics and performs a",
    "  multivariate generalized least-squares regression",
    "  analysis.  The program has been intentially setup to ",
    "  require both basin shape factor AND stream slope if ",
    "  either of these values is available to the user.",
    "  ",
    "  Please report program faults to kelvor@wso.morva.example",
    "  " + std::string(55, '-'),
    blanks(50),
});

// Kept apart from the banner because the menu comes back after each warning, while the banner is
// expected once per run.
const std::string MENU = lines({
    " Selection Option: ",
    "    Warning No. 1 --> (1)  Different T-year Discharges",
    "    Warning No. 2 --> (2)  Use of Resulting Equation",
    " Continue Program --> (3)          ---",
});

// Must stay above WARNING_1 and WARNING_2. Constants at namespace scope in one source file are
// initialised from top to bottom, and both warnings copy this one while they are being built.
const std::string WARNING_RULE = "  " + std::string(53, '-');

const std::string WARNING_1 = lines({
    "  ",
    WARNING_RULE,
    "  WARNING:  The user is given several choices on",
    "   how the most 'similar' stations are selected.  The",
    "   various selection criteria will often produce",
    "   DIFFERENT, but all equally valid peak-streamflow",
    "   estimates.  The user must use engineering and",
    "   hydrologic judgement on how to choose the most",
    "   'similar' stations.  It is very important that ",
    "   after a selection choice is made, the subsequent",
    "   regression and peak-streamflow frequency estimate",
    "   should be considered the ONLY valid one.  It is",
    "   inappropriate to pick and choose the number of",
    "   stations and (or) the selection criteria in order",
    "   to 'get' the discharge that the user desires.",
    WARNING_RULE,
    "  ",
});

const std::string WARNING_2 = lines({
    "  ",
    WARNING_RULE,
    "  WARNING:  Because of the nature by which stations",
    "   are selected, the equation is considered ONLY valid",
    "   for the particular ungaged_site.  Transferring and",
    "   using the equation for ungaged sites having even",
    "   slightly different basin characteristics could",
    "   potentially produce erroneous peak-streamflow",
    "   frequency values.  This fact differs from the more",
    "   traditional regional regression equation approach,",
    "   where an equation is developed such that it is",
    "   transferable to a broad range of stream sites",
    "   within the region.",
    "  ",
    "   The authors do not see an simple means by which to",
    "   identify which other ungaged sites that a previously",
    "   generated equation can be safely used on.  Thus,",
    "   the authors suggest that, unless ungaged sites are",
    "   along the same stream and within reasonable stream",
    "   distances from one another, a separate site-specific",
    "   peak-streamflow frequency analysis using the program",
    "   be performed for the 'new' ungaged site.",
    WARNING_RULE,
    "  ",
});

// The names are asked for in the order full, summary, station data, but the files are opened in
// the order station data, summary, full, and only after all three names are in. A failed open
// therefore still follows all three prompts.
const std::string FILE_PROMPTS = lines({
    "  Enter file name for FULL output: ",
    "  Enter file name for SUMMARY output: ",
    "  Enter file name for STATION DATA output: ",
});

// Printed again each time a typed count is refused as not a number, so the number of copies in the
// console tells how many attempts were made.
const std::string COUNT_PROMPT = "  Enter no. of stations to 'pool' or regionalize together\n";

const std::string CRITERIA_MENU = lines({
    "  Station Selection Criteria (see text for more details):",
    "   (1)  PROXIMITY: Drainage Area bounded by 1.5 log10 cycles",
    "   (2) SIMILARITY: Drainage Area, Basin Shape, Stream Slope, and Distance",
    "   (3) SIMILARITY: Drainage Area and Distance",
});
// Separate from CRITERIA_MENU because a refused choice repeats only this prompt, not the list of
// criteria above it.
const std::string CRITERION_PROMPT = "  Enter (1,2,3) or (1,3 only if no shape or slope): \n";

// The typed answers of one run, one field per answer line; the defaults make
// an English run with shape and slope, 30 stations and criterion 2.
struct Script {
  // A field may hold several answer lines joined by "\n", such as "1\n3" for one warning and then
  // on. text() adds just the newline after the last of them.
  std::string menu = "3";
  std::string full = "full.txt", summary = "summary.txt", stadat = "stations.txt";
  std::string units = "E";
  std::string id = "MORVA CREEK AT ESKER FORD";
  std::string latitude = "43 12 30", longitude = "101 5 0";
  std::string basin = "125.5 2.75 12.5";
  std::string count = "30";
  // An empty optional leaves the line out altogether, whereas an empty string still types a blank
  // line. The difference matters because an answer to a question that is not asked would be read
  // by the next prompt, the one for the criterion.
  std::optional<std::string> area_only = "N";  // asked only when shape and slope are both positive
  std::string criterion = "2";

  // The order here is the order in which the dialogue reads, so a field moved here would answer
  // the wrong prompt. The defaults give 12 answer lines, or 11 when area_only is not set.
  std::string text() const {
    std::string t = menu + "\n" + full + "\n" + summary + "\n" + stadat + "\n" + units + "\n" +
                    id + "\n" + latitude + "\n" + longitude + "\n" + basin + "\n" + count + "\n";
    if (area_only) t += *area_only + "\n";
    return t + criterion + "\n";
  }
};

// Everything startup leaves, preset to values it never produces.
struct Outcome {
  int status = -1;  // -1: startup returned; otherwise the stop's exit status
  // Exactly 30 characters with no terminating null, so it must not be handled as a C string.
  char site_name[30];
  float lat[3] = {-9.0f, -9.0f, -9.0f}, lon[3] = {-9.0f, -9.0f, -9.0f};
  float area = -9.0f, shape = -9.0f, slope = -9.0f;
  int32_t n_stations = -9;
  float alpha = -9.0f, theta = -9.0f;
  int32_t criterion = -9, n_regressors = -9;
  float bound = -9.0f;
  // Unlike the other presets this is also a real answer, so it can't show whether startup set it.
  // The tests compare unit instead, which is still '?' after a run that stopped.
  kelvor::Units units = kelvor::Units::english;
  char unit = '?';  // the units as the dialogue's letter, E or M, once startup has answered

  // Gives the length explicitly since the array has no null at its end. Trailing blanks stay in,
  // which lets the tests check the padding too.
  std::string name() const { return std::string(site_name, 30); }
};

// The channels are globals and the report names are relative, so each test points the channels at
// its own strings and moves into its own folder, then undoes both. A test body mostly builds a
// Script, passes its text to run(), and compares the Outcome, the console and the files.
class Startup : public ::testing::Test {
 protected:
  // The global keyboard and console channels hold pointers to these two strings, so they are
  // members rather than locals of run(). They also stay readable after a run, when the tests look
  // at what was typed and shown.
  std::string typed, console;
  fs::path old_dir, dir;

  void SetUp() override {
    old_dir = fs::current_path();
    // Must be a writable array and not a pointer to a literal, because mkdtemp replaces the X's in
    // place with the name it made.
    char tmpl[] = "/tmp/kelvor_startup_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
    fs::current_path(dir);  // the typed report names are relative
    g_console.memory = &console;
  }

  // The reports are closed while their folder still exists, and the channels let go of typed and
  // console before the fixture destroys those strings. Closing here also covers a test that left
  // its reports open by passing end as false.
  void TearDown() override {
    close_out(g_full);
    close_out(g_summary);
    close_out(g_stadat);
    g_console.memory = nullptr;
    g_keyboard.memory = nullptr;
    g_keyboard.memory_pos = 0;
    // Leaves the scratch folder before deleting it. Otherwise the process would stand in a removed
    // directory, and the next SetUp would fail when asking for the current path.
    fs::current_path(old_dir);
    fs::remove_all(dir);
  }

  // With `end`, the run ends as the program's does, putting its reports in place.
  Outcome run(const std::string& answers, bool end = true) {
    // Copies the answers so the keyboard points at a string that outlives the call; callers pass
    // temporaries such as Script().text().
    typed = answers;
    g_keyboard.memory = &typed;
    // Tests call run() several times in a loop, so the read position and the captured console must
    // start afresh. A position left from the previous run would skip the beginning of the new
    // answers.
    g_keyboard.memory_pos = 0;
    console.clear();
    Outcome o;
    // The marks make any character startup leaves unset visible: a short id must come back padded
    // with blanks, not with '#'.
    std::fill(o.site_name, o.site_name + 30, '#');
    try {
      startup(o.site_name, o.lat, o.lon, o.area, o.shape, o.slope, o.n_stations, o.alpha, o.theta,
              o.criterion, o.n_regressors, o.bound, o.units);
      // Reached only when startup returns. A StopError jumps past it, leaving unit at '?' and
      // status set by the handler.
      o.unit = o.units == kelvor::Units::metric ? 'M' : 'E';
    } catch (const StopError& stop) {
      // The driver prints the stop's lines; the console reads as the program's.
      o.status = stop.info.status;
      console += text_of_lines(stop.info.console_lines);
    }
    // Brings buffered text into the console string before any test compares it, also for a run
    // that is not ended here.
    flush_all_channels();
    // A returned run has status -1, which is not an exit status, so it is closed with EXIT_NORMAL.
    // A stopped run is closed with its own status, and the tests expect the reports opened before
    // the stop to be in place even then.
    if (end) close_all_channels(o.status < 0 ? EXIT_NORMAL : o.status);
    return o;
  }

  bool exists(const std::string& name) const { return fs::exists(dir / name); }

  // Reads in binary so newlines are compared as written. A missing file also gives an empty
  // string, so a test that expects a report to be empty should check exists() as well.
  std::string file(const std::string& name) const {
    std::ifstream in(dir / name, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }

  // The console from the first `from` on (empty when absent).
  std::string console_from(const std::string& from) const {
    std::size_t p = console.find(from);
    return p == std::string::npos ? std::string() : console.substr(p);
  }
};

// ---------------------------------------------------------------------------

TEST_F(Startup, WholeDialogueOfAnEnglishRunWithShapeAndSlope) {
  Outcome o = run(Script().text());
  ASSERT_EQ(o.status, -1) << console;

  // Compares the whole console rather than searching it, so an extra, missing or reordered record
  // anywhere in the dialogue fails here.
  EXPECT_EQ(console, BANNER + MENU + FILE_PROMPTS +
                         lines({
                             "  English or Metric units (E/M)?",
                             "  Enter site id (up to 30 characters)",
                             "  Enter site latitude (dd mm ss)",
                             "  Enter site longitude (dd mm ss)",
                             "  Enter drainage area, shape, slope (mi^2, --, ft/mi)",
                             "   (enter a value less than or equal to zero if unknown)",
                             "  ",
                             "  Summary of the ungaged site: MORVA CREEK AT ESKER FORD     ",
                             "    Latitude:  43.d 12.m 30.s ",
                             "   Longitude: 101.d  5.m  0.s ",
                             "   Drainage Area        =   125.5",
                             "   Basin-Shape Factor   =   2.75",
                             "   Stream Slope         =   12.5",
                             "  ",
                         }) +
                         COUNT_PROMPT +
                         lines({
                             "  ",
                             "  Use only DRAINAGE AREA otherwise SLOPE and SHAPE",
                             "   will also be considered (Y for AREA/ N for ALL)",
                             "  Program considering AREA, SHAPE, and SLOPE",
                             "  ",
                         }) +
                         CRITERIA_MENU + CRITERION_PROMPT);

  // The site summary is the same as on the console except for one more leading blank on its text
  // lines. The count is right-aligned in three places, so 30 follows the equals sign after two
  // blanks.
  EXPECT_EQ(file("summary.txt"), lines({
                                     "  SUMMARY OF SITE-SPECIFIC FLOOD FREQUENCY",
                                     "   Summary of the ungaged site: MORVA CREEK AT ESKER FORD     ",
                                     "     Latitude:  43.d 12.m 30.s ",
                                     "    Longitude: 101.d  5.m  0.s ",
                                     "    Drainage Area        =   125.5",
                                     "    Basin-Shape Factor   =   2.75",
                                     "    Stream Slope         =   12.5",
                                     "  ",
                                     "  ANALYSIS CRITERIA",
                                     "   Number of stations =  30",
                                     "  ",
                                     "   Program considering AREA, SHAPE, and SLOPE",
                                     "  ",
                                     "   Selection based on (2) SIMILARITY using",
                                     "                             Drainage Area",
                                     "                             Basin-Shape Factor",
                                     "                             Stream Slope",
                                     "                             Distance",
                                     "  ",
                                 }));
  // The other two reports are created and left empty for later stages.
  EXPECT_TRUE(exists("full.txt"));
  EXPECT_TRUE(exists("stations.txt"));
  EXPECT_EQ(file("full.txt"), "");
  EXPECT_EQ(file("stations.txt"), "");

  // The typed id has 25 characters, so five blanks fill it up to 30.
  EXPECT_EQ(o.name(), "MORVA CREEK AT ESKER FORD     ");
  // Exact comparison is sound for the typed values: 43, 125.5, 2.75 and the others have exact
  // binary forms, so reading them involves no rounding.
  EXPECT_EQ(o.lat[0], 43.0f);
  EXPECT_EQ(o.lat[1], 12.0f);
  EXPECT_EQ(o.lat[2], 30.0f);
  EXPECT_EQ(o.lon[0], 101.0f);
  EXPECT_EQ(o.lon[1], 5.0f);
  EXPECT_EQ(o.lon[2], 0.0f);
  EXPECT_EQ(o.area, 125.5f);
  EXPECT_EQ(o.shape, 2.75f);
  EXPECT_EQ(o.slope, 12.5f);
  EXPECT_EQ(o.n_stations, 30);
  EXPECT_EQ(o.unit, 'E');
  // The value 4 goes with area, shape and slope all being considered; the area-only runs further
  // down expect 2.
  EXPECT_EQ(o.n_regressors, 4);
  EXPECT_EQ(o.criterion, 2);
  // No prompt asks for bound, alpha or theta. Startup fills them itself, and these lines check
  // that it replaced the presets.
  EXPECT_EQ(o.bound, 1.5f);
  EXPECT_EQ(o.alpha, 0.0025f);
  EXPECT_EQ(o.theta, 0.983f);
}

// Only 1 and 2 show a warning and return to the menu; any other integer, zero and negatives
// included, goes on. In the last case the answers 2, 1, 1, 0 give four menus with warnings 2, 1
// and 1 between them.
TEST_F(Startup, WarningsMenuShowsWarningsUntilAnotherNumberIsTyped) {
  struct Case {
    std::string menu;      // answer lines of the menu
    std::string between;   // console after the banner, up to the file prompts
  } cases[] = {
      {"3", MENU},
      {"0", MENU},
      {"7", MENU},
      {"-2", MENU},
      {"1\n3", MENU + WARNING_1 + MENU},
      {"2\n3", MENU + WARNING_2 + MENU},
      {"2\n1\n1\n0", MENU + WARNING_2 + MENU + WARNING_1 + MENU + WARNING_1 + MENU},
  };
  for (const Case& c : cases) {
    Script s;
    s.menu = c.menu;
    Outcome o = run(s.text());
    ASSERT_EQ(o.status, -1) << c.menu;
    // Adding the file prompts pins what follows the last menu, so a surplus warning or menu would
    // not slip past the prefix comparison.
    std::string expected = BANNER + c.between + FILE_PROMPTS;
    EXPECT_EQ(console.substr(0, expected.size()), expected) << "menu answers " << c.menu;
  }
}

// Only the first character counts, in either case: "Metric" is metric, but " M" is English because
// it starts with a blank. An empty line or an unknown letter also means English and is not asked
// again.
TEST_F(Startup, UnitsAreMetricOnlyForM) {
  struct Case {
    std::string answer;
    char unit;
  } cases[] = {{"m", 'M'}, {"M", 'M'}, {"Metric", 'M'}, {"e", 'E'}, {"E", 'E'},
               {"x", 'E'}, {"", 'E'},  {" M", 'E'}};
  const std::string metric = "  Enter drainage area, shape, slope (km^2, --, m/km)\n";
  const std::string english = "  Enter drainage area, shape, slope (mi^2, --, ft/mi)\n";
  for (const Case& c : cases) {
    Script s;
    s.units = c.answer;
    Outcome o = run(s.text());
    ASSERT_EQ(o.status, -1) << "answer '" << c.answer << "'";
    EXPECT_EQ(o.unit, c.unit) << "answer '" << c.answer << "'";
    const std::string& shown = c.unit == 'M' ? metric : english;
    const std::string& hidden = c.unit == 'M' ? english : metric;
    EXPECT_NE(console.find(shown + "   (enter a value less than or equal to zero if unknown)\n"),
              std::string::npos)
        << "answer '" << c.answer << "'";
    EXPECT_EQ(console.find(hidden), std::string::npos) << "answer '" << c.answer << "'";
  }
}

// The id is taken as a whole line, so an empty line is a valid, all-blank id. The numeric prompts
// differ: they pass over a blank line and wait for more.
TEST_F(Startup, SiteIdIsCutOrBlankFilledToThirtyCharacters) {
  struct Case {
    std::string typed, kept;
  } cases[] = {
      {"ESKER RIVER NEAR HALDEN CROSSING 12", "ESKER RIVER NEAR HALDEN CROSSI"},  // 35 typed
      {"MC-07", "MC-07                         "},
      {"", blanks(30)},
  };
  for (const Case& c : cases) {
    Script s;
    s.id = c.typed;
    Outcome o = run(s.text());
    ASSERT_EQ(o.status, -1) << c.typed;
    EXPECT_EQ(o.name(), c.kept);
    // The newlines on both sides make this a match of the full record, so the padding blanks must
    // be shown and nothing may follow them.
    EXPECT_NE(console.find("\n  Summary of the ungaged site: " + c.kept + "\n"), std::string::npos)
        << c.typed;
    EXPECT_NE(file("summary.txt").find("\n   Summary of the ungaged site: " + c.kept + "\n"),
              std::string::npos)
        << c.typed;
  }
}

// Counts outside 20 to 50 are moved to the nearer limit with a message, and the limits themselves
// pass silently. A fraction is cut, not rounded: 20.7 gives 20 with no message. Text that is not a
// number brings the prompt back, whereas at the other numeric prompts tested below it stops the
// run.
TEST_F(Startup, StationCountIsBoundedToTwentyToFifty) {
  const std::string too_small = "   Nsites too small, resetting to Nsites = 20\n";
  const std::string too_large = "   Nsites too large, resetting to Nsites = 50\n";
  struct Case {
    std::string typed;
    int32_t n;
    std::string shown;  // console from the first count prompt to the next step
  } cases[] = {
      {"19", 20, COUNT_PROMPT + too_small},
      {"0", 20, COUNT_PROMPT + too_small},
      {"-40", 20, COUNT_PROMPT + too_small},
      {"20", 20, COUNT_PROMPT},
      {"50", 50, COUNT_PROMPT},
      {"51", 50, COUNT_PROMPT + too_large},
      {"20.7", 20, COUNT_PROMPT},
      {"abc\n25", 25, COUNT_PROMPT + COUNT_PROMPT},
      // The rest of a refused line goes with it; a blank line asks for more.
      {"abc 40\n\n x1 30\n55", 50, COUNT_PROMPT + COUNT_PROMPT + COUNT_PROMPT + too_large},
  };
  // Marks the end of the count step. It starts with the blank record that opens the regressor
  // question, so that record is not counted as part of the step's own output.
  const std::string next_step = "  \n  Use only DRAINAGE AREA";
  for (const Case& c : cases) {
    Script s;
    s.count = c.typed;
    Outcome o = run(s.text());
    ASSERT_EQ(o.status, -1) << c.typed;
    EXPECT_EQ(o.n_stations, c.n) << c.typed;
    std::string from = console_from(COUNT_PROMPT);
    EXPECT_EQ(from.substr(0, from.find(next_step)), c.shown) << c.typed;
    // One blank is enough padding for the three-place field because every accepted count lies
    // between 20 and 50 and so has two digits.
    EXPECT_NE(file("summary.txt").find(lines({"  ANALYSIS CRITERIA",
                                              "   Number of stations = " + blanks(1) +
                                                  std::to_string(c.n),
                                              "  "})),
              std::string::npos)
        << c.typed;
  }
}

// Steps from the regressor question to the end: what the console shows after
// the count prompt and what the SUMMARY holds from its criteria block on.
TEST_F(Startup, RegressorsAndCriterion) {
  // Shown in place of the question as soon as either shape or slope is zero or negative, although
  // its text speaks of both. The case "40 -1 3.5" has a known slope and still gets it.
  const std::string notice = lines({
      "  NOTICE",
      "  Basin-shape factor and stream slope are unknown.",
      "  Regression will only include DRAINAGE AREA",
      "  ",
  });
  const std::string question = lines({
      "  ",
      "  Use only DRAINAGE AREA otherwise SLOPE and SHAPE",
      "   will also be considered (Y for AREA/ N for ALL)",
  });
  const std::string area_only_console = "  Program considering only drainage area\n  \n";
  const std::string all_console = "  Program considering AREA, SHAPE, and SLOPE\n  \n";
  // The range check comes before the check for unknown shape or slope. With both unknown, the
  // answers 9, 2, 1 give this message, then needs_shape, then acceptance.
  const std::string invalid = " ERROR--Invalid similarity.  Please reselect.\n";
  const std::string needs_shape = lines({
      " ERROR--Invalid similarity choice when either shape and slope are unknown.",
      "     Select options (1 or 3)",
      "  ",
  });
  // Holds for all cases of this test because none of them changes the default count of 30.
  const std::string criteria_head = lines({"  ANALYSIS CRITERIA", "   Number of stations =  30", "  "});
  // This record is indented by six blanks in the SUMMARY while its counterpart for all regressors
  // has three, so the two can't share a prefix.
  const std::string area_only_summary = "      Program considering only drainage area\n  \n";
  const std::string all_summary = "   Program considering AREA, SHAPE, and SLOPE\n  \n";
  const std::string by_1 = lines({"   Selection based on (1) PROXIMITY", "  "});
  const std::string by_2 = lines({
      "   Selection based on (2) SIMILARITY using",
      "                             Drainage Area",
      "                             Basin-Shape Factor",
      "                             Stream Slope",
      "                             Distance",
      "  ",
  });
  const std::string by_3 = lines({
      "   Selection based on (3) SIMILARITY using ",
      "                             Drainage Area",
      "                             Distance",
      "  ",
  });

  struct Case {
    const char* what;
    std::string basin;
    std::optional<std::string> area_only;
    std::string criterion;
    int32_t n_regressors, chosen;
    // When shape or slope is unknown, the SUMMARY has no "Program considering" record, only the
    // blank one that would follow it. That is the bare "  \n" between criteria_head and the
    // selection text in those cases.
    std::string console_tail, summary_tail;
  } cases[] = {
      {"all regressors", "125.5 2.75 12.5", "N", "2", 4, 2,
       question + all_console + CRITERIA_MENU + CRITERION_PROMPT, criteria_head + all_summary + by_2},
      {"empty answer means all", "125.5 2.75 12.5", "", "3", 4, 3,
       question + all_console + CRITERIA_MENU + CRITERION_PROMPT, criteria_head + all_summary + by_3},
      {"Y keeps criterion 2", "40 1.2 3.5", "Y", "2", 2, 2,
       question + area_only_console + CRITERIA_MENU + CRITERION_PROMPT,
       criteria_head + area_only_summary + by_2},
      {"blank answer means all", "125.5 2.75 12.5", " Y", "1", 4, 1,
       question + all_console + CRITERIA_MENU + CRITERION_PROMPT, criteria_head + all_summary + by_1},
      {"lower-case y", "40 1.2 3.5", "yes", "1", 2, 1,
       question + area_only_console + CRITERIA_MENU + CRITERION_PROMPT,
       criteria_head + area_only_summary + by_1},
      {"slope 0: notice, 2 refused", "40 1.2 0", std::nullopt, "2\n1", 2, 1,
       notice + CRITERIA_MENU + CRITERION_PROMPT + needs_shape + CRITERION_PROMPT,
       criteria_head + "  \n" + by_1},
      {"negative shape: notice", "40 -1 3.5", std::nullopt, "2\n2\n3", 2, 3,
       notice + CRITERIA_MENU + CRITERION_PROMPT + needs_shape + CRITERION_PROMPT + needs_shape +
           CRITERION_PROMPT,
       criteria_head + "  \n" + by_3},
      {"out of range asks the prompt only", "125.5 2.75 12.5", "N", "4\n0\n-1\n3", 4, 3,
       question + all_console + CRITERIA_MENU + CRITERION_PROMPT + invalid + CRITERION_PROMPT +
           invalid + CRITERION_PROMPT + invalid + CRITERION_PROMPT,
       criteria_head + all_summary + by_3},
      {"range test comes first", "40 0 0", std::nullopt, "9\n2\n1", 2, 1,
       notice + CRITERIA_MENU + CRITERION_PROMPT + invalid + CRITERION_PROMPT + needs_shape +
           CRITERION_PROMPT,
       criteria_head + "  \n" + by_1},
  };
  for (const Case& c : cases) {
    Script s;
    s.basin = c.basin;
    s.area_only = c.area_only;
    s.criterion = c.criterion;
    Outcome o = run(s.text());
    ASSERT_EQ(o.status, -1) << c.what << "\n" << console;
    EXPECT_EQ(o.n_regressors, c.n_regressors) << c.what;
    EXPECT_EQ(o.criterion, c.chosen) << c.what;
    // The default count is accepted at the first attempt, so dropping one copy of the prompt
    // leaves just the output of the later steps.
    std::string after_count = console_from(COUNT_PROMPT).substr(COUNT_PROMPT.size());
    EXPECT_EQ(after_count, c.console_tail) << c.what;
    std::string summary = file("summary.txt");
    EXPECT_EQ(summary.substr(summary.find("  ANALYSIS CRITERIA")), c.summary_tail) << c.what;
  }
}

TEST_F(Startup, DrainageAreaMustBePositive) {
  // The slash ends a list of numbers early, as in Fortran list-directed input, so no area is
  // supplied; the run must stop just as it does for a zero.
  for (const char* area : {"0", "-5", "0.0", "/"}) {
    Script s;
    s.basin = std::string(area) + " 2.75 12.5";
    Outcome o = run(s.text());
    EXPECT_EQ(o.status, EXIT_FATAL) << area;
    std::string expected = lines({"  Enter drainage area, shape, slope (mi^2, --, ft/mi)",
                                  "   (enter a value less than or equal to zero if unknown)",
                                  " ERROR--Must have >= 0 drainage area"});
    // Guards the subtraction below: the sizes are unsigned, so a console shorter than the expected
    // text would wrap round to a huge start position.
    ASSERT_GE(console.size(), expected.size());
    EXPECT_EQ(console.substr(console.size() - expected.size()), expected) << area;
    // The three reports were opened before the question and stay empty.
    EXPECT_TRUE(exists("summary.txt") && exists("full.txt") && exists("stations.txt"));
    // Nothing goes to the SUMMARY until the area has been accepted, so a refused site leaves no
    // half-written report.
    EXPECT_EQ(file("summary.txt"), "") << area;
  }

  Script s;
  s.basin = "0.01 2.75 12.5";
  Outcome o = run(s.text());
  ASSERT_EQ(o.status, -1);
  EXPECT_EQ(o.area, 0.01f);
  // The nearest float to 0.01 lies slightly below it, and nine significant digits show that as
  // 0.00999999978. The site is accepted all the same, since any area above zero will do.
  EXPECT_NE(console.find("\n   Drainage Area        =   0.00999999978\n"), std::string::npos);
}

TEST_F(Startup, ShapeAndSlopeAreStoredAsTyped) {
  Script s;
  s.basin = "12, -3.5, 0";
  // With a negative shape the regressor question is not asked, so this blank line reaches the
  // criterion prompt, which passes over it and takes the 3 from the next line.
  s.area_only = "";
  s.criterion = "3";
  Outcome o = run(s.text());
  ASSERT_EQ(o.status, -1) << console;
  EXPECT_EQ(o.area, 12.0f);
  EXPECT_EQ(o.shape, -3.5f);
  EXPECT_EQ(o.slope, 0.0f);
  // A minus sign uses up one of the three blanks before the number, and a whole value keeps its
  // decimal point, so zero shows as "0.".
  EXPECT_NE(console.find(lines({"   Basin-Shape Factor   =  -3.5", "   Stream Slope         =   0."})),
            std::string::npos);
}

// A numeric prompt keeps taking lines until it has all three values, and commas separate values as
// well as blanks do.
TEST_F(Startup, NumbersMayRunOverSeveralLines) {
  Script s;
  s.latitude = "43\n12\n30";
  s.longitude = "101,5,0";
  s.basin = "125.5\n2.75 12.5";
  Outcome o = run(s.text());
  ASSERT_EQ(o.status, -1) << console;
  EXPECT_EQ(o.lat[2], 30.0f);
  EXPECT_EQ(o.lon[1], 5.0f);
  EXPECT_EQ(o.slope, 12.5f);
}

// However far the answers go, running out of them stops the run with the
// read-error report: no prompt, loop or re-prompt waits on an exhausted input.
TEST_F(Startup, EndOfInputAtEveryPromptIsAReadError) {
  // Chosen to pass through both warnings, one refused count and one refused criterion, so the cuts
  // below also fall inside the loops. It makes 16 answer lines.
  Script s;
  s.menu = "1\n2\n3";
  s.count = "abc\n30";
  s.criterion = "4\n2";
  std::string all = s.text();
  std::size_t n_lines = 0;
  for (char ch : all) n_lines += ch == '\n';
  for (std::size_t k = 0; k < n_lines; ++k) {
    std::size_t cut = 0;
    // Moves just past the k-th newline, so the run gets exactly k complete lines; k = 0 gives an
    // empty input.
    for (std::size_t line = 0; line < k; ++line) cut = all.find('\n', cut) + 1;
    Outcome o = run(all.substr(0, cut));
    EXPECT_EQ(o.status, EXIT_READ_ERROR) << "after " << k << " answer lines";
    // The console ends in a newline, so the search starts one character before it and finds the
    // end of the line above. The text from last + 1 on is then the final line, which must be the
    // error report.
    std::size_t last = console.rfind('\n', console.size() - 2);
    std::string report = console.substr(last + 1);
    EXPECT_EQ(report.rfind(" ERROR--Could not read ", 0), 0u) << report;
    EXPECT_NE(report.find("end of input"), std::string::npos) << report;
  }
  // The uncut answers must succeed; otherwise the failures above could come from a bad script and
  // not from the missing lines.
  Outcome o = run(all);
  EXPECT_EQ(o.status, -1);
}

TEST_F(Startup, UnreadableNumbersAreReadErrors) {
  struct Case {
    const char* what;
    Script s;
  } cases[3];
  cases[0].what = "menu";
  cases[0].s.menu = "three";
  cases[1].what = "latitude";
  cases[1].s.latitude = "43 12 x";
  cases[2].what = "criterion";
  cases[2].s.criterion = "two";
  for (const Case& c : cases) {
    Outcome o = run(c.s.text());
    EXPECT_EQ(o.status, EXIT_READ_ERROR) << c.what;
    EXPECT_NE(console.find(" ERROR--Could not read "), std::string::npos) << c.what;
  }
  // The report names what was being read and what was typed.
  Script s;
  s.criterion = "two";
  run(s.text());
  const std::string expected =
      CRITERION_PROMPT +
      " ERROR--Could not read the selection criterion (an integer) from 'console': \"two\" is not "
      "a number\n";
  ASSERT_GE(console.size(), expected.size());
  EXPECT_EQ(console.substr(console.size() - expected.size()), expected);
}

// The flags follow from the opening order: a failure stops the run at once, so only reports opened
// earlier exist. Names in the messages are filled to 30 characters, for example 18 for
// "nodir/stations.txt" plus 12 blanks.
TEST_F(Startup, ReportThatCannotBeOpenedStopsTheRun) {
  struct Case {
    const char* what;
    std::string stadat, summary, full;
    std::string message;
    bool stadat_made, summary_made;
  } cases[] = {
      {"station data", "nodir/stations.txt", "summary.txt", "full.txt",
       " ERROR--Could not open selected stations file nodir/stations.txt" + blanks(12), false, false},
      {"summary", "stations.txt", "nodir/summary.txt", "full.txt",
       " ERROR--Could not open summary output file nodir/summary.txt" + blanks(13), true, false},
      {"full", "stations.txt", "summary.txt", "nodir/full.txt",
       " ERROR--Could not open full output file nodir/full.txt" + blanks(16), true, true},
      {"empty name", "stations.txt", "", "full.txt",
       " ERROR--Could not open summary output file " + blanks(30), true, false},
  };
  for (const Case& c : cases) {
    Script s;
    s.stadat = c.stadat;
    s.summary = c.summary;
    s.full = c.full;
    Outcome o = run(s.text());
    EXPECT_EQ(o.status, EXIT_FATAL) << c.what;
    EXPECT_EQ(console, BANNER + MENU + FILE_PROMPTS + c.message + "\n") << c.what;
    EXPECT_EQ(exists("stations.txt"), c.stadat_made) << c.what;
    EXPECT_EQ(exists("summary.txt"), c.summary_made) << c.what;
    EXPECT_FALSE(exists("full.txt")) << c.what;
    // All cases share one folder, so files made by this one must go before the next checks which
    // reports exist. Removing a file that is not there is no error for fs::remove.
    fs::remove(dir / "stations.txt");
    fs::remove(dir / "summary.txt");
  }
}

TEST_F(Startup, ReportNamesLoseTrailingBlanksAndOldContents) {
  {
    std::ofstream old(dir / "summary.txt");
    old << "left over from an earlier run\n";
  }
  Script s;
  s.full = "full.txt   ";
  s.summary = "summary.txt";
  s.stadat = "stations.txt  ";
  // Passing false skips the closing step, which lets the test see the folder between startup's
  // return and the end of the program.
  Outcome o = run(s.text(), false);
  ASSERT_EQ(o.status, -1);
  // The old report stays as it was until the program ends.
  EXPECT_EQ(file("summary.txt"), "left over from an earlier run\n");
  // A report with no earlier version does not appear under its name yet either; closing the
  // channels is what puts it there.
  EXPECT_FALSE(exists("full.txt"));
  close_all_channels(EXIT_NORMAL);
  EXPECT_TRUE(exists("full.txt"));
  EXPECT_TRUE(exists("stations.txt"));
  EXPECT_EQ(file("summary.txt").rfind("  SUMMARY OF SITE-SPECIFIC FLOOD FREQUENCY\n", 0), 0u);
  EXPECT_EQ(file("summary.txt").find("left over"), std::string::npos);
}

// The shipped answer files must carry a run through the whole dialogue.
TEST_F(Startup, ExampleAnswerFilesCompleteTheDialogue) {
  struct Case {
    const char* file;
    char unit;
    int32_t n_regressors, criterion;
  } cases[] = {
      {"english_all.txt", 'E', 4, 2},
      {"metric.txt", 'M', 4, 2},
      {"area_only.txt", 'E', 2, 3},
  };
  for (const Case& c : cases) {
    // Starts from KELVOR_SOURCE_DIR because the current folder is the scratch one, where no
    // examples exist.
    std::ifstream in(fs::path(KELVOR_SOURCE_DIR) / "examples" / c.file, std::ios::binary);
    ASSERT_TRUE(in) << c.file;
    std::ostringstream text;
    text << in.rdbuf();
    Outcome o = run(text.str());
    ASSERT_EQ(o.status, -1) << c.file << "\n" << console;
    EXPECT_EQ(o.unit, c.unit) << c.file;
    EXPECT_EQ(o.n_regressors, c.n_regressors) << c.file;
    EXPECT_EQ(o.criterion, c.criterion) << c.file;
    EXPECT_GE(o.n_stations, 20);
    // Turns degrees, minutes and seconds into decimal degrees: 43 12 30 gives 30/60 + 12 = 12.5
    // minutes, or about 43.208. The ranges below would catch an example with latitude and
    // longitude swapped.
    float lat = o.lat[0] + (o.lat[2] / 60.0f + o.lat[1]) / 60.0f;
    float lon = o.lon[0] + (o.lon[2] / 60.0f + o.lon[1]) / 60.0f;
    EXPECT_TRUE(lat > 42.0f && lat < 44.0f) << c.file;
    EXPECT_TRUE(lon > 99.0f && lon < 103.0f) << c.file;
    // Everything typed was used: nothing is left over after the criterion.
    EXPECT_EQ(g_keyboard.memory_pos >= typed.size(), true) << c.file;
    close_out(g_full);
    close_out(g_summary);
    close_out(g_stadat);
  }
}

}  // namespace
