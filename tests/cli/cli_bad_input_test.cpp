// kelvor estimate and kelvor batch on bad input: each case a clear message on
// standard error that names what is wrong (and where, for a file), the exit
// status scripts rely on (2 usage, 1 failed work), and no partial output.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "support/run_command.h"
#include "support/text_lines.h"
#include "text/csv.h"

using namespace kelvor::detail;

using namespace testing_support;

namespace {

// Runs the built program through the shell and judges it from outside: exit status, the text on
// both streams and the files it leaves. Most tests walk a table of cases, and many give each case
// a scratch folder of its own, so that a stray file can be laid to one run. The batch tests share
// batch(), which writes a sites file, runs it and hands back the output, often parsed again with
// read_csv to compare rows. The tests of outputs instead snapshot a prepared folder before and
// after the command and allow only the changes a row of the table names.
const std::string CLI = "'" KELVOR_CLI "'";
// These pieces are pasted into shell lines: the leading space lets them follow a command directly,
// and the single quotes keep a path with spaces one word.
const std::string DATA = " --data '" KELVOR_SOURCE_DIR "/data'";
// The site that works, used wherever something other than the site is at fault. GOOD_ROW below
// holds the same figures under another id.
const std::string GOOD_SITE = " --id T --lat 43:12:30 --lon -101:05:00 --area 125.5 --shape 2.75 --slope 12.5";

// The first n station records and rows of concurrent years of the bundled data.
void write_small_database(const fs::path& dir, int n) {
  const std::vector<std::string> st = lines_of(slurp_file(fs::path(KELVOR_SOURCE_DIR) / "data/mv664.dat"));
  const std::vector<std::string> rec = lines_of(slurp_file(fs::path(KELVOR_SOURCE_DIR) / "data/rec664.txt"));
  std::string a, b;
  for (int i = 0; i <= n; ++i) a += st[static_cast<std::size_t>(i)] + "\n";
  std::size_t line = 0;
  // Row i of the matrix takes i / 20 lines, rounded up: rows 1 to 20 take one line each, rows 21
  // to 30 two, so n = 30 copies 20 + 20 = 40 lines. The cursor runs on from row to row, so a wrong
  // count for one row would shift all later ones.
  for (int i = 1; i <= n; ++i)
    for (int k = 0; k < (i + 19) / 20; ++k) b += rec[line++] + "\n";
  spit_file(dir / "mv664.dat", a);
  spit_file(dir / "rec664.txt", b);
}

// One run of estimate: args is appended straight after the word estimate and so begins with a
// space, and status is the exit status expected.
struct EstimateCase {
  const char* label;
  std::string args;
  int status;
  const char* message;  // part of the one error line on standard error
};

}  // namespace

// Damaged copies of the database are made first, each with a single fault, and the table then
// refers to them by path. They stay in scope until the loop over the cases is done.
TEST(EstimateBadInput, EachRefusedWithItsMessageAndStatus) {
  ScratchDir small;
  // With 30 stations a pool of 40 keeps within the permitted 20..50 and is still too large for the
  // database, which is what brings out the second of the two pool messages.
  write_small_database(small.path, 30);
  // A station without years of record of its own (diagonal 0) heads the pool
  // of a site on top of it: the covariance stops the estimate.
  ScratchDir broken;
  broken.copy_bundled_data();
  std::string rec = slurp_file(broken.path / "rec664.txt");
  // Four characters replace four, so the rest of the file keeps its columns and only the first
  // figure of the matrix changes.
  rec.replace(0, 4, "   0");
  spit_file(broken.path / "rec664.txt", rec);
  // A line of the matrix over the reader's cap of 1 MB.
  ScratchDir long_line;
  long_line.copy_bundled_data();
  rec = slurp_file(long_line.path / "rec664.txt");
  rec.insert(rec.find('\n', 100), std::string(1 << 20, ' '));
  spit_file(long_line.path / "rec664.txt", rec);
  // One line of the matrix twice: every later row is read one line late, and
  // the fit of a site by station 6188500 gives no numbers.
  ScratchDir out_of_step;
  out_of_step.copy_bundled_data();
  {
    std::vector<std::string> l = lines_of(slurp_file(out_of_step.path / "rec664.txt"));
    l.insert(l.begin() + 999, l[999]);
    l.erase(l.end() - 2);  // as many records as before: no row beyond the stations'
    std::string joined;
    for (const std::string& x : l) joined += x + "\n";
    spit_file(out_of_step.path / "rec664.txt", joined);
  }
  const std::string at_6188500 = " --lat '44 37 10' --lon '103 47 45 W' --area 3433.44 --shape 9.0386 --slope 2.7379";
  const std::string at_station_one =
      " --id ONE --lat '44 49 29' --lon '103 52 47 W' --area 31.6 --shape 2.39 --slope 3.83 --stations 20";

  // Status 2 stands for refused arguments and for a database that cannot be used; status 1 for an
  // estimate that stops on the way and for an output that cannot be written. The messages are
  // fragments, chosen to include the offending value or option where there is one.
  const std::vector<EstimateCase> cases = {
      {"junk area", DATA + " --lat 43 --lon -101 --area 12x", 2, "--area: \"12x\" is not a number"},
      {"positive longitude", DATA + " --lat 43 --lon 101.25 --area 10", 2, "east of Greenwich"},
      {"positive d m s longitude", DATA + " --lat 43 --lon '101 15 0' --area 10", 2, "end in W"},
      {"latitude out of range", DATA + " --lat 95 --lon -101 --area 10", 2, "within -90..90"},
      {"minutes of 60", DATA + " --lat 43:60:00 --lon -101 --area 10", 2, "below 60"},
      {"area zero", DATA + " --lat 43 --lon -101 --area 0", 2, "drainage area must be above zero"},
      {"negative area", DATA + " --lat 43 --lon -101 --area -5", 2, "drainage area must be above zero"},
      {"criterion 2 without shape", DATA + " --lat 43 --lon -101 --area 10 --criterion 2", 2,
       "criterion 2 needs the basin-shape factor"},
      {"shape without slope", DATA + " --lat 43 --lon -101 --area 10 --shape 2", 2, "or neither"},
      {"shape and slope of 0", DATA + " --lat 43 --lon -101 --area 10 --shape 0 --slope 0", 2,
       "unknown, leave both out"},
      {"negative shape with a slope", DATA + " --lat 43 --lon -101 --area 10 --shape -1 --slope 10", 2,
       "basin-shape factor must be above zero"},
      {"letters in a position", DATA + " --lat 43d12m30s --lon -101 --area 10", 2,
       "latitude \"43d12m30s\" is not a position"},
      {"junk level", DATA + GOOD_SITE + " --levels 90,x", 2, "--levels: \"x\" is not a number"},
      {"pool outside 20..50", DATA + GOOD_SITE + " --stations 60", 2, "--stations"},
      {"pool larger than the database", " --data '" + small.path.string() + "'" + GOOD_SITE + " --stations 40", 2,
       "larger than the 30 stations"},
      {"level out of range", DATA + GOOD_SITE + " --levels 90,100", 2, "between 1 and 99.9"},
      {"missing area", DATA + " --lat 43 --lon -101", 2, "--area is required"},
      {"no database in --data", " --data /tmp" + GOOD_SITE, 2, "holds no station database"},
      {"unknown format", DATA + GOOD_SITE + " --format xml", 2, "--format"},
      {"a level twice", DATA + GOOD_SITE + " --levels 50,90,50", 2, "--levels: the level 50 is given twice"},
      {"data line over the cap", " --data '" + long_line.path.string() + "'" + GOOD_SITE, 2,
       "row 7 of the concurrent record matrix from 'rec664.txt': line 7 is longer than 1048576 characters"},
      {"figures that are no numbers", " --data '" + out_of_step.path.string() + "'" + at_6188500, 1,
       "the estimate is no number: for T = 2 years the estimate is nan"},
      {"numerical stop", " --data '" + broken.path.string() + "'" + at_station_one, 1, "(covariance)"},
      {"unwritable output", DATA + GOOD_SITE + " -o /nonexistent/folder/out.txt", 1, "cannot write"},
      {"unwritable curve", DATA + GOOD_SITE + " --svg-curve /nonexistent/folder/c.svg", 1,
       "cannot write '/nonexistent/folder/c.svg'"},
      {"unwritable map", DATA + GOOD_SITE + " --svg-map /nonexistent/m.svg", 1, "cannot write"},
      {"report on a folder", DATA + GOOD_SITE + " --html /tmp", 1, "it is a folder"},
      {"exclusion not in the database", DATA + GOOD_SITE + " --exclude 17000001", 2,
       "station 17000001 is not in the database"},
      {"exclusion not a whole number", DATA + GOOD_SITE + " --exclude 6470000.5", 2, "not a station number"},
      {"south latitude", DATA + " --lat -43.2 --lon -101 --area 10", 2, "south of the equator; the stations lie "
                                                                         "north of it: write 43.2 or 43.2N"},
      {"latitude nan quoted whole", DATA + " --lat nan --lon -101 --area 10", 2, "latitude \"nan\""},
      {"doubled hemisphere quoted whole", DATA + " --lat 43 --lon 101.1WW --area 10", 2, "longitude \"101.1WW\""},
      {"far outside the stations", DATA + " --lat 50 --lon -101 --area 10", 2, "more than 3 degrees outside"},
      {"absurd shape", DATA + " --lat 43 --lon -101 --area 10 --shape 1e-40 --slope 10", 2,
       "basin-shape factor"},
      {"absurd slope", DATA + " --lat 43 --lon -101 --area 10 --shape 2 --slope 1e6", 2, "stream slope"},
  };
  for (const EstimateCase& c : cases) {
    ScratchDir dir;
    CommandRun r = run_in(dir.path, CLI + " estimate" + c.args);
    EXPECT_EQ(r.status, c.status) << c.label << "\n" << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.label << ": " << r.err;
    // The backreference finds an option name printed twice in a row, as in "--area: --area: ...",
    // which would happen if two layers each put the name in front of the message.
    EXPECT_FALSE(std::regex_search(r.err, std::regex("(--[a-z-]+): \\1:"))) << c.label << ": doubled prefix: " << r.err;
    EXPECT_EQ(r.out, "") << c.label;
    // The command runs inside this folder and the databases lie elsewhere, so a single entry here
    // is something the failed run left.
    EXPECT_TRUE(fs::is_empty(dir.path)) << c.label << ": a file was left behind";
  }
}

