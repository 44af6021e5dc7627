// Whole-program runs on bad input: each dialogue answer and each data file
// spoiled in turn, and report names that cannot be created. Every run must end
// by itself (no hang, no crash, nothing on standard error) with the intended
// exit status and a last console line that says what went wrong; a run that
// stops leaves its reports as far as they got, byte for byte the beginning of
// what a good run writes.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>
#include "support/text_lines.h"

namespace fs = std::filesystem;

namespace {

const char* const REPORTS[3] = {"full.txt", "summary.txt", "stations.txt"};

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void spit(const fs::path& p, const std::string& s) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << s;
}

std::string join_lines(const std::vector<std::string>& lines) {
  std::string s;
  for (const std::string& l : lines) s += l + "\n";
  return s;
}

// The answers of a good English run with all three characteristics (so that
// the area-only question is asked), 30 stations, criterion 2.
const std::vector<std::string> GOOD = {
    "3", "full.txt", "summary.txt", "stations.txt", "E", "TALLOW CREEK NEAR BRISKET",
    "43 12 30", "101 5 0", "125.5 2.75 12.5", "30", "N", "2"};

// A site on top of the first station of the database, which then heads the
// pool: what is done to that station's record reaches the regression.
std::vector<std::string> at_station_one(char units) {
  return {"3", "full.txt", "summary.txt", "stations.txt", std::string(1, units), "AT STATION ONE",
          "44 49 29", "103 52 47", "31.6 2.39 3.83", "20", "N", "2"};
}

const std::string LAST_LINE_OF_A_NORMAL_END = "   Writing the data for the 30";

struct ProgramRun {
  int status = -1;
  std::string console;
  std::string err;
  fs::path dir;
};

const char* const PLAIN_STREAMS = "< answers.bin > console.bin 2> stderr.bin";

// Runs the program in a fresh copy of the bundled data folder after `prepare`
// has changed the folder, with `answers` as standard input (or the shell
// redirections `streams`). The folder is removed by the caller through
// `cleanup`.
ProgramRun run_program(const std::string& answers, const std::function<void(const fs::path&)>& prepare,
                       const std::string& streams = PLAIN_STREAMS, const std::string& wrapper = "") {
  ProgramRun r;
  char templ[] = "/tmp/kelvor_bad_input_XXXXXX";
  r.dir = mkdtemp(templ);
  for (const auto& e : fs::directory_iterator(fs::path(KELVOR_SOURCE_DIR) / "data"))
    fs::copy_file(e.path(), r.dir / e.path().filename());
  if (prepare) prepare(r.dir);
  spit(r.dir / "answers.bin", answers);
  // 60 s is far beyond a whole run (well under a second): a run still going
  // then is a hang, which timeout reports as status 124.
  std::string cmd = "cd '" + r.dir.string() + "' && timeout 60 " + wrapper + " '" KELVOR_BINARY "' " + streams;
  int raw = std::system(cmd.c_str());
  r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
  r.console = slurp(r.dir / "console.bin");
  r.err = slurp(r.dir / "stderr.bin");
  return r;
}

void cleanup(const ProgramRun& r) {
  std::error_code ec;
  fs::remove_all(r.dir, ec);
}

// The last console line that holds more than blanks.
std::string last_line(const std::string& console) {
  std::istringstream in(console);
  std::string line, last;
  while (std::getline(in, line))
    if (line.find_first_not_of(' ') != std::string::npos) last = line;
  return last;
}

