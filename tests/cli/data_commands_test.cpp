// kelvor check, export and import as whole commands: exit statuses, messages
// on standard error, and a refused import leaving its folder untouched.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace fs = std::filesystem;

namespace {

// Reads the whole file in binary, so comparisons see the exact bytes, line ends included. A file
// that cannot be opened gives an empty string rather than an error.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The temporary stream is destroyed at the end of the statement, which flushes and closes the file
// before a later command can read it. Existing content is replaced.
void spit(const fs::path& p, const std::string& s) { std::ofstream(p, std::ios::binary) << s; }

struct CmdRun {
  // Stays -1 when the shell did not exit normally, so it matches no expected exit status.
  int status = -1;
  std::string out, err;
};

class DataCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/kelvor_data_cmd_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir = pattern;
  }
  // Removes symbolic links themselves and not what they point to, so a link to /dev/zero left by a
  // test does no harm here.
  void TearDown() override { fs::remove_all(dir); }

  // Runs in the scratch folder, so relative names in args resolve there. The shell parses args as
  // given: callers must quote paths that may hold spaces. Each call overwrites out.txt and
  // err.txt, hence the copies in the result.
  CmdRun kelvor(const std::string& args) {
    // A hang (reading a pipe, say) ends as status 124.
    std::string cmd = "cd '" + dir.string() + "' && timeout 60 '" KELVOR_CLI "' " + args + " > out.txt 2> err.txt";
    int rc = std::system(cmd.c_str());
    CmdRun r;
    r.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    r.out = slurp(dir / "out.txt");
    r.err = slurp(dir / "err.txt");
    return r;
  }

  fs::path dir;
  const std::string data = std::string(KELVOR_SOURCE_DIR) + "/data";
  const std::string examples = std::string(KELVOR_SOURCE_DIR) + "/docs/examples";
};

TEST_F(DataCommands, CheckOfTheBundledSetPasses) {
  CmdRun r = kelvor("check --data '" + data + "'");
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  // The limits of applicability follow the verdict: the bundled stations'
  // ranges of area, slope and shape (to three figures) and their extent.
  EXPECT_EQ(r.out, data + ": usable: 664 stations, 0 errors, 0 warnings\n"
                   "Limits of applicability (the stations' ranges; a site outside them is an extrapolation):\n"
                   "  drainage area  0.186 to 28506 mi2\n"
                   "  stream slope   0.3 to 128 ft/mi\n"
                   "  basin shape    1.05 to 15\n"
                   "  latitude       41.02 to 44.98 N\n"
                   "  longitude      97.29 to 104.95 W\n"
                   "Pool sizes: 20 to 50 stations for estimates; 20 to 50 for kelvor cv (one station left out)\n"
                  "Coordinate system: EPSG:4269, NAD83 longitudes and latitudes (no crs.txt in the folder: the "
                  "default)\n");
}

TEST_F(DataCommands, CheckOfABrokenSetNamesTheLineAndFails) {
  fs::create_directory(dir / "bad");
  for (const char* f : {"mv664.dat", "rec664.txt", "kelvor_info.txt"}) fs::copy(data + "/" + f, dir / "bad" / f);
  std::string db = slurp(dir / "bad/mv664.dat");
  std::size_t line3 = db.find('\n', db.find('\n') + 1) + 1;  // the second record
  db.replace(line3 + 40, 1, "x");                               // inside its LOGCDA
  spit(dir / "bad/mv664.dat", db);
  CmdRun r = kelvor("check --data bad");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("mv664.dat, line 3, field 9 (LOGCDA): error: "), std::string::npos) << r.out;
  // The program's read stops at that record: one station read before it.
  EXPECT_NE(r.out.find("bad: NOT usable: 1 station, 1 error, 0 warnings\n"), std::string::npos) << r.out;
}

TEST_F(DataCommands, ExportThenImportGivesTheBundledFiles) {
  ASSERT_EQ(kelvor("export --data '" + data + "' -o s.csv --concurrent m.csv").status, 0);
  CmdRun r = kelvor("import s.csv --concurrent m.csv --out set");
  ASSERT_EQ(r.status, 0) << r.err;
  // Compared inside EXPECT_TRUE so that a mismatch does not print both files in full.
  EXPECT_TRUE(slurp(dir / "set/mv664.dat") == slurp(data + "/mv664.dat"));
  EXPECT_TRUE(slurp(dir / "set/rec664.txt") == slurp(data + "/rec664.txt"));
}

TEST_F(DataCommands, WorkedExampleImportsAndChecks) {
  CmdRun r = kelvor("import '" + examples + "/stations25.csv' --periods '" + examples + "/periods25.csv' --out mine");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "mine: wrote mv664.dat (25 stations) and rec664.txt\n");
  CmdRun c = kelvor("check --data mine");
  EXPECT_EQ(c.status, 0) << c.out;
  // A warning alone leaves the set usable and the status 0.
  EXPECT_NE(c.out.find("mine: usable: 25 stations, 0 errors, 1 warning"), std::string::npos) << c.out;
}