// Five minutes are 5/60 = 0.08333333 degrees, so the decimal forms differ from the others by only
// about 3e-9 degrees, and the printed CSV has to be the same byte for byte.
TEST(EstimateBadInput, FormsOfPositionGiveOneSite) {
  // Decimal degrees, d:m:s, d m s with W, and a trailing W all name one place.
  const char* lons[] = {"-101.08333333", "-101:05:00", "'101 5 0 W'", "101:05:00W", "101.08333333W"};
  std::string first;
  for (const char* lon : lons) {
    ScratchDir dir;
    CommandRun r = run_in(dir.path, CLI + " estimate" + DATA + " --id T --lat 43:12:30 --lon " + lon +
                                        " --area 125.5 --shape 2.75 --slope 12.5 --format csv");
    ASSERT_EQ(r.status, 0) << lon << ": " << r.err;
    // The first form sets the reference for the rest. The ASSERT above makes sure that it is the
    // output of a successful run and not an empty text that the next form would replace.
    if (first.empty()) first = r.out;
    EXPECT_EQ(r.out, first) << lon;
  }
}

TEST(EstimateBadInput, OutsideTheStationsExtentWarnsInEveryForm) {
  // Latitude 47.5 lies outside the stations' extent but within the 3 degrees that are tolerated,
  // so it warns and goes on; the table above has latitude 50, which is refused.
  const std::string far_site = " --id FAR --lat 47.5 --lon -101 --area 125 --shape 2.7 --slope 12";
  for (const char* format : {"text", "csv", "json"}) {
    ScratchDir dir;
    CommandRun r = run_in(dir.path, CLI + " estimate" + DATA + far_site + " --format " + format);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("outside the stations' extent"), std::string::npos) << format;
    EXPECT_NE(r.out.find("outside the stations' extent"), std::string::npos) << format;
    // Its own flag, apart from the pool-range one.
    if (std::string(format) == "csv") {
      // Pins the order of the two columns, on which the search for bare figures below depends.
      EXPECT_NE(r.out.find(",outside_extent,outside_range,"), std::string::npos);
      // The site gives neither pool size nor criterion, so 30 and 1 are the command's defaults.
      // The 1 and 0 after them show that a site can be outside the extent without being outside
      // the pool's range.
      EXPECT_NE(r.out.find(",30,1,1,0,"), std::string::npos) << r.out;  // n_stations, criterion, extent, range
    }
    if (std::string(format) == "json") {
      EXPECT_NE(r.out.find("\"outside_extent\": true"), std::string::npos);
    }
  }
}