bool starts_with(const std::string& s, const std::string& prefix) {
  return s.compare(0, prefix.size(), prefix) == 0;
}
bool ends_with(const std::string& s, const std::string& suffix) {
  return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// What every run must show: its own end with the status intended, nothing on
// standard error (but the warning expected), and the last console line expected.
void expect_end(const ProgramRun& r, int status, const std::string& prefix, const std::string& suffix,
                const std::string& label, const std::string& err = "") {
  EXPECT_NE(r.status, 124) << label << ": the run did not end within 60 s";
  EXPECT_EQ(r.status, status) << label << "\n" << last_line(r.console);
  EXPECT_EQ(r.err, err) << label;
  std::string last = last_line(r.console);
  EXPECT_TRUE(starts_with(last, prefix)) << label << "\n  last line: " << last << "\n  expected start: " << prefix;
  EXPECT_TRUE(ends_with(last, suffix)) << label << "\n  last line: " << last << "\n  expected end: " << suffix;
  if (status != 0) {
    EXPECT_EQ(r.console.find("END OF ANALYSIS"), std::string::npos) << label;
    EXPECT_TRUE(starts_with(last, " ERROR--") || starts_with(last, " ERR0R--")) << label << ": " << last;
  } else {
    EXPECT_NE(r.console.find(" END OF ANALYSIS"), std::string::npos) << label;
  }
}

// ---------------------------------------------------------------------------
// Every dialogue answer spoiled in five ways.

enum Spoil { JUNK, EMPTY, HUGE_LINE, BINARY, END_OF_INPUT };
const char* const SPOIL_NAMES[5] = {"junk", "an empty line", "a 100,000-character line",
                                    "binary bytes", "the end of input"};

std::string spoiled_answers(std::size_t answer, Spoil how) {
  std::vector<std::string> lines = GOOD;
  switch (how) {
    case JUNK: lines[answer] = "xyz!?"; break;
    case EMPTY: lines[answer] = ""; break;
    case HUGE_LINE: lines[answer] = std::string(100000, '7'); break;
    case BINARY: lines[answer] = std::string("\x01\x02\x7f\x80\xfe\xff\0\x1b[2J\x07\tbin", 16); break;
    case END_OF_INPUT: lines.resize(answer); break;
  }
  return join_lines(lines);
}

struct Expect {
  int status;
  std::string prefix;  // of the last console line
  std::string suffix;
};

std::string read_error(const std::string& what) {
  return " ERROR--Could not read " + what + " from 'console': ";
}

const Expect OK{0, LAST_LINE_OF_A_NORMAL_END, ""};

Expect eof(const std::string& what) { return {2, read_error(what), "end of input"}; }
Expect not_a_number(const std::string& what, const std::string& token = "") {
  return {2, read_error(what) + token, "\" is not a number"};
}
Expect out_of_range(const std::string& what) {
  return {2, read_error(what) + "\"777777777777777777777777...\" is out of range", ""};
}

struct DialogueRow {
  const char* prompt;
  Expect by_spoil[5];  // junk, empty, huge, binary, end of input
};

TEST(BadInput, EveryDialogueAnswerSpoiled) {
  const std::string option = "the selection option (an integer)";
  const std::string lat = "the site latitude (three numbers)";
  const std::string lon = "the site longitude (three numbers)";
  const std::string basin = "the drainage area, shape and slope (three numbers)";
  const std::string count = "the number of stations (an integer)";
  const std::string area_only = "the answer Y for area only, N for all";
  const std::string crit = "the selection criterion (an integer)";
  const Expect full_fails{1, " ERROR--Could not open full output file ", ""};
  const Expect summary_fails{1, " ERROR--Could not open summary output file ", ""};
  const Expect stations_fails{1, " ERROR--Could not open selected stations file ", ""};
  // A free-form read goes on over as many lines as it needs: an empty answer
  // lets the next answers stand in for it until a text meets a number.
  const DialogueRow rows[12] = {
      {"warnings menu",
       {not_a_number(option, "\"xyz!?"), not_a_number(option, "\"full.txt"), out_of_range(option),
        not_a_number(option), eof(option)}},
      // A name of junk or 100,000 characters is a valid name (its first 30);
      // an empty name or one holding a NUL names no file.
      {"FULL file name", {OK, full_fails, OK, full_fails, eof("the file name for FULL output")}},
      {"SUMMARY file name", {OK, summary_fails, OK, summary_fails, eof("the file name for SUMMARY output")}},
      {"STATION DATA file name",
       {OK, stations_fails, OK, stations_fails, eof("the file name for STATION DATA output")}},
      {"units", {OK, OK, OK, OK, eof("the units (E or M)")}},  // anything but M is English
      {"site id", {OK, OK, OK, OK, eof("the site id")}},
      {"latitude",
       {not_a_number(lat, "\"xyz!?"), not_a_number(basin, "\"N"), out_of_range(lat), not_a_number(lat),
        eof(lat)}},
      {"longitude",
       {not_a_number(lon, "\"xyz!?"), not_a_number(basin, "\"N"), out_of_range(lon), not_a_number(lon),
        eof(lon)}},
      {"basin characteristics",
       {not_a_number(basin, "\"xyz!?"), not_a_number(basin, "\"N"), out_of_range(basin),
        not_a_number(basin), eof(basin)}},
      // A pool size that is no integer is asked again: the next answers are
      // taken for it ("N" again refused, "2" accepted and raised to 20) and
      // the area-only question then meets the end of input.
      {"number of stations", {eof(area_only), eof(area_only), eof(area_only), eof(area_only), eof(count)}},
      {"area only", {OK, OK, OK, OK, eof(area_only)}},  // anything but Y considers all three
      {"selection criterion",
       {not_a_number(crit, "\"xyz!?"), eof(crit), out_of_range(crit), not_a_number(crit), eof(crit)}},
  };
  for (std::size_t a = 0; a < 12; ++a) {
    for (int s = 0; s < 5; ++s) {
      std::string label = std::string(rows[a].prompt) + " answered with " + SPOIL_NAMES[s];
      ProgramRun r = run_program(spoiled_answers(a, static_cast<Spoil>(s)), nullptr);
      const Expect& e = rows[a].by_spoil[s];
      expect_end(r, e.status, e.prefix, e.suffix, label);
      cleanup(r);
    }
  }
}

// ---------------------------------------------------------------------------
// Report names that cannot be created.

TEST(BadInput, ReportNamesThatCannotBeCreated) {
  struct Row {
    const char* label;
    std::vector<std::string> names;  // FULL, SUMMARY, STATION DATA
    std::string message;
    std::vector<std::string> created;  // the report files left behind
  };
  const Row rows[] = {
      {"STATION DATA in a missing folder", {"full.txt", "summary.txt", "nodir/stations.txt"},
       " ERROR--Could not open selected stations file nodir/stations.txt", {}},
      {"SUMMARY in a missing folder", {"full.txt", "nodir/summary.txt", "stations.txt"},
       " ERROR--Could not open summary output file nodir/summary.txt", {"stations.txt"}},
      {"FULL in a missing folder", {"nodir/full.txt", "summary.txt", "stations.txt"},
       " ERROR--Could not open full output file nodir/full.txt", {"stations.txt", "summary.txt"}},
      {"SUMMARY named as a folder", {"full.txt", ".", "stations.txt"},
       " ERROR--Could not open summary output file .", {"stations.txt"}},
      // Two reports written through one file would overwrite each other:
      // refused before any report is created.
      {"FULL and SUMMARY under one name", {"same.txt", "same.txt", "stations.txt"},
       " ERROR--Could not open full output file same.txt", {}},
      {"SUMMARY and STATION DATA under two names of one file", {"full.txt", "./stations.txt", "stations.txt"},
       " ERROR--Could not open summary output file ./stations.txt", {}},
  };
  for (const Row& row : rows) {
    std::vector<std::string> lines = GOOD;
    lines[1] = row.names[0];
    lines[2] = row.names[1];
    lines[3] = row.names[2];
    ProgramRun r = run_program(join_lines(lines), nullptr);
    expect_end(r, 1, row.message, "", row.label);
    EXPECT_TRUE(ends_with(r.console, "\n")) << row.label;
    for (const char* name : {"full.txt", "summary.txt", "stations.txt", "same.txt"}) {
      bool wanted = false;
      for (const std::string& c : row.created) wanted = wanted || c == name;
      EXPECT_EQ(fs::exists(r.dir / name), wanted) << row.label << ": " << name;
      if (wanted) {
        EXPECT_EQ(slurp(r.dir / name), "") << row.label << ": " << name << " holds lines";
      }
    }
    cleanup(r);
  }
}

// The 30-character name field that the open and write failures show.
std::string field30(std::string name) {
  name.resize(30, ' ');
  return name;
}

// Every entry of a folder with its bytes (a link by its target, a folder as
// such), to see that a run created, emptied or changed nothing.
std::map<std::string, std::string> entries_of(const fs::path& dir) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    if (fs::is_symlink(e.symlink_status()))
      out[name] = "link to " + fs::read_symlink(e.path()).string();
    else if (fs::is_directory(e.symlink_status()))
      out[name] = "folder";
    else
      out[name] = slurp(e.path());
  }
  return out;
}

