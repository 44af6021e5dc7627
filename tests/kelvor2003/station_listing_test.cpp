// The end of a run: the documentation copied into the FULL output and the
// STATION DATA listing, line by line.
#include "kelvor2003/station_listing.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "core/records.h"
#include "database/station_data.h"
#include "engine/database_access.h"
#include "kelvor/engine.h"
#include "kelvor2003/console_channels.h"
#include "support/text_lines.h"

using namespace kelvor::detail;

namespace {

// Runs in a scratch folder with every channel captured in memory.
class EndOfRun : public ::testing::Test {
 protected:
  // Each buffer receives what one channel writes. Every test builds a new fixture, so they start
  // empty and hold the output of that test alone.
  std::string console, full, summary, stadat;
  char old_dir[4096] = {};
  std::string dir;

  // The old folder is saved before the change so that TearDown can go back. mkdtemp overwrites the
  // X's in place, so the template has to be a writable array, not a pointer to a literal.
  void SetUp() override {
    ASSERT_NE(getcwd(old_dir, sizeof old_dir), nullptr);
    char tmpl[] = "/tmp/kelvor_listing_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
    ASSERT_EQ(chdir(dir.c_str()), 0);
    g_console.memory = &console;
    g_full.memory = &full;
    g_summary.memory = &summary;
    g_stadat.memory = &stadat;
  }
  // The order matters: the channels are global and must drop their pointers before the fixture's
  // strings are destroyed, the relative file name resolves only while the scratch folder is
  // current, and rmdir removes a folder only when it is empty.
  void TearDown() override {
    g_console.memory = g_full.memory = g_summary.memory = g_stadat.memory = nullptr;
    std::remove("kelvor_info.txt");
    EXPECT_EQ(chdir(old_dir), 0);
    rmdir(dir.c_str());
  }
  // Binary mode keeps line endings exactly as given, so a test can supply CR LF or leave off the
  // last newline. The relative name lands in the scratch folder.
  void write_info(const std::string& text) {
    std::FILE* f = std::fopen("kelvor_info.txt", "wb");
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
  }
};

const std::string RULE = " " + std::string(70, '-');

TEST_F(EndOfRun, DocumentationLinesAreCutOrPaddedToEighty) {
  std::string long_line(85, 'x');
  // Marks the 80th character, the last one kept. A cut one short would lose the Y, and a cut one
  // late would add an x after it.
  long_line.replace(79, 1, "Y");
  write_info("METHOD\r\n" + long_line + "\n\nlast line without newline");
  copy_documentation();
  std::vector<std::string> got = lines_of(full);
  // The rule, the heading and four documentation lines; the unterminated last line counts as a
  // line.
  ASSERT_EQ(got.size(), 6u);
  EXPECT_EQ(got[0], RULE);
  EXPECT_EQ(got[1], " REGRESSION DOCUMENTATION (as follows)");
  // One leading blank, then 6 letters and 74 blanks make 80. The carriage return is dropped before
  // padding, or it would take up a column.
  EXPECT_EQ(got[2], " METHOD" + std::string(74, ' '));
  EXPECT_EQ(got[3], " " + long_line.substr(0, 80));
  EXPECT_EQ(got[4], std::string(81, ' '));
  // 25 characters of text and 55 blanks, again 80 after the leading one.
  EXPECT_EQ(got[5], " last line without newline" + std::string(55, ' '));
  EXPECT_EQ(console, "  \n");
}

TEST_F(EndOfRun, EmptyDocumentationLeavesTheHeading) {
  write_info("");
  copy_documentation();
  // An empty file yields no line at all, unlike an empty line inside a file, which becomes 81
  // blanks.
  EXPECT_EQ(full, RULE + "\n REGRESSION DOCUMENTATION (as follows)\n");
  EXPECT_EQ(console, "  \n");
}

TEST_F(EndOfRun, MissingDocumentationIsReportedAndTheRunGoesOn) {
  // With no write_info call the fresh folder holds no file. The heading still reaches the full
  // output, and the error takes the place of the blank console line.
  copy_documentation();
  EXPECT_EQ(full, RULE + "\n REGRESSION DOCUMENTATION (as follows)\n");
  EXPECT_EQ(console, " ERROR--Could not find 'kelvor_info.txt' to load\n");
}

// Two pool stations whose logarithms are whole numbers, so that every power of
// ten is exact; the first in rank order lies outside the proximity window.
kelvor::Database two_station_database() {
  auto data = std::make_shared<StationData>();
  data->n_read = 2;
  // Columns 5 to 15 are base-10 logarithms: 2.0 in column 5 lists as 100.00 in the first table and
  // 2.0000 in the second. The last three are plain values, so 1.5 stays 1.50.
  const float row2[18] = {8630100.0f, 42.843f, 101.194f, 32.0f, 2.0f, 1.0f, 0.0f, 1.0f, 0.0f,
                          3.0f, 3.0f, 4.0f, 4.0f, 5.0f, 5.0f, 1.5f, 2.25f, 3.5f};
  // The -1.0 covers a negative logarithm, listed as 0.10. The eight-digit station number is still
  // exact as a float, being below 2^24 = 16777216.
  const float row1[18] = {12345678.0f, 41.5f, 99.25f, 8.0f, -1.0f, 1.0f, 0.0f, 0.0f, 1.0f,
                          0.0f, 1.0f, 1.0f, 2.0f, 2.0f, 2.0f, 1.0f, 2.0f, 3.0f};
  // Cells count columns from 1, the arrays from 0.
  for (int c = 1; c <= 18; ++c) {
    data->cell(2, c) = row2[c - 1];
    data->cell(1, c) = row1[c - 1];
  }
  return kelvor::DatabaseAccess::make(data);
}

kelvor::Result two_station_pool() {
  kelvor::Result r;
  r.site.name = "TEST SITE                     ";
  // The first member is the database row. Row 2 ranks ahead of row 1, so a listing in database
  // order would fail. The similarity 9999999 is too wide for F7.4 and prints as seven asterisks.
  r.pool.push_back(kelvor::PoolStation{2, 8630100, 9999999.0f, 123.456f});
  r.pool.push_back(kelvor::PoolStation{1, 12345678, 0.12345f, 7.5f});
  return r;
}

TEST_F(EndOfRun, StationListingLineByLine) {
  write_station_listing(two_station_pool(), two_station_database());
  EXPECT_EQ(console, "   Writing the data for the  2\n");

  const std::string heads =
      " Similarity  Distance  Station   Latitude  Longitude EqYears   CDA         MAP        P224"
      "      Slope      Shape      Q2         Q5        Q10        Q25        Q50       Q100"
      "          C2        C25        C100";
  const std::string units1 =
      "   (--)       (mile)     (--)    (DecDeg)   (DecDeg)  (yrs)    (sqmile)    (in)       (in)"
      "      (ft/mi)    (--)       (cfs)      (cfs)     (cfs)      (cfs)      (cfs)     (cfs)"
      "         (--)       (--)       (--)";
  // Just the eleven logarithm columns change their labels; the columns before them and the three
  // climate factors keep theirs.
  const std::string units2 =
      "   (--)       (mile)     (--)    (DecDeg)   (DecDeg)  (yrs)   (logsqmile)  (login)    (login)"
      "   (logft/mi) (log--)    (logcfs)   (logcfs)  (logcfs)   (logcfs)   (logcfs)  (logcfs)"
      "     (--)       (--)       (--)";
  // 1X,F7.4,1X,F10.2,1X,F10.0,1X,2(F9.3,1X),1X,F5.0,1X,14(F10.2 or F10.4,1X)
  const std::string first_natural =
      std::string(" *******") + " " + "    123.46" + " " + "  8630100." + " " + "   42.843" + " " +
      "  101.194" + " " + " " + "  32." + " " + "    100.00" + " " + "     10.00" + " " +
      "      1.00" + " " + "     10.00" + " " + "      1.00" + " " + "   1000.00" + " " +
      "   1000.00" + " " + "  10000.00" + " " + "  10000.00" + " " + " 100000.00" + " " +
      " 100000.00" + " " + "      1.50" + " " + "      2.25" + " " + "      3.50";
  const std::string second_natural =
      std::string("  0.1235") + " " + "      7.50" + " " + " 12345678." + " " + "   41.500" + " " +
      "   99.250" + " " + " " + "   8." + " " + "      0.10" + " " + "     10.00" + " " +
      "      1.00" + " " + "      1.00" + " " + "     10.00" + " " + "      1.00" + " " +
      "     10.00" + " " + "     10.00" + " " + "    100.00" + " " + "    100.00" + " " +
      "    100.00" + " " + "      1.00" + " " + "      2.00" + " " + "      3.00";
  // Same station and same leading columns as first_natural, but the stored logarithms are printed
  // as they are, and the last 14 columns have four decimals instead of two.
  const std::string first_log =
      std::string(" *******") + " " + "    123.46" + " " + "  8630100." + " " + "   42.843" + " " +
      "  101.194" + " " + " " + "  32." + " " + "    2.0000" + " " + "    1.0000" + " " +
      "    0.0000" + " " + "    1.0000" + " " + "    0.0000" + " " + "    3.0000" + " " +
      "    3.0000" + " " + "    4.0000" + " " + "    4.0000" + " " + "    5.0000" + " " +
      "    5.0000" + " " + "    1.5000" + " " + "    2.2500" + " " + "    3.5000";

  std::vector<std::string> got = lines_of(stadat);
  std::vector<std::string> want = {
      " DATA FOR STATIONS SELECTED FOR GLS REGRESSION",
      " SITE ID = TEST SITE                     ",
      " Number of sites selected =  2",
      heads,
      units1,
      first_natural,
      second_natural,
      "    ",
      "    ",
      " LOG-DATA FOR STATIONS SELECTED FOR GLS REGRESSION",
      " SITE ID = TEST SITE                     ",
      " Number of sites selected =  2",
      heads,
      units2,
      first_log,
  };
  // 15 compared lines, one further row, two blanks with the EXPLANATIONS heading, and 14
  // explanation lines make 33. Stopping here on a short listing keeps the fixed indexes below
  // within range.
  ASSERT_GE(got.size(), want.size() + 1 + 3 + 14);
  // EXPECT rather than ASSERT, so one run reports each line that differs, numbered from 1.
  for (std::size_t k = 0; k < want.size(); ++k) EXPECT_EQ(got[k], want[k]) << "line " << k + 1;
  EXPECT_EQ(got[16], "  ");
  EXPECT_EQ(got[17], "  ");
  EXPECT_EQ(got[18], " EXPLANATIONS");
  EXPECT_EQ(got[19], " Similarity -- see discussion in body of report");
  EXPECT_EQ(got[32], " C100 -- 100-year Climate Factor (see report)");
  // The exact count shows that nothing follows the last explanation.
  EXPECT_EQ(got.size(), 33u);
}

}  // namespace