namespace {

// What a batch run leaves behind, copied out of its scratch folder. An empty output file and no
// file both give an empty output text, so output_exists tells them apart.
struct BatchRun {
  CommandRun run;
  std::string output;  // the -o file, empty when none was written
  bool output_exists = false;
};

// Runs batch on the given text as sites.csv, so messages can be expected to name that file. The
// extra options come last on the command line and must begin with a space.
BatchRun batch(const std::string& sites_text, const std::string& extra = "") {
  ScratchDir dir;
  spit_file(dir.path / "sites.csv", sites_text);
  BatchRun b;
  // Three threads by default, so that the ordinary cases also run in parallel; a caller that names
  // --threads itself gets only its own value.
  const std::string threads = extra.find("--threads") == std::string::npos ? " --threads 3" : "";
  b.run = run_in(dir.path, CLI + " batch sites.csv" + DATA + threads + " -o out.csv" + extra);
  b.output_exists = fs::exists(dir.path / "out.csv");
  if (b.output_exists) b.output = slurp_file(dir.path / "out.csv");
  return b;
}

const std::string HEADER = "id,lat,lon,area,shape,slope\n";
const std::string GOOD_ROW = "TALLOW,43:12:30,-101:05:00,125.5,2.75,12.5\n";

}  // namespace

TEST(BatchBadInput, AnExclusionTheDatabaseDoesNotHoldStopsTheBatchBeforeItStarts) {
  // 17000001 is no station; as a 32-bit real it would be 17000000, no station either.
  const BatchRun b = batch(HEADER + GOOD_ROW, " --exclude 17000001");
  EXPECT_EQ(b.run.status, 2);
  EXPECT_NE(b.run.err.find("--exclude: station 17000001 is not in the database"), std::string::npos) << b.run.err;
  // No file and status 2 set this apart from a batch with bad rows, which ends with 1 and does
  // write its output.
  EXPECT_FALSE(b.output_exists);
}

TEST(BatchBadInput, FilesThatCannotBeReadFailWithoutOutput) {
  struct Case {
    const char* label;
    std::string text;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"empty file", "", "sites.csv"},
      {"missing area column", "id,lat,lon\nA,43,-101\n", "no column \"area\""},
      {"UTF-16 text", "\xFF\xFEi\0d\0", "UTF-16"},
  };
  for (const Case& c : cases) {
    BatchRun b = batch(c.text);
    // A sites file that cannot be used counts as failed work, status 1, whereas a refused option
    // such as the exclusion above gives 2.
    EXPECT_EQ(b.run.status, 1) << c.label;
    EXPECT_NE(b.run.err.find(c.message), std::string::npos) << c.label << ": " << b.run.err;
    EXPECT_FALSE(b.output_exists) << c.label;
  }
  // A device might never end and a folder is no input: refused before they
  // are read (a FIFO is read: see below).
  ScratchDir dir;
  for (const char* input : {"/dev/zero", "/tmp"}) {
    // The time limit keeps a program that does read the endless device from hanging the test:
    // timeout then exits with 124, and the check for status 1 fails.
    CommandRun r = run_in(dir.path, "timeout 20 " + CLI + " batch " + input + DATA + " -o out.csv");
    EXPECT_EQ(r.status, 1) << input;
    // The expected text stops after "it is " because the next word differs between a device and a
    // folder.
    EXPECT_NE(r.err.find("cannot read '" + std::string(input) + "': it is "), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(dir.path / "out.csv")) << input;
  }
}