TEST(BadInput, ReportNamesOfADataFileOrAnEarlierReport) {
  struct Row {
    std::string label;
    std::vector<std::string> names;  // FULL, SUMMARY, STATION DATA
    std::function<void(const fs::path&)> prepare;
    int refused;  // the report whose open fails: 0 FULL, 1 SUMMARY, 2 STATION DATA
  };
  const char* const open_failure[3] = {" ERROR--Could not open full output file ",
                                       " ERROR--Could not open summary output file ",
                                       " ERROR--Could not open selected stations file "};
  const std::vector<std::string> good_names = {"full.txt", "summary.txt", "stations.txt"};
  const char* const report_labels[3] = {"FULL", "SUMMARY", "STATION DATA"};
  std::vector<Row> rows;
  for (int report = 0; report < 3; ++report)
    for (const std::string data : {"mv664.dat", "rec664.txt", "kelvor_info.txt"})
      for (const std::string& spelling : {data, "./" + data, ".//" + data}) {
        std::vector<std::string> names = good_names;
        names[report] = spelling;
        rows.push_back({std::string(report_labels[report]) + " named " + spelling, names, nullptr, report});
      }
  auto link = [](const char* target, const char* name) {
    return [=](const fs::path& d) { fs::create_symlink(target, d / name); };
  };
  const std::vector<Row> more = {
      {"FULL through a symbolic link to rec664.txt", {"link.txt", "summary.txt", "stations.txt"},
       link("rec664.txt", "link.txt"), 0},
      {"SUMMARY through a link to the working folder", {"full.txt", "here/mv664.dat", "stations.txt"},
       [](const fs::path& d) { fs::create_directory_symlink(".", d / "here"); }, 1},
      {"STATION DATA as a hard link of mv664.dat", {"full.txt", "summary.txt", "hard.dat"},
       [](const fs::path& d) { fs::create_hard_link(d / "mv664.dat", d / "hard.dat"); }, 2},
      // Not there, but still the name the documentation is read from.
      {"FULL named after a missing kelvor_info.txt", {"kelvor_info.txt", "summary.txt", "stations.txt"},
       [](const fs::path& d) { fs::remove(d / "kelvor_info.txt"); }, 0},
      {"FULL named after STATION DATA", {"stations.txt", "summary.txt", "stations.txt"}, nullptr, 0},
      {"FULL named ./ after SUMMARY", {"./summary.txt", "summary.txt", "stations.txt"}, nullptr, 0},
      {"SUMMARY named after STATION DATA through a folder and back", {"full.txt", "sub/../stations.txt", "stations.txt"},
       [](const fs::path& d) { fs::create_directory(d / "sub"); }, 1},
      {"SUMMARY through a link to STATION DATA not created yet", {"full.txt", "ahead.txt", "stations.txt"},
       link("stations.txt", "ahead.txt"), 1},
      // The answers being read (standard input is answers.bin).
      {"FULL named after its standard input", {"answers.bin", "summary.txt", "stations.txt"}, nullptr, 0},
      {"STATION DATA through a link to its standard input", {"full.txt", "summary.txt", "in.txt"},
       link("answers.bin", "in.txt"), 2},
      // The first refused name in the opening order is the one reported.
      {"all three under one name", {"x.txt", "x.txt", "x.txt"}, nullptr, 1},
      {"FULL after a data file and SUMMARY after STATION DATA", {"mv664.dat", "stations.txt", "stations.txt"},
       nullptr, 1},
      // Reports of an earlier run are neither emptied nor replaced.
      {"FULL named mv664.dat over reports of an earlier run", {"mv664.dat", "summary.txt", "stations.txt"},
       [](const fs::path& d) {
         spit(d / "summary.txt", "an earlier summary\n");
         spit(d / "stations.txt", "earlier stations\n");
       },
       0},
  };
  rows.insert(rows.end(), more.begin(), more.end());

  for (const Row& row : rows) {
    std::vector<std::string> lines = GOOD;
    for (int k = 0; k < 3; ++k) lines[static_cast<std::size_t>(k + 1)] = row.names[static_cast<std::size_t>(k)];
    std::map<std::string, std::string> before;
    ProgramRun r = run_program(join_lines(lines), [&](const fs::path& d) {
      if (row.prepare) row.prepare(d);
      before = entries_of(d);
    });
    const std::string refused_name = row.names[static_cast<std::size_t>(row.refused)];
    expect_end(r, 1, open_failure[row.refused] + field30(refused_name), "", row.label);
    EXPECT_EQ(last_line(r.console), open_failure[row.refused] + field30(refused_name)) << row.label;
    std::map<std::string, std::string> after = entries_of(r.dir);
    for (const char* harness : {"answers.bin", "console.bin", "stderr.bin"}) after.erase(harness);
    EXPECT_EQ(after.size(), before.size()) << row.label << ": files were created";
    for (const auto& kv : before) {
      auto it = after.find(kv.first);
      ASSERT_NE(it, after.end()) << row.label << ": " << kv.first << " is gone";
      EXPECT_TRUE(it->second == kv.second) << row.label << ": " << kv.first << " changed";
    }
    cleanup(r);
  }
}