TEST_F(DataCommands, RefusedImportWritesNothing) {
  std::string st = slurp(examples + "/stations25.csv"), pe = slurp(examples + "/periods25.csv");
  fs::create_directory(dir / "set");
  // Recognisable old contents: any write to either file by a refused import shows up in the
  // comparisons below.
  spit(dir / "set/mv664.dat", "old database\n");
  spit(dir / "set/rec664.txt", "old matrix\n");
  struct Case {
    const char* name;
    std::string stations, periods, message;
  };
  std::string junk = st;
  junk.replace(junk.find("48.9"), 4, "4x.9");
  std::string dup = st + st.substr(st.find('\n') + 1, st.find('\n', st.find('\n') + 1) - st.find('\n'));
  const Case cases[] = {
      {"junk", junk, pe, "stations.csv, line 2, column \"area_sqmi\": \"4x.9\" is not a number"},
      {"missing_column", "station,lat\n1,2\n", pe, "no column \"lon\""},
      {"duplicate", dup, pe, "line 27, column \"station\": station 6300100 is already in line 2"},
      {"period_reversed", st, pe + "6300100,1990,1980\n", "periods.csv, line 27, column \"end\": the period ends"},
      {"unknown_station", st, pe + "777,1990,1995\n", "periods.csv, line 27, column \"station\": station 777 is not"},
      {"bom_crlf_junk", "\xEF\xBB\xBF" + [&] {
         std::string s;
         for (char c : junk) s += c == '\n' ? std::string("\r\n") : std::string(1, c);
         return s;
       }(), pe, "stations.csv, line 2, column \"area_sqmi\""},
  };
  // The cases share one 'set' folder that is not reset between them, so damage done by one case
  // also fails the later ones.
  for (const Case& c : cases) {
    spit(dir / "stations.csv", c.stations);
    spit(dir / "periods.csv", c.periods);
    CmdRun r = kelvor("import stations.csv --periods periods.csv --out set");
    EXPECT_EQ(r.status, 1) << c.name;
    EXPECT_NE(r.err.find("kelvor: error: " + std::string()), std::string::npos) << c.name;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.name << ": " << r.err;
    EXPECT_NE(r.err.find("import refused: nothing was written to 'set'"), std::string::npos) << c.name;
    EXPECT_EQ(slurp(dir / "set/mv664.dat"), "old database\n") << c.name;
    EXPECT_EQ(slurp(dir / "set/rec664.txt"), "old matrix\n") << c.name;
    std::size_t files = 0;
    // Adds 1 for each regular file; the two expected are the old database and matrix.
    for (auto& e : fs::directory_iterator(dir / "set")) files += e.is_regular_file();
    EXPECT_EQ(files, 2u) << c.name << ": a temporary file was left";
  }
  // A refused import into a folder that does not exist does not create it.
  spit(dir / "stations.csv", junk);
  // periods.csv still holds the unaltered periods from the last case, so the bad station value is
  // the reason for refusal.
  EXPECT_EQ(kelvor("import stations.csv --periods periods.csv --out newset").status, 1);
  EXPECT_FALSE(fs::exists(dir / "newset"));
}

TEST_F(DataCommands, InputsThatAreNoRegularFilesAreRefusedUnread) {
  // A pipe waits for a writer and /dev/zero never ends: neither is read.
  fs::create_directory(dir / "set");
  for (const char* f : {"mv664.dat", "rec664.txt", "kelvor_info.txt"}) fs::copy(data + "/" + f, dir / "set" / f);
  ASSERT_EQ(mkfifo((dir / "pipe").c_str(), 0600), 0);
  for (const char* target : {"pipe", "/dev/zero"}) {
    // A relative link target would be resolved from 'set', where the link lives, so the pipe is
    // given by its full path.
    const fs::path link = fs::path(target).is_absolute() ? fs::path(target) : dir / target;
    // create_symlink fails if the name exists. The first pass removes the copied file, the second
    // the link to the pipe.
    fs::remove(dir / "set/rec664.txt");
    fs::create_symlink(link, dir / "set/rec664.txt");
    CmdRun check = kelvor("check --data set");
    // Also rules out a hang, which would give 124.
    EXPECT_EQ(check.status, 1) << target;
    EXPECT_NE(check.out.find("rec664.txt: error: cannot be read: it is not a regular file"), std::string::npos)
        << target << ": " << check.out;
    CmdRun exp = kelvor("export --data set -o out.csv");
    EXPECT_EQ(exp.status, 1) << target;
    EXPECT_FALSE(fs::exists(dir / "out.csv")) << target;
    // One path serves as both stations and periods, so the message names the same file whichever
    // is opened first.
    CmdRun imp = kelvor(std::string("import ") + link.string() + " --periods " + link.string() + " --out new");
    EXPECT_EQ(imp.status, 1) << target;
    EXPECT_NE(imp.err.find("cannot read '" + link.string() + "': it is not a regular file"), std::string::npos)
        << imp.err;
  }
}

TEST_F(DataCommands, UsageErrors) {
  // Status 2 is for a wrong command line, 1 for bad input. No s.csv exists here, so a 2 also shows
  // that the options are judged before the file is opened.
  EXPECT_EQ(kelvor("import s.csv --out x").status, 2);  // neither --periods nor --concurrent
  EXPECT_EQ(kelvor("import s.csv --periods p.csv --concurrent m.csv --out x").status, 2);
  EXPECT_EQ(kelvor("export --data '" + data + "'").status, 2);  // no -o
  // The options are complete this time, so the absent file decides the status.
  CmdRun missing = kelvor("import nothere.csv --periods p.csv --out x");
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.err.find("cannot read 'nothere.csv'"), std::string::npos) << missing.err;
  CmdRun help = kelvor("import --help");
  EXPECT_NE(help.out.find("Example:"), std::string::npos);
}

}  // namespace