// Sites from standard input ("-") or from a FIFO give what the same sites
// from a file give, a quoted field left open included (the reader goes back
// after it, which a pipe cannot).
TEST(BatchInput, StandardInputAndAFifoReadLikeAFile) {
  ScratchDir dir;
  const std::string sites =
      "id,lat,lon,area,shape,slope\nTALLOW,43:12:30,-101:05:00,125.5,2.75,12.5\n\"OPEN,43,-101,10\n"
      "BRISKET,44:01:00,-102:30:00,48.2,1.9,20.1\n";
  spit_file(dir.path / "s.csv", sites);
  ASSERT_EQ(mkfifo((dir.path / "pipe.csv").c_str(), 0600), 0);
  // The open quote's row names its source and line: the same but for the name.
  auto named = [](std::string text, const std::string& source) {
    // Replaces the name until it is no longer found. This ends only because "SOURCE" contains none
    // of the names passed in; a name that is part of it would be found again for ever.
    for (std::size_t at; (at = text.find(source)) != std::string::npos;) text.replace(at, source.size(), "SOURCE");
    return text;
  };
  const CommandRun file = run_in(dir.path, CLI + " batch s.csv" + DATA);
  ASSERT_EQ(file.status, 1) << "the open quote's row fails";
  ASSERT_NE(file.out.find("BRISKET"), std::string::npos);
  ASSERT_NE(file.out.find("s.csv, line 3"), std::string::npos);
  struct Case {
    const char* what;
    std::string command, source;
  };
  // Opening a FIFO for writing waits until somebody reads it, so cat goes to the background before
  // batch starts. The last case prints the output file after the run and keeps the status of batch
  // in s, since cat would otherwise set the exit status.
  const Case cases[] = {
      {"standard input", CLI + " batch -" + DATA + " < s.csv", "standard input"},
      {"a pipe into standard input", "cat s.csv | " + CLI + " batch -" + DATA, "standard input"},
      {"a FIFO", "cat s.csv > pipe.csv & " + CLI + " batch pipe.csv" + DATA, "pipe.csv"},
      {"a FIFO, to a file", "cat s.csv > pipe.csv & " + CLI + " batch pipe.csv" + DATA + " -o o.csv; s=$?; cat o.csv; exit $s",
       "pipe.csv"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Written to a script so that the pipes, the background job and the redirections of a case
    // reach run_in as one plain command.
    spit_file(dir.path / "run.sh", c.command + "\n");
    const CommandRun r = run_in(dir.path, "bash run.sh");
    EXPECT_EQ(r.status, file.status) << r.err;
    EXPECT_EQ(named(r.out, c.source), named(file.out, "s.csv"));
  }
}

TEST(BatchBadInput, BadRowsGetAnErrorRowAndTheBatchGoesOn) {
  const std::string text = HEADER + GOOD_ROW + "JUNK,43,-101,12x,,\n" + "EAST,43,101.25,10,,\n" +
                           "SHORT,43,-101\n" + "ZERO,43,-101,0,,\n" + GOOD_ROW;
  BatchRun b = batch(text);
  EXPECT_EQ(b.run.status, 1);
  ASSERT_TRUE(b.output_exists);
  const CsvTable out = read_csv(b.output, "out.csv");
  const std::size_t id = require_column(out, "id"), error = require_column(out, "error"), t = require_column(out, "T");
  // A good site gives six rows, one for each T, and a bad one a single row. The errors therefore
  // stand at 6 to 9 and the second good site starts at 10.
  ASSERT_EQ(out.rows.size(), 6u + 4u + 6u);
  struct Want {
    std::size_t row;
    const char* id;
    const char* message;
  };
  // A value that cannot be read is reported with its column. The area of 0 is a proper number and
  // is refused by a later check on the site, so its message gives the line alone.
  for (const Want& w : {Want{6, "JUNK", "sites.csv, line 3, column \"area\": \"12x\" is not a number"},
                        Want{7, "EAST", "sites.csv, line 4, column \"lon\""},
                        Want{8, "SHORT", "sites.csv, line 5, column \"area\": is missing"},
                        Want{9, "ZERO", "sites.csv, line 6: the drainage area must be above zero"},
}) {
    EXPECT_EQ(out.rows[w.row].fields[id], w.id);
    // An error row speaks for the whole site and not for one interval, so T stays empty.
    EXPECT_EQ(out.rows[w.row].fields[t], "");
    EXPECT_NE(out.rows[w.row].fields[error].find(w.message), std::string::npos) << out.rows[w.row].fields[error];
  }
  // The good rows on either side are whole and equal.
  for (std::size_t k = 0; k < 6; ++k) {
    EXPECT_EQ(out.rows[k].fields[error], "");
    // Whole rows are compared, so a bad row that disturbed any figure of the site after it would
    // show.
    EXPECT_EQ(out.rows[k].fields, out.rows[10 + k].fields);
  }
}

// One failing read (EIO, injected by the system-call tracer on the second
// read of the file) is a read error, never a record split in two.
TEST(BatchBadInput, AReadFailingPartWayThroughAFileStopsWithAReadError) {
  // Running a trivial command under strace tells whether it is there and permitted to trace, which
  // it may not be in a container; without it the failure cannot be produced.
  if (std::system("strace -o /dev/null true > /dev/null 2>&1") != 0) GTEST_SKIP() << "no working strace here";
  // The options limit tracing to reads of the one file and make the second such read fail, so
  // reads of other files, libraries included, go through.
  auto failing_second_read = [](const std::string& file) {
    // The leak check of a sanitizer build cannot run under the tracer.
    return "env ASAN_OPTIONS=detect_leaks=0 strace -o /dev/null -P " + file +
           " -e trace=read -e inject=read:error=EIO:when=2 ";
  };
  ScratchDir data;
  data.copy_bundled_data();
  // Runs inside the data folder with --data . so that the file name given to the tracer and the
  // one the program opens lead to the same file.
  CommandRun est = run_in(data.path, failing_second_read("rec664.txt") + CLI + " estimate --data ." + GOOD_SITE);
  EXPECT_EQ(est.status, 2) << est.err;
  // The line depends on how far the first read reached: a change of the read block size or of the
  // bundled matrix moves it.
  EXPECT_NE(est.err.find("from 'rec664.txt': read error at line 894"), std::string::npos) << est.err;
  EXPECT_EQ(est.out, "");

  // A sites file longer than one read block.
  std::string text = HEADER;
  while (text.size() < 3 * CSV_READ_BLOCK) text += GOOD_ROW;
  ScratchDir dir;
  spit_file(dir.path / "sites.csv", text);
  // The text fills at least three read blocks, so the second read falls among the rows and not at
  // the end of the file. A reader that took the failure for the end would write results for the
  // part it had.
  CommandRun b = run_in(dir.path, failing_second_read("sites.csv") + CLI + " batch sites.csv" + DATA + " -o out.csv");
  EXPECT_EQ(b.status, 1) << b.err;
  EXPECT_NE(b.err.find("cannot read 'sites.csv': read error at line "), std::string::npos) << b.err;
  EXPECT_FALSE(fs::exists(dir.path / "out.csv"));
}

TEST(BatchBadInput, ARowThatCannotBeParsedIsOneErrorRow) {
  // Four rows that fail in the CSV reader itself, each for another reason, with good rows between
  // and after them. The literal of the first is split after \xB0 because a hex escape would
  // otherwise take in the digits 12 that follow. The third has one character more than a field may
  // hold.
  const std::string text = HEADER + GOOD_ROW +
                           "STRAY,43\xC2\xB0" "12'30\",-101:05:00,125.5,2.75,12.5\n" +  // line 3
                           "AFTER,\"43:12:30\"x,-101:05:00,125.5,2.75,12.5\n" +           // line 4
                           "LONG," + std::string(CSV_MAX_FIELD_CHARS + 1, '4') + ",-101,10,,\n" +  // line 5
                           GOOD_ROW +                                                     // line 6
                           "OPEN,\"43:12:30,-101:05:00,125.5,2.75,12.5\n" +              // line 7
                           GOOD_ROW;                                                      // line 8
  BatchRun b = batch(text);
  EXPECT_EQ(b.run.status, 1) << b.run.err;
  ASSERT_TRUE(b.output_exists);
  const CsvTable out = read_csv(b.output, "out.csv");
  const std::size_t id = require_column(out, "id"), error = require_column(out, "error");
  // Six rows for each of the three good sites, one for each bad line: 6 + 3 + 6 + 1 + 6 = 22.
  ASSERT_EQ(out.rows.size(), 6u + 3u + 6u + 1u + 6u);
  const char* const want[4] = {
      "sites.csv, line 3, column \"lat\": a quote inside a field that does not start with one",
      "sites.csv, line 4, column \"lat\": text after the closing quote",
      "sites.csv, line 5, column \"lat\": the field is longer than 1048576 characters",
      "sites.csv, line 7, column \"lat\": unclosed quote"};
  // The rows of the messages above: three directly after the first good site, and the open quote
  // after the second, at 6 + 3 + 6 = 15.
  const std::size_t at[4] = {6, 7, 8, 15};
  for (std::size_t k = 0; k < 4; ++k) {
    // A record that cannot be parsed yields no id, even where the id stood before the bad field.
    // JUNK in the test before was parsed, and so keeps its name.
    EXPECT_EQ(out.rows[at[k]].fields[id], "") << k;
    EXPECT_NE(out.rows[at[k]].fields[error].find(want[k]), std::string::npos) << out.rows[at[k]].fields[error];
  }
  // The good rows after each bad one are read as they stand, whole and equal.
  for (std::size_t k = 0; k < 6; ++k) {
    EXPECT_EQ(out.rows[k].fields[error], "");
    // The second good site starts at 9 and the third at 16. The third follows the open quote, so
    // it comes out whole only if the reader takes up again at the next line.
    EXPECT_EQ(out.rows[9 + k].fields, out.rows[k].fields);
    EXPECT_EQ(out.rows[16 + k].fields, out.rows[k].fields);
  }
}

TEST(BatchBadInput, OnlyAnEmptyCellTakesTheCommandLinesValue) {
  // A 0, and even a -0, is a value that was given and is judged as such; if it were taken for "not
  // given", the valid 25 and 3 of the command line would hide the mistake.
  const std::string text = "id,lat,lon,area,stations,criterion\n"
                           "P0,43:12:30,-101:05:00,125.5,0,\n"
                           "C0,43:12:30,-101:05:00,125.5,,0\n"
                           "CM0,43:12:30,-101:05:00,125.5,,-0\n"
                           "P19,43:12:30,-101:05:00,125.5,19,\n"
                           "EMPTY,43:12:30,-101:05:00,125.5,,\n";
  BatchRun b = batch(text, " --stations 25 --criterion 3");
  EXPECT_EQ(b.run.status, 1);
  const CsvTable out = read_csv(b.output, "out.csv");
  const std::size_t error = require_column(out, "error"), n = require_column(out, "n_stations"),
                    crit = require_column(out, "criterion");
  // Four refused sites with one row each, then the six rows of EMPTY, which begin at 4.
  ASSERT_EQ(out.rows.size(), 4u + 6u);
  const char* const want[4] = {"line 2: the pool size must be between 20 and 50 stations, not 0",
                               "line 3: the selection criterion must be 1, 2 or 3, not 0",
                               "line 4: the selection criterion must be 1, 2 or 3, not 0",
                               "line 5: the pool size must be between 20 and 50 stations, not 19"};
  for (std::size_t k = 0; k < 4; ++k)
    EXPECT_NE(out.rows[k].fields[error].find(want[k]), std::string::npos) << out.rows[k].fields[error];
  EXPECT_EQ(out.rows[4].fields[error], "");
  // The row has both cells empty, so both figures must be those of the command line: 25 stations
  // and criterion 3.
  EXPECT_EQ(out.rows[4].fields[n], "25");
  EXPECT_EQ(out.rows[4].fields[crit], "3");
}

TEST(BatchBadInput, AwkwardTextComesOutIntact) {
  // BOM, CRLF, quoted commas, quotes, a line break, a 100,000-character id
  // and bytes that are not UTF-8: CSV gives them back exactly, JSON stays valid.
  const std::vector<std::string> ids = {"Vell Brook, upper", "the \"Marl\" gage", "two\nlines",
                                        std::string(100000, 'x'), std::string("bad \xff\xfe bytes")};
  std::string text = "\xEF\xBB\xBFid,lat,lon,area,shape,slope\r\n";
  // csv_field does the quoting that commas, quotes and line breaks need, so reading the output
  // back has to return the plain id.
  for (const std::string& i : ids) text += csv_field(i) + ",43:12:30,-101:05:00,125.5,2.75,12.5\r\n";
  BatchRun b = batch(text);
  ASSERT_EQ(b.run.status, 0) << b.run.err;
  const CsvTable out = read_csv(b.output, "out.csv");
  ASSERT_EQ(out.rows.size(), ids.size() * 6);
  // Six rows to a site, so site k begins at row 6k.
  for (std::size_t k = 0; k < ids.size(); ++k) EXPECT_EQ(out.rows[k * 6].fields[0], ids[k]);
  // The same sites give the same figures whatever their names.
  for (std::size_t k = 1; k < ids.size(); ++k)
    EXPECT_EQ(std::vector<std::string>(out.rows[k * 6].fields.begin() + 1, out.rows[k * 6].fields.end()),
              std::vector<std::string>(out.rows[0].fields.begin() + 1, out.rows[0].fields.end()));

  BatchRun j = batch(text, " --format json");
  ASSERT_EQ(j.run.status, 0) << j.run.err;
  nlohmann::json doc = nlohmann::json::parse(j.output);  // throws on invalid JSON or UTF-8
  // JSON holds one element for each site, where the CSV has six rows.
  ASSERT_EQ(doc.size(), ids.size());
  EXPECT_EQ(doc[0]["id"], ids[0]);
  EXPECT_EQ(doc[2]["id"], ids[2]);
  // Each of the two invalid bytes is replaced by U+FFFD, which is EF BF BD in UTF-8, so two of
  // them stand in the expected name.
  EXPECT_EQ(doc[4]["id"], "bad \xEF\xBF\xBD\xEF\xBF\xBD bytes");
}

TEST(BatchBadInput, HeaderOnlyAndUnwritableOutput) {
  BatchRun empty = batch(HEADER);
  EXPECT_EQ(empty.run.status, 0) << empty.run.err;
  // A file without sites is no failure: the output is still written, and must itself be readable
  // as a CSV without rows.
  EXPECT_EQ(read_csv(empty.output, "out.csv").rows.size(), 0u);

  ScratchDir dir;
  spit_file(dir.path / "sites.csv", HEADER + GOOD_ROW);
  CommandRun r = run_in(dir.path, CLI + " batch sites.csv" + DATA + " -o /nonexistent/folder/out.csv");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("cannot write '/nonexistent/folder/out.csv'"), std::string::npos) << r.err;
}