// ---------------------------------------------------------------------------
// Reports and the console that cannot be written, standard streams closed.

TEST(BadInput, ReportsAndConsoleThatCannotBeWritten) {
  const ProgramRun good = run_program(join_lines(GOOD), nullptr);
  ASSERT_EQ(good.status, 0);
  const char* const labels[3] = {"FULL", "SUMMARY", "STATION DATA"};
  const char* const files[3] = {"full.txt", "summary.txt", "stations.txt"};
  auto write_failure = [&](int report) {
    return " ERROR--Could not write " + std::string(labels[report]) + " output file " + field30("/dev/full");
  };
  const std::string console_failure = " ERROR--Could not write the console output (standard output)";
  for (int report = 0; report < 3; ++report) {
    std::vector<std::string> lines = GOOD;
    lines[static_cast<std::size_t>(report + 1)] = "/dev/full";
    const std::string label = std::string(labels[report]) + " on /dev/full";
    // The run itself goes to its end; the failure is told after it.
    ProgramRun r = run_program(join_lines(lines), nullptr);
    EXPECT_EQ(r.status, 1) << label;
    EXPECT_EQ(r.err, "") << label;
    EXPECT_EQ(r.console, good.console + write_failure(report) + "\n") << label;
    for (int other = 0; other < 3; ++other)
      if (other != report) {
        EXPECT_TRUE(slurp(r.dir / files[other]) == slurp(good.dir / files[other])) << label;
      }
    EXPECT_FALSE(fs::exists(r.dir / files[report])) << label;
    cleanup(r);

    // With the console full as well, both lines go to standard error.
    r = run_program(join_lines(lines), nullptr, "< answers.bin > /dev/full 2> stderr.bin");
    EXPECT_EQ(r.status, 1) << label << " and the console";
    EXPECT_EQ(r.err, write_failure(report) + "\n" + console_failure + "\n") << label << " and the console";
    cleanup(r);
  }
  ProgramRun r = run_program(join_lines(GOOD), nullptr, "< answers.bin > /dev/full 2> stderr.bin");
  EXPECT_EQ(r.status, 1) << "console on /dev/full";
  EXPECT_EQ(r.err, console_failure + "\n");
  for (const char* name : files) EXPECT_TRUE(slurp(r.dir / name) == slurp(good.dir / name)) << name;
  cleanup(r);
  cleanup(good);
}

TEST(BadInput, StandardStreamsClosedOrUnreadable) {
  const ProgramRun good = run_program(join_lines(GOOD), nullptr);
  ASSERT_EQ(good.status, 0);
  struct Row {
    const char* label;
    const char* streams;
    int status;
    std::string last;  // the last console line, when the console is kept
  };
  const std::string option = "the selection option (an integer)";
  const Row rows[] = {
      {"standard output closed", "< answers.bin >&- 2> stderr.bin", 0, ""},
      {"standard output and error closed", "< answers.bin >&- 2>&-", 0, ""},
      {"standard error closed", "< answers.bin > console.bin 2>&-", 0, LAST_LINE_OF_A_NORMAL_END},
      {"standard input closed", "<&- > console.bin 2> stderr.bin", 2, read_error(option) + "end of input"},
      // A folder as standard input fails every read: no end of input.
      {"standard input a folder", "< . > console.bin 2> stderr.bin", 2, read_error(option) + "read error at line 1"},
  };
  for (const Row& row : rows) {
    ProgramRun r = run_program(join_lines(GOOD), nullptr, row.streams);
    EXPECT_EQ(r.status, row.status) << row.label;
    EXPECT_EQ(r.err, "") << row.label;
    if (!row.last.empty()) {
      EXPECT_EQ(last_line(r.console), row.last) << row.label;
    }
    for (const char* name : REPORTS) {
      if (row.status == 0)
        EXPECT_TRUE(slurp(r.dir / name) == slurp(good.dir / name)) << row.label << ": " << name;
      else
        EXPECT_FALSE(fs::exists(r.dir / name)) << row.label << ": " << name;
    }
    if (row.status == 0 && !row.last.empty()) {
      EXPECT_EQ(r.console, good.console) << row.label;
    }
    cleanup(r);
  }
  cleanup(good);
}

// ---------------------------------------------------------------------------
// Reading slips: each spelling runs exactly as the plain answers it stands for.

TEST(BadInput, EmptyValuesAndRepeatCountsReadAsTheirPlainAnswers) {
  auto with = [](std::vector<std::pair<std::size_t, std::vector<std::string>>> changes,
                 std::vector<std::string> lines) {
    // Applied from the last line back, so that earlier indexes stay put.
    for (auto it = changes.rbegin(); it != changes.rend(); ++it) {
      lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(it->first));
      lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(it->first), it->second.begin(), it->second.end());
    }
    return lines;
  };
  // Shape and slope unknown: no area-only question, and criterion 2 refused.
  std::vector<std::string> unknown = GOOD;
  unknown[8] = "125.5 0 0";
  unknown.erase(unknown.begin() + 10);  // the area-only answer
  struct Row {
    const char* label;
    std::vector<std::string> answers, plain;
    std::string shown;  // a console line the slip is seen by
    int times;
  };
  const Row rows[] = {
      {"warnings menu 1 then an empty value", with({{0, {"1", ",", "3"}}}, GOOD), with({{0, {"1", "1", "3"}}}, GOOD),
       "  WARNING:  The user is given several choices on", 2},
      {"criterion 2 refused then an empty value", with({{10, {"2", ",", "3"}}}, unknown),
       with({{10, {"2", "2", "3"}}}, unknown), " ERROR--Invalid similarity choice when either shape and slope are unknown.",
       2},
      {"warnings menu 0000001*2", with({{0, {"0000001*2", "3"}}}, GOOD), with({{0, {"2", "3"}}}, GOOD),
       "  WARNING:  Because of the nature by which stations", 1},
      {"pool size 0000001*25", with({{9, {"0000001*25"}}}, GOOD), with({{9, {"25"}}}, GOOD),
       "   Writing the data for the 25", 1},
      {"pool size with a count of 20 digits", with({{9, {"99999999999999999999*30"}}}, GOOD),
       with({{9, {"30"}}}, GOOD), "   Writing the data for the 30", 1},
      {"basin characteristics 1*125.5 0002*3.5", with({{8, {"1*125.5 0002*3.5"}}}, GOOD),
       with({{8, {"125.5 3.5 3.5"}}}, GOOD), "   Stream Slope         =   3.5", 1},
  };
  for (const Row& row : rows) {
    ProgramRun r = run_program(join_lines(row.answers), nullptr);
    ProgramRun plain = run_program(join_lines(row.plain), nullptr);
    expect_end(r, 0, "   Writing the data for the ", "", row.label);
    EXPECT_EQ(plain.status, 0) << row.label;
    EXPECT_EQ(r.console, plain.console) << row.label;
    for (const char* name : REPORTS)
      EXPECT_TRUE(slurp(r.dir / name) == slurp(plain.dir / name)) << row.label << ": " << name;
    std::size_t seen = 0;
    for (const std::string& line : lines_of(r.console)) seen += line == row.shown;
    EXPECT_EQ(seen, static_cast<std::size_t>(row.times)) << row.label << ": " << row.shown;
    cleanup(r);
    cleanup(plain);
  }
}

// ---------------------------------------------------------------------------
// Spoiled data files.

struct DataRow {
  const char* label;
  std::vector<std::string> answers;
  std::function<void(const fs::path&)> prepare;
  int status;
  std::string prefix;  // of the last console line
  std::string suffix;
  std::string console_holds;  // a line the console must show, when not empty
};

// Replaces the first `from` in a data file by `to`.
std::function<void(const fs::path&)> replace_in(const char* file, std::string from, std::string to) {
  return [=](const fs::path& dir) {
    std::string s = slurp(dir / file);
    std::size_t at = s.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    s.replace(at, from.size(), to);
    spit(dir / file, s);
  };
}

std::function<void(const fs::path&)> write_file(const char* file, std::string content) {
  return [=](const fs::path& dir) { spit(dir / file, content); };
}