TEST(BatchBadInput, OutputIsTheSameForAnyThreadCount) {
  const std::string text = slurp_file(fs::path(KELVOR_SOURCE_DIR) / "examples/sites.csv");
  BatchRun one = batch(text, " --threads 1");
  BatchRun many = batch(text, " --threads 7");
  ASSERT_EQ(one.run.status, 0) << one.run.err;
  // The whole text is compared, so the rows must also keep the order of the input, whichever
  // thread finishes first.
  EXPECT_EQ(one.output, many.output);
}

TEST(CvOptions, UnitsAreReadInAnyCase) {
  for (const char* word : {"METRIC", "Metric"}) {
    ScratchDir dir;
    // One pool size, one criterion and one choice of regressors make a single configuration, which
    // keeps the run short and fixes the "1 configuration" looked for below.
    CommandRun r = run_in(dir.path, CLI + " cv" + DATA + " --units " + word +
                                        " --stations 20 --criteria 3 --regressors area");
    ASSERT_EQ(r.status, 0) << word << ": " << r.err;
    EXPECT_NE(r.out.find("1 configuration, metric units"), std::string::npos) << word << ": " << r.out;
  }
}

// ---------------------------------------------------------------------------
// Outputs never destroy inputs, devices or each other.

namespace {

// Every entry under `dir`: its kind and, for a file, its mode and content,
// for a link, where it points.
std::map<std::string, std::string> entries_under(const fs::path& dir) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    // Names are relative to the folder, such as "d/mv664.dat", the form in which may_change lists
    // them.
    const std::string name = e.path().lexically_relative(dir).string();
    // symlink_status looks at the link itself, so a dangling link is recorded like any other.
    // FIFOs and devices are only marked as special, because reading their content could block or
    // never end.
    const fs::file_status st = fs::symlink_status(e.path());
    if (fs::is_symlink(st))
      out[name] = "link to " + fs::read_symlink(e.path()).string();
    else if (fs::is_directory(st))
      out[name] = "folder";
    else if (fs::is_regular_file(st))
      out[name] = "file " + std::to_string(static_cast<int>(st.permissions())) + ": " + slurp_file(e.path());
    else
      out[name] = "special";
  }
  return out;
}