std::string binary_junk() {
  std::string s;
  for (int k = 0; k < 50; ++k)
    for (int c = 0; c < 256; ++c) s.push_back(static_cast<char>(c));
  return s;
}

// The database with its 664 records and then 86 of them again (750 in all),
// and a concurrent-record matrix of 700 rows of 14 years.
void more_than_700_records(const fs::path& dir) {
  std::vector<std::string> db = lines_of(slurp(dir / "mv664.dat"));
  std::vector<std::string> out = db;
  for (int k = 1; k <= 86; ++k) out.push_back(db[static_cast<std::size_t>(k)]);
  spit(dir / "mv664.dat", join_lines(out));
  std::string rec;
  for (int i = 1; i <= 700; ++i) {
    for (int j = 1; j <= i; ++j) {
      rec += "  14";
      if (j % 20 == 0 || j == i) rec += "\n";
    }
  }
  spit(dir / "rec664.txt", rec);
}

// A database of 900 stations on the same rivers, from the generator: the
// program reads its 700 and tells beside the console that the matrix holds
// more rows, as for any file beyond its capacity.
void generated_900_stations(const fs::path& dir) {
  const fs::path gen = fs::path(KELVOR_BINARY).parent_path() / "gen_morva_data";
  const std::string cmd = "'" + gen.string() + "' '" + dir.string() + "' --stations 900 > /dev/null";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
}

const std::string FIRST_AREA = "  1.49968 ";  // log10 drainage area of the first station