// One command and what it may do to its folder. prepare and verify may be null. The first snapshot
// is taken after prepare, so what prepare sets up counts as already there, and verify runs last.
struct OutputRow {
  const char* label;
  std::function<void(const fs::path&)> prepare;  // beyond the common folder
  std::string command;                            // after the program's name
  int status;
  std::string message;                   // on standard error ("" for none looked for)
  std::vector<std::string> may_change;   // entries the run may create or change; all others stay
  std::function<void(const fs::path&, const CommandRun&)> verify;
};

// The folder each row runs in: a data folder d/, a sites file, import's two
// CSVs and an earlier output.
// A device of the folder's own, so that a run that replaced a device would
// spoil only this one: a node made as root, else (or on a file system that
// does not open devices) a link to the system's device, which only root
// could replace.
void make_device(const fs::path& at, const char* system_name, unsigned minor) {
  // On Linux the memory devices have major number 1; the callers pass 3 for null and 7 for full.
  if (::mknod(at.c_str(), S_IFCHR | 0666, makedev(1, minor)) == 0) {
    // Creating the node may succeed on a file system mounted without device support, where opening
    // it fails, so it is opened once before it is relied on.
    const int fd = ::open(at.c_str(), O_WRONLY);
    if (fd >= 0) {
      ::close(fd);
      return;
    }
    // The unusable node has to go first, since a link cannot be created under a name that is
    // taken.
    fs::remove(at);
  }
  fs::create_symlink(system_name, at);
}

// Short relative names such as d and s.csv let the commands and the expected messages be written
// out literally. The folder is made anew for each row of the table below, so a run that spoils it
// does not affect the next.
void common_folder(const fs::path& dir) {
  fs::create_directory(dir / "d");
  for (const char* f : {"mv664.dat", "rec664.txt", "kelvor_info.txt"})
    fs::copy_file(fs::path(KELVOR_SOURCE_DIR) / "data" / f, dir / "d" / f);
  spit_file(dir / "s.csv", "id,lat,lon,area,shape,slope\nTALLOW,43:12:30,-101:05:00,125.5,2.75,12.5\n");
  fs::copy_file(fs::path(KELVOR_SOURCE_DIR) / "docs/examples/stations25.csv", dir / "st.csv");
  fs::copy_file(fs::path(KELVOR_SOURCE_DIR) / "docs/examples/periods25.csv", dir / "pe.csv");
  spit_file(dir / "old.txt", "an earlier output\n");
}

}  // namespace

TEST(OutputsBadInput, NoOutputDestroysAnInputADeviceOrAnotherOutput) {
  const std::string SITE = " --data d" + GOOD_SITE;
  const std::string CV = "cv --data d --criteria 1 --stations 30 --regressors area";
  // Returns a prepare step. It captures by copy because it runs long after link has returned; the
  // pointers it keeps are to string literals, which last for the whole program.
  auto link = [](const char* target, const char* name) {
    return [=](const fs::path& d) { fs::create_symlink(target, d / name); };
  };
  // The header line of the estimates' CSV.
  auto is_estimates_csv = [](const std::string& text) {
    // Only the first line is examined, enough to tell a written estimates CSV from an earlier
    // content or an empty file.
    const std::string head = text.substr(0, text.find('\n'));
    return head.rfind("id,", 0) == 0 && head.find(",estimate,") != std::string::npos;
  };
  auto is_csv_of_estimates = [=](const fs::path& p) { return is_estimates_csv(slurp_file(p)); };
  // The usual limit for one file name is 255 bytes. At 250 the name itself fits, but a temporary
  // name made by adding more than five characters to it would not.
  const std::string long_name(250, 'n');
  const std::vector<OutputRow> rows = {
      // An output over an input, or over another output: refused before any work.
      {"batch -o its input", nullptr, "batch s.csv --data d -o s.csv", 2, "-o 's.csv' is the batch input", {}, nullptr},
      {"batch -o its input through a link", link("s.csv", "l.csv"), "batch s.csv --data d -o l.csv", 2,
       "-o 'l.csv' is the batch input", {}, nullptr},
      {"batch -o a hard link of its input", [](const fs::path& d) { fs::create_hard_link(d / "s.csv", d / "h.csv"); },
       "batch s.csv --data d -o h.csv", 2, "-o 'h.csv' is the batch input", {}, nullptr},
      {"batch appending standard output to its input", nullptr, "batch s.csv --data d >> s.csv", 2,
       "standard output is the batch input", {}, nullptr},
      {"export -o the station database", nullptr, "export --data d -o d/mv664.dat", 2,
       "-o 'd/mv664.dat' is the data file mv664.dat of 'd'", {}, nullptr},
      {"export --concurrent the matrix", nullptr, "export --data d -o x.csv --concurrent ./d/rec664.txt", 2,
       "--concurrent './d/rec664.txt' is the data file rec664.txt of 'd'", {}, nullptr},
      {"export -o and --concurrent both standard output", nullptr, "export --data d -o - --concurrent -", 2,
       "--concurrent '-' is also written by -o", {}, nullptr},
      {"estimate -o the matrix", nullptr, "estimate" + SITE + " -o d/rec664.txt", 2,
       "-o 'd/rec664.txt' is the data file rec664.txt of 'd'", {}, nullptr},
      {"estimate --html the documentation", nullptr, "estimate" + SITE + " --html d/kelvor_info.txt", 2,
       "--html 'd/kelvor_info.txt' is the data file kelvor_info.txt of 'd'", {}, nullptr},
      {"estimate --svg-map the documentation, not there", [](const fs::path& d) { fs::remove(d / "d/kelvor_info.txt"); },
       "estimate" + SITE + " --svg-map d/../d/kelvor_info.txt", 2, "is the data file kelvor_info.txt of 'd'", {},
       nullptr},
      {"estimate -o and --html one file", nullptr, "estimate" + SITE + " -o X --html X", 2,
       "--html 'X' is also written by -o 'X'", {}, nullptr},
      {"estimate --svg-curve through a link to -o, not created yet", link("X", "L"),
       "estimate" + SITE + " -o X --svg-curve L", 2, "--svg-curve 'L' is also written by -o 'X'", {}, nullptr},
      {"cv --residuals and --svg one file", nullptr, CV + " -o c.csv --residuals r.csv --svg ./r.csv", 2,
       "--svg './r.csv' is also written by --residuals 'r.csv'", {}, nullptr},
      {"cv --residuals on standard output with the table", nullptr, CV + " --residuals -", 2,
       "--residuals '-' is also written by the summary table", {}, nullptr},
      {"import of a station CSV that --out replaces",
       [](const fs::path& d) { fs::copy_file(d / "st.csv", d / "d/mv664.dat", fs::copy_options::overwrite_existing); },
       "import d/mv664.dat --periods pe.csv --out d", 2, "--out 'd/mv664.dat' is the station CSV", {}, nullptr},
      {"import of periods that --out replaces", nullptr, "import st.csv --periods d/rec664.txt --out d", 2,
       "--out 'd/rec664.txt' is the periods CSV", {}, nullptr},

      // Devices and names: written in place, standard output, or refused.
      {"-o the null device keeps the device", [](const fs::path& d) { make_device(d / "null", "/dev/null", 3); },
       "estimate" + SITE + " -o null", 0, "", {},
       [](const fs::path& d, const CommandRun& r) {
         // A run that wrote a new file and renamed it over the name would leave a regular file
         // here.
         EXPECT_TRUE(fs::is_character_file(d / "null"));
         EXPECT_EQ(r.out, "");
       }},
      {"-o the full device fails with the disk-full message",
       [](const fs::path& d) { make_device(d / "full", "/dev/full", 7); }, "estimate" + SITE + " -o full", 1,
       "cannot write 'full': No space left on device", {}, nullptr},
      {"-o a FIFO is written in place",
       [](const fs::path& d) {
         ASSERT_EQ(::mkfifo((d / "f").c_str(), 0644), 0);
         // The reader waits for the writer, then copies what came through.
         ASSERT_EQ(std::system(("cd '" + d.string() + "' && { timeout 20 cat f > got.txt; mv got.txt came.txt; } &").c_str()), 0);
       },
       "estimate" + SITE + " --format csv -o f", 0, "", {"got.txt", "came.txt"},
       [=](const fs::path& d, const CommandRun&) {
         EXPECT_TRUE(fs::is_fifo(d / "f"));
         // The reader in the background may finish after the program, so it is given up to 100 x
         // 20 ms = 2 seconds. came.txt appears by a rename once cat has ended and so is never seen
         // half filled. The snapshot may catch either name, which is why both are in may_change.
         for (int k = 0; k < 100 && !fs::exists(d / "came.txt"); ++k) ::usleep(20000);
         EXPECT_TRUE(is_csv_of_estimates(d / "came.txt"));
       }},
      {"-o - is standard output", nullptr, "estimate" + SITE + " --format csv -o -", 0, "", {},
       [=](const fs::path&, const CommandRun& r) { EXPECT_TRUE(is_estimates_csv(r.out)) << r.out.substr(0, 80); }},
      {"-o '' is a usage error", nullptr, "estimate" + SITE + " -o ''", 2, "an empty file name", {}, nullptr},
      {"--residuals '' is a usage error", nullptr, CV + " --residuals ''", 2, "an empty file name", {}, nullptr},
      {"import --out '' is a usage error", nullptr, "import st.csv --periods pe.csv --out ''", 2,
       "--out: an empty folder name", {}, nullptr},

      // Links, permissions and long names.
      {"-o a link replaces its target and keeps the link", link("old.txt", "l.txt"),
       "estimate" + SITE + " --format csv -o l.txt", 0, "", {"old.txt"},
       [=](const fs::path& d, const CommandRun&) {
         // Both halves count: the link is still a link, and the new content arrived in the file it
         // points to.
         EXPECT_TRUE(fs::is_symlink(d / "l.txt"));
         EXPECT_TRUE(is_csv_of_estimates(d / "old.txt"));
       }},
      {"-o a dangling link creates its target", [](const fs::path& d) {
         fs::create_directory(d / "sub");
         // A relative target is resolved from the folder of the link, so the output belongs in
         // sub, which has to exist beforehand.
         fs::create_symlink("sub/new.csv", d / "n.csv");
       },
       "estimate" + SITE + " --format csv -o n.csv", 0, "", {"sub/new.csv"},
       [=](const fs::path& d, const CommandRun&) { EXPECT_TRUE(is_csv_of_estimates(d / "sub/new.csv")); }},
      {"-o an existing file keeps its permission bits",
       [](const fs::path& d) { fs::permissions(d / "old.txt", fs::perms(0640)); },
       "estimate" + SITE + " -o old.txt", 0, "", {"old.txt"},
       [](const fs::path& d, const CommandRun&) {
         // With the common umask of 022 a new file would get 0644, so 0640 shows that the bits of
         // the old file were carried over. The next check makes sure that the file was in fact
         // written.
         EXPECT_EQ(fs::status(d / "old.txt").permissions(), fs::perms(0640));
         EXPECT_NE(slurp_file(d / "old.txt"), "an earlier output\n");
       }},
      {"-o a read-only file is refused", [](const fs::path& d) { fs::permissions(d / "old.txt", fs::perms(0444)); },
       "estimate" + SITE + " -o old.txt", 1, "cannot write 'old.txt': it is read-only", {}, nullptr},
      {"-o a name of 250 characters", nullptr, "estimate" + SITE + " --format csv -o " + long_name, 0, "",
       {long_name},
       [=](const fs::path& d, const CommandRun&) { EXPECT_TRUE(is_csv_of_estimates(d / long_name)); }},

      // All outputs checked before the work, committed only when all were written.
      {"batch checks -o before reading its input", nullptr, "batch nothere.csv --data d -o nodir/x.csv", 1,
       "cannot write 'nodir/x.csv'", {}, nullptr},
      {"estimate -o is not written when --html cannot be", nullptr,
       "estimate" + SITE + " -o old.txt --html nodir/r.html", 1, "cannot write 'nodir/r.html'", {}, nullptr},
      {"estimate -o is not replaced when --svg-map fails on writing",
       [](const fs::path& d) { make_device(d / "full", "/dev/full", 7); },
       "estimate" + SITE + " -o old.txt --svg-map full", 1, "cannot write 'full'", {}, nullptr},
      {"export -o is not replaced when standard output fails", nullptr,
       "export --data d -o old.txt --concurrent - > /dev/full", 1, "cannot write to standard output", {}, nullptr},
      {"import's pair is not written when rec664.txt is a folder",
       [](const fs::path& d) {
         // The fault lies with the second file of the pair. With may_change empty, the snapshots
         // also show that mv664.dat was not replaced on its own.
         fs::remove(d / "d/rec664.txt");
         fs::create_directory(d / "d/rec664.txt");
       },
       "import st.csv --periods pe.csv --out d", 1, "cannot write 'd/rec664.txt': it is a folder", {}, nullptr},

      // Standard streams.
      {"cv -o FILE prints no table", nullptr, CV + " -o c.csv", 0, "", {"c.csv"},
       [](const fs::path& d, const CommandRun& r) {
         EXPECT_EQ(r.out, "");
         EXPECT_EQ(slurp_file(d / "c.csv").rfind("criterion,", 0), 0u) << slurp_file(d / "c.csv").substr(0, 40);
       }},
      {"cv -o FILE with standard output closed", nullptr, CV + " -o c.csv >&-", 0, "", {"c.csv"},
       [](const fs::path& d, const CommandRun&) {
         EXPECT_EQ(slurp_file(d / "c.csv").rfind("criterion,", 0), 0u) << slurp_file(d / "c.csv").substr(0, 40);
       }},
      {"batch with every standard descriptor closed", nullptr, "batch s.csv --data d -o e.csv <&- >&- 2>&-", 0, "",
       {"e.csv"}, [=](const fs::path& d, const CommandRun&) { EXPECT_TRUE(is_csv_of_estimates(d / "e.csv")); }},
      {"--version on a full disk", nullptr, "--version > /dev/full", 1, "cannot write to standard output", {}, nullptr},
      {"--help on a full disk", nullptr, "--help > /dev/full", 1, "cannot write to standard output", {}, nullptr},
      {"check on a full disk", nullptr, "check --data d > /dev/full", 1, "cannot write to standard output", {},
       nullptr},
      {"import's line on a full disk", nullptr, "import st.csv --periods pe.csv --out new > /dev/full", 1,
       "cannot write to standard output", {"new", "new/mv664.dat", "new/rec664.txt", "new/crs.txt"}, nullptr},
  };
  for (const OutputRow& row : rows) {
    SCOPED_TRACE(row.label);
    ScratchDir dir;
    common_folder(dir.path);
    if (row.prepare) row.prepare(dir.path);
    // Taken after prepare and directly before the command, so that a difference is the doing of
    // the command.
    const std::map<std::string, std::string> before = entries_under(dir.path);
    CommandRun r = run_in(dir.path, CLI + " " + row.command);
    EXPECT_EQ(r.status, row.status) << row.label << "\n" << r.err;
    if (!row.message.empty()) {
      EXPECT_NE(r.err.find(row.message), std::string::npos) << row.label << ": " << r.err;
    }
    const std::map<std::string, std::string> after = entries_under(dir.path);
    auto may_change = [&](const std::string& name) {
      return std::find(row.may_change.begin(), row.may_change.end(), name) != row.may_change.end();
    };
    // First pass, over what was there: an entry not listed in may_change must still exist with the
    // same kind and, for a file, the same mode and content. That is how a lost or overwritten
    // input shows up.
    for (const auto& [name, was] : before) {
      if (may_change(name)) continue;
      auto it = after.find(name);
      EXPECT_TRUE(it != after.end() && it->second == was) << row.label << ": " << name << " changed";
    }
    // Second pass, over what is there now: a new name must be listed too, so a forgotten temporary
    // file fails the row.
    for (const auto& [name, now] : after)
      EXPECT_TRUE(before.count(name) || may_change(name)) << row.label << ": " << name << " was left";
    if (row.verify) row.verify(dir.path, r);
  }
}