TEST(BadInput, SpoiledDataFiles) {
  const std::string db_read = " ERROR--Could not read a station record from 'mv664.dat': ";
  const std::string rec_row1 = " ERROR--Could not read row 1 of the concurrent record matrix from 'rec664.txt': ";
  const std::vector<std::string> near = at_station_one('E');
  const std::vector<std::string> near_metric = at_station_one('M');
  const std::vector<DataRow> rows = {
      {"database missing", GOOD, [](const fs::path& d) { fs::remove(d / "mv664.dat"); }, 1,
       " ERROR--Could not open 'mv664.dat'", "", ""},
      {"concurrent-record matrix missing", GOOD, [](const fs::path& d) { fs::remove(d / "rec664.txt"); }, 1,
       " ERROR--Could not open 'rec664.txt'", "", " 664 stations were read in"},
      {"database empty", GOOD, write_file("mv664.dat", ""), 2,
       " ERROR--Could not read the header line from 'mv664.dat': end of input", "", ""},
      {"database of its header only", GOOD,
       [](const fs::path& d) { spit(d / "mv664.dat", lines_of(slurp(d / "mv664.dat"))[0] + "\n"); }, 1,
       " ERROR--Too few stations in 'mv664.dat' for the requested pool", "", " 0 stations were read in"},
      // A record cut short by the end of the file is dropped.
      {"database cut in the middle of record 401", GOOD,
       [](const fs::path& d) {
         std::vector<std::string> l = lines_of(slurp(d / "mv664.dat"));
         l.resize(401);
         spit(d / "mv664.dat", join_lines(l) + lines_of(slurp(d / "mv664.dat"))[401].substr(0, 40));
       },
       0, LAST_LINE_OF_A_NORMAL_END, "", " 400 stations were read in"},
      // Without a header the first record is taken for it.
      {"database without its header line", GOOD,
       [](const fs::path& d) {
         std::vector<std::string> l = lines_of(slurp(d / "mv664.dat"));
         l.erase(l.begin());
         spit(d / "mv664.dat", join_lines(l));
       },
       0, LAST_LINE_OF_A_NORMAL_END, "", " 663 stations were read in"},
      {"database of binary junk", GOOD, write_file("mv664.dat", binary_junk()), 2, db_read, "\" is not a number", ""},
      {"database records of binary junk", GOOD,
       [](const fs::path& d) { spit(d / "mv664.dat", lines_of(slurp(d / "mv664.dat"))[0] + "\n" + binary_junk()); },
       2, db_read, "\" is not a number", ""},
      {"database header of 100,000 characters", GOOD,
       [](const fs::path& d) {
         std::vector<std::string> l = lines_of(slurp(d / "mv664.dat"));
         l[0] = std::string(100000, 'H');
         spit(d / "mv664.dat", join_lines(l));
       },
       0, LAST_LINE_OF_A_NORMAL_END, "", " 664 stations were read in"},
      // The rest of a record's last line is ignored, however long.
      {"database record line of 100,000 characters", GOOD,
       [](const fs::path& d) {
         std::vector<std::string> l = lines_of(slurp(d / "mv664.dat"));
         l[5] += std::string(99000, ' ') + " 1 2 3";
         spit(d / "mv664.dat", join_lines(l));
       },
       0, LAST_LINE_OF_A_NORMAL_END, "", " 664 stations were read in"},
      {"database number of 100,000 digits", GOOD, replace_in("mv664.dat", FIRST_AREA, " " + std::string(100000, '7') + " "),
       2, db_read + "\"777777777777777777777777...\" is out of range", "", ""},
      // NaN and infinity are no values of a station: unreadable.
      {"database value NaN", GOOD, replace_in("mv664.dat", FIRST_AREA, " NaN "), 2, db_read + "\"NaN\" is not a number",
       "", ""},
      {"database value Inf", GOOD, replace_in("mv664.dat", FIRST_AREA, " Inf "), 2, db_read + "\"Inf\" is not a number",
       "", ""},
      {"database value -infinity", GOOD, replace_in("mv664.dat", FIRST_AREA, " -infinity "), 2,
       db_read + "\"-infinity\" is not a number", "", ""},
      {"database value beyond a 32-bit real", GOOD, replace_in("mv664.dat", FIRST_AREA, " 1.0e39 "), 2,
       db_read + "\"1.0e39\" is out of range", "", ""},
      // log10 area 39 reads, but 10^39 square miles has no 32-bit value in
      // square kilometres.
      {"database value beyond a 32-bit real once metric", near_metric, replace_in("mv664.dat", FIRST_AREA, " 39 "),
       2, " ERROR--Could not read station record 1 from 'mv664.dat': a value is out of range", "", ""},
      // An absurd but finite value in the pool's first station: the run goes
      // through (its report shows asterisks where numbers no longer fit).
      {"database absurd finite area in the pool", near, replace_in("mv664.dat", FIRST_AREA, " 3.0e38 "), 0,
       "   Writing the data for the 20", "", ""},
      {"database of 750 records", GOOD, more_than_700_records, 0, LAST_LINE_OF_A_NORMAL_END, "",
       " 700 stations were read in"},
      {"database of 900 stations from the generator", GOOD, generated_900_stations, 0, LAST_LINE_OF_A_NORMAL_END,
       "", " 700 stations were read in"},
      {"concurrent-record matrix empty", GOOD, write_file("rec664.txt", ""), 2, rec_row1 + "end of input", "",
       " 664 stations were read in"},
      // A folder opens for reading but is no file: it cannot be opened.
      {"database a folder", GOOD, [](const fs::path& d) { fs::remove(d / "mv664.dat"); fs::create_directory(d / "mv664.dat"); },
       1, " ERROR--Could not open 'mv664.dat'", "", ""},
      {"concurrent-record matrix a folder", GOOD,
       [](const fs::path& d) { fs::remove(d / "rec664.txt"); fs::create_directory(d / "rec664.txt"); }, 1,
       " ERROR--Could not open 'rec664.txt'", "", " 664 stations were read in"},
      {"documentation a folder", GOOD,
       [](const fs::path& d) { fs::remove(d / "kelvor_info.txt"); fs::create_directory(d / "kelvor_info.txt"); }, 0,
       LAST_LINE_OF_A_NORMAL_END, "", " ERROR--Could not find 'kelvor_info.txt' to load"},
      // A regular file whose every read fails (the program's own memory
      // from address 0): a read error, not the end of the file.
      {"database whose reads fail", GOOD,
       [](const fs::path& d) { fs::remove(d / "mv664.dat"); fs::create_symlink("/proc/self/mem", d / "mv664.dat"); },
       2, " ERROR--Could not read the header line from 'mv664.dat': read error at line 1", "", ""},
      {"concurrent-record matrix cut after row 100", GOOD,
       [](const fs::path& d) {
         std::vector<std::string> l = lines_of(slurp(d / "rec664.txt"));
         std::size_t used = 0;
         for (int i = 1; i <= 100; ++i) used += static_cast<std::size_t>((i + 19) / 20);
         l.resize(used + 1);  // and the first line of row 101
         spit(d / "rec664.txt", join_lines(l));
       },
       2, " ERROR--Could not read row 101 of the concurrent record matrix from 'rec664.txt': end of input", "",
       ""},
      {"concurrent-record matrix of binary junk", GOOD, write_file("rec664.txt", binary_junk()), 2, rec_row1,
       "\" is not a number", ""},
      {"concurrent-record matrix line of 100,000 characters", GOOD,
       [](const fs::path& d) {
         std::vector<std::string> l = lines_of(slurp(d / "rec664.txt"));
         for (int k = 0; k < 25000; ++k) l[5] += "   1";
         spit(d / "rec664.txt", join_lines(l));
       },
       0, LAST_LINE_OF_A_NORMAL_END, "", ""},
      // A line no data file comes near is refused before it takes the memory.
      {"concurrent-record matrix line over a megabyte", GOOD,
       [](const fs::path& d) {
         std::vector<std::string> l = lines_of(slurp(d / "rec664.txt"));
         l[5] += std::string(1 << 20, ' ');
         spit(d / "rec664.txt", join_lines(l));
       },
       2, " ERROR--Could not read row 6 of the concurrent record matrix from 'rec664.txt': line 6 is longer than",
       " 1048576 characters", ""},
      {"database a named pipe", GOOD,
       [](const fs::path& d) {
         fs::remove(d / "mv664.dat");
         ASSERT_EQ(mkfifo((d / "mv664.dat").c_str(), 0600), 0);
       },
       1, " ERROR--Could not open 'mv664.dat'", "", ""},
      {"concurrent-record matrix field NaN", GOOD, replace_in("rec664.txt", "  14\n", " NaN\n"), 2,
       rec_row1 + "\" NaN\" is not a number", "", ""},
      {"concurrent-record matrix field beyond a 32-bit real", GOOD, replace_in("rec664.txt", "  14\n", "9e38\n"), 2,
       rec_row1 + "\"9e38\" is out of range", "", ""},
      // The documentation is copied as it stands, 80 columns a line; without
      // it the run goes on.
      {"documentation missing", GOOD, [](const fs::path& d) { fs::remove(d / "kelvor_info.txt"); }, 0,
       LAST_LINE_OF_A_NORMAL_END, "", " ERROR--Could not find 'kelvor_info.txt' to load"},
      {"documentation of binary junk", GOOD, write_file("kelvor_info.txt", binary_junk()), 0,
       LAST_LINE_OF_A_NORMAL_END, "", ""},
      {"documentation line of 100,000 characters", GOOD,
       write_file("kelvor_info.txt", std::string(100000, 'x') + "\nshort\n"), 0, LAST_LINE_OF_A_NORMAL_END, "",
       ""},
      // A pooled station without years of record of its own: its sampling
      // variance is infinite, and the covariance check stops the run.
      {"concurrent-record matrix without the years of a pooled station", near,
       replace_in("rec664.txt", "  14\n", "   0\n"), 1, " ERROR--", "", ""},
  };

  // A station file cut short beside the whole matrix is a mismatched pair:
  // said on standard error, the console and reports as they always were.
  const std::map<std::string, int> mismatched = {{"database of its header only", 0},
                                                 {"database cut in the middle of record 401", 400},
                                                 {"database without its header line", 663},
                                                 {"database of 900 stations from the generator", 700}};
  std::map<std::string, ProgramRun> good_runs;  // one good run per answer set, for the prefix check
  for (const DataRow& row : rows) {
    std::string answers = join_lines(row.answers);
    ProgramRun r = run_program(answers, row.prepare);
    const auto m = mismatched.find(row.label);
    expect_end(r, row.status, row.prefix, row.suffix, row.label,
               m == mismatched.end() ? ""
                                     : "kelvor2003: warning: rec664.txt holds rows for more stations than the " +
                                           std::to_string(m->second) + " of mv664.dat: the two files are not one pair\n");
    if (!row.console_holds.empty()) {
      EXPECT_NE(r.console.find(row.console_holds + "\n"), std::string::npos) << row.label;
    }
    if (row.status != 0) {
      if (!good_runs.count(answers)) good_runs[answers] = run_program(answers, nullptr);
      const ProgramRun& good = good_runs[answers];
      ASSERT_EQ(good.status, 0) << "the good run of " << row.label;
      for (const char* name : REPORTS) {
        std::string left = slurp(r.dir / name), full = slurp(good.dir / name);
        EXPECT_EQ(full.compare(0, left.size(), left), 0)
            << row.label << ": " << name << " is not the beginning of a good run's";
      }
      // Stopped before the regression: the SUMMARY holds its dialogue blocks.
      EXPECT_TRUE(starts_with(slurp(r.dir / "summary.txt"), "  SUMMARY OF SITE-SPECIFIC FLOOD FREQUENCY\n"))
          << row.label;
    }
    cleanup(r);
  }
  for (auto& kv : good_runs) cleanup(kv.second);
}