// A command whose results go to standard output fails when standard output
// is closed (exit 1, one line on standard error) instead of losing them;
// one whose results go to a file does not care.
TEST(StandardStreams, ResultsForAClosedStandardOutputFailTheCommand) {
  ScratchDir dir;
  common_folder(dir.path);
  const std::string SITE_ARGS = " --data d --id T --lat 43:12:30 --lon -101:05:00 --area 125.5 --shape 2.75 --slope 12.5";
  struct Form {
    std::string args;
    int status;
  };
  // The forms share one folder and run in this order. import is among the failures although it
  // writes files, because the line it reports goes to standard output; the last two send their
  // results to a file and print nothing that could be lost.
  const Form forms[] = {
      {"estimate" + SITE_ARGS, 1},
      {"estimate --format csv" + SITE_ARGS, 1},
      {"estimate --format json" + SITE_ARGS, 1},
      {"estimate -o -" + SITE_ARGS, 1},
      {"batch s.csv --data d", 1},
      {"cv --data d --criteria 1 --stations 30 --regressors area", 1},
      {"check --data d", 1},
      {"export --data d -o -", 1},
      {"import st.csv --periods pe.csv --out new", 1},
      {"help", 1},
      {"--help", 1},
      {"--version", 1},
      {"estimate -o out.txt" + SITE_ARGS, 0},
      {"batch s.csv --data d -o out.csv", 0},
  };
  for (const Form& f : forms) {
    SCOPED_TRACE(f.args);
    // The shell closes descriptor 1 before the program starts, so the first file the program opens
    // could be given that number.
    const CommandRun r = run_in(dir.path, "'" KELVOR_CLI "' " + f.args + " >&-");
    EXPECT_EQ(r.status, f.status) << r.err;
    if (f.status == 1) {
      EXPECT_NE(r.err.find("standard output"), std::string::npos) << r.err;
      // One line break means one message: the failure is not reported a second time on the way
      // out.
      EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    }
  }
}

// A matrix with rows for more stations than the station file holds (a new
// station file beside an old matrix) is not one pair: estimate refuses it,
// check warns of it.
TEST(DataPairs, AMatrixWithRowsBeyondTheStationsIsNotOnePair) {
  ScratchDir dir;
  common_folder(dir.path);
  const std::string db = slurp_file(dir.path / "d/mv664.dat");
  std::size_t at = 0;
  // Steps over 601 line ends, the line before the records and 600 stations, and leaves at just
  // behind the last of them, so the shortened file ends with a complete record. The matrix keeps
  // its rows for all the stations.
  for (int line = 0; line <= 600; ++line) at = db.find('\n', at) + 1;
  spit_file(dir.path / "d/mv664.dat", db.substr(0, at));
  const CommandRun est = run_in(dir.path, "'" KELVOR_CLI "' estimate --data d --no-cache --id T --lat 43:12:30 "
                                          "--lon -101:05:00 --area 125.5 --shape 2.75 --slope 12.5");
  EXPECT_EQ(est.status, 2);
  EXPECT_EQ(est.out, "");
  EXPECT_NE(est.err.find("rec664.txt holds rows for more stations than the 600 of mv664.dat"), std::string::npos)
      << est.err;
  const CommandRun chk = run_in(dir.path, "'" KELVOR_CLI "' check --data d");
  // The same pair that estimate refuses with status 2 leaves check at 0: check reports the surplus
  // rows as a warning, with the line where they are found.
  EXPECT_EQ(chk.status, 0) << chk.out;
  EXPECT_NE(chk.out.find("rec664.txt, line"), std::string::npos) << chk.out;
  EXPECT_NE(chk.out.find("warning: more rows than the 600 station records"), std::string::npos) << chk.out;
}