// An answer over the reader's cap of 1 MB is a read error of that answer,
// before it can take the memory, whichever answer it is.
TEST(BadInput, AnAnswerOverAMegabyteIsAReadError) {
  const std::string huge(std::size_t{1} << 21, 'x');
  struct Row {
    std::size_t answer;
    const char* what;
  };
  for (const Row& row : {Row{0, "the selection option (an integer)"}, Row{5, "the site id"},
                         Row{8, "the drainage area, shape and slope (three numbers)"}}) {
    std::vector<std::string> answers = GOOD;
    answers[row.answer] = huge;
    ProgramRun r = run_program(join_lines(answers), nullptr);
    expect_end(r, 2, read_error(row.what), "line " + std::to_string(row.answer + 1) + " is longer than 1048576 characters",
               row.what);
    cleanup(r);
  }
}

// A read that fails part-way through a file (one EIO, injected by the
// system-call tracer on the second read of rec664.txt) is a read error: the
// matrix row it cut is not taken as a row, and no later row is read shifted.
TEST(BadInput, AReadFailingPartWayThroughAFileIsAReadError) {
  if (std::system("strace -o /dev/null true > /dev/null 2>&1") != 0) GTEST_SKIP() << "no working strace here";
  for (const char* file : {"rec664.txt", "mv664.dat"}) {
    // A sanitizer build's leak check cannot run under a tracer.
    const std::string wrapper = std::string("env ASAN_OPTIONS=detect_leaks=0 strace -o /dev/null -P ") + file +
                                " -e trace=read -e inject=read:error=EIO:when=2";
    ProgramRun r = run_program(join_lines(GOOD), nullptr, "< answers.bin > console.bin 2> /dev/null", wrapper);
    const std::string prefix = std::string(" ERROR--Could not read ") +
                               (file[0] == 'r' ? "row " : "a station record");
    expect_end(r, 2, prefix, "': read error at line " + std::string(file[0] == 'r' ? "894" : "410"), file);
    EXPECT_NE(last_line(r.console).find(std::string("from '") + file + "'"), std::string::npos) << file;
    cleanup(r);
  }
}

}  // namespace
