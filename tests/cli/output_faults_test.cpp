// kelvor's outputs under injected faults: a rename that fails part-way through
// a command's outputs, two imports into one folder at once, and the signals
// that end a run. The earlier outputs must stay whole and no temporary file
// may be left behind.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "support/run_command.h"
#include "support/text_lines.h"

using namespace testing_support;

namespace {

const std::string CLI = "'" KELVOR_CLI "'";
const std::string SITE = " --id T --lat 43:12:30 --lon -101:05:00 --area 125.5 --shape 2.75 --slope 12.5";
const fs::path DATA = fs::path(KELVOR_SOURCE_DIR) / "data";

// Names in `dir` that start with a dot and are not the harness's own: the
// temporaries and the kept old files of the writer are hidden.
std::vector<std::string> hidden_files(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    if (name[0] == '.' && name != ".stdout.bin" && name != ".stderr.bin") out.push_back(name);
  }
  return out;
}

// Runs a shell script in `dir` (for pipes, background jobs and limits).
void run_script(const fs::path& dir, const std::string& script) {
  spit_file(dir / "run.sh", script + "\n");
  run_in(dir, "bash run.sh");
}

// Whether strace can run a program here (it needs ptrace, which some
// containers refuse).
bool strace_works() {
  return std::system("strace -f -o /dev/null true > /dev/null 2>&1") == 0;
}

// strace following the program's threads; a sanitizer build's leak check
// cannot run under a tracer, so it is off there.
const std::string STRACE = "env ASAN_OPTIONS=detect_leaks=0 strace -f ";

// strace's way to make the n-th rename of the program fail with EIO.
std::string failing_rename(int n) {
  return STRACE + "-o /dev/null -e trace=rename,renameat,renameat2 -e inject=rename,renameat,renameat2:error=EIO:when=" +
         std::to_string(n) + " ";
}

}  // namespace

TEST(OutputFaults, AFailedRenameLeavesEveryEarlierOutputAsItWas) {
  if (!strace_works()) GTEST_SKIP() << "strace cannot trace programs here";
  struct Case {
    const char* label;
    std::string command;
    std::vector<std::string> outputs;  // each holds "old <name>" before the run
    int failing;                       // the rename made to fail (1 = the first)
    std::string message;
  };
  const std::string d = " --data '" + DATA.string() + "'";
  const std::vector<Case> cases = {
      {"estimate, the second of three", "estimate" + d + SITE + " -o a.txt --svg-curve b.svg --html c.html",
       {"a.txt", "b.svg", "c.html"}, 2, "cannot write 'b.svg': Input/output error"},
      {"estimate, the last of three", "estimate" + d + SITE + " -o a.txt --svg-curve b.svg --html c.html",
       {"a.txt", "b.svg", "c.html"}, 3, "cannot write 'c.html': Input/output error"},
      {"import, the matrix after the station file", "import st.csv --periods pe.csv --out set",
       {"set/mv664.dat", "set/rec664.txt"}, 2, "cannot write 'set/rec664.txt': Input/output error"},
      {"import, the station file", "import st.csv --periods pe.csv --out set", {"set/mv664.dat", "set/rec664.txt"},
       1, "cannot write 'set/mv664.dat': Input/output error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ScratchDir dir;
    fs::copy_file(fs::path(KELVOR_SOURCE_DIR) / "docs/examples/stations25.csv", dir.path / "st.csv");
    fs::copy_file(fs::path(KELVOR_SOURCE_DIR) / "docs/examples/periods25.csv", dir.path / "pe.csv");
    fs::create_directory(dir.path / "set");
    for (const std::string& o : c.outputs) spit_file(dir.path / o, "old " + o + "\n");
    CommandRun r = run_in(dir.path, failing_rename(c.failing) + CLI + " " + c.command);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    for (const std::string& o : c.outputs) EXPECT_EQ(slurp_file(dir.path / o), "old " + o + "\n") << o;
    EXPECT_EQ(hidden_files(dir.path), std::vector<std::string>{});

    // Without the fault the same command replaces them all.
    CommandRun good = run_in(dir.path, CLI + " " + c.command);
    EXPECT_EQ(good.status, 0) << good.err;
    for (const std::string& o : c.outputs) EXPECT_NE(slurp_file(dir.path / o), "old " + o + "\n") << o;
  }
}

TEST(OutputFaults, OutputsAreSyncedBeforeTheRenameAndTheFolderAfter) {
  if (!strace_works()) GTEST_SKIP() << "strace cannot trace programs here";
  ScratchDir dir;
  CommandRun r = run_in(dir.path, STRACE + "-o trace.txt -e trace=fsync,rename,renameat,renameat2 " + CLI +
                                      " estimate --data '" + DATA.string() + "'" + SITE + " -o a.txt --html b.html");
  ASSERT_EQ(r.status, 0) << r.err;
  // The calls in order: two fsyncs of the files, the two renames, the folder's fsync.
  std::string order;
  for (const std::string& line : lines_of(slurp_file(dir.path / "trace.txt"))) {
    if (line.find("fsync(") != std::string::npos) order += 'S';
    if (line.find("rename") != std::string::npos) order += 'R';
  }
  EXPECT_EQ(order, "SSRRS");
}

TEST(OutputFaults, ASecondImportOrAReaderWaitsForTheImportUnderWay) {
  if (!strace_works()) GTEST_SKIP() << "strace cannot trace programs here";
  ScratchDir dir;
  // Two imports that differ in both files: a station value and a period.
  std::string st = slurp_file(fs::path(KELVOR_SOURCE_DIR) / "docs/examples/stations25.csv");
  std::string pe = slurp_file(fs::path(KELVOR_SOURCE_DIR) / "docs/examples/periods25.csv");
  spit_file(dir.path / "a.csv", st);
  spit_file(dir.path / "a_p.csv", pe);
  st.replace(st.find("48.9"), 4, "48.8");
  pe.replace(pe.find("1969"), 4, "1968");
  spit_file(dir.path / "b.csv", st);
  spit_file(dir.path / "b_p.csv", pe);
  const std::string import_a = CLI + " import a.csv --periods a_p.csv --out ", import_b = CLI + " import b.csv --periods b_p.csv --out ";
  const std::string both = " --concurrent m.csv -o s.csv";
  ASSERT_EQ(run_in(dir.path, import_a + "A").status, 0);
  ASSERT_EQ(run_in(dir.path, import_b + "B").status, 0);
  auto pair_of = [&](const std::string& d) {
    return slurp_file(dir.path / d / "mv664.dat") + slurp_file(dir.path / d / "rec664.txt");
  };
  const std::string pair_a = pair_of("A"), pair_b = pair_of("B");
  ASSERT_NE(slurp_file(dir.path / "A/mv664.dat"), slurp_file(dir.path / "B/mv664.dat"));
  ASSERT_NE(slurp_file(dir.path / "A/rec664.txt"), slurp_file(dir.path / "B/rec664.txt"));
  ASSERT_EQ(run_in(dir.path, CLI + " export --data A" + both).status, 0);
  const std::string export_a = slurp_file(dir.path / "s.csv") + slurp_file(dir.path / "m.csv");
  ASSERT_EQ(run_in(dir.path, CLI + " export --data B" + both).status, 0);
  const std::string export_b = slurp_file(dir.path / "s.csv") + slurp_file(dir.path / "m.csv");

  // Import A into a folder holding B's pair pauses 0.4 s after its first
  // rename; meanwhile a second import (of B) and a reader (export) start.
  // Without the folder's lock B's import ends inside A's pause (a new
  // station file of B beside A's matrix) and the reader sees A's station file
  // beside B's matrix.
  const std::string paused = STRACE + "-o /dev/null -e trace=rename,renameat,renameat2 "
                             "-e inject=rename,renameat,renameat2:delay_exit=400000:when=1 ";
  for (const char* second : {"import", "reader"}) {
    SCOPED_TRACE(second);
    fs::remove_all(dir.path / "set");
    ASSERT_EQ(run_in(dir.path, import_b + "set").status, 0);
    const std::string other = std::string(second) == "import" ? import_b + "set > /dev/null 2>&1"
                                                              : CLI + " export --data set -o r.csv --concurrent rm.csv 2>/dev/null";
    // The second command starts once A's first rename has landed (A is then in
    // its pause, holding the lock), however slow the machine: a fixed sleep
    // let B go first on a loaded or instrumented build.
    run_script(dir.path, paused + import_a + "set > /dev/null 2>&1 & "
                         "until cmp -s set/mv664.dat A/mv664.dat || cmp -s set/rec664.txt A/rec664.txt; "
                         "do sleep 0.01; done; " + other + "; wait");
    if (std::string(second) == "import") {
      EXPECT_TRUE(pair_of("set") == pair_b) << "the second import did not come after the first";
    } else {
      EXPECT_TRUE(pair_of("set") == pair_a);
      const std::string seen = slurp_file(dir.path / "r.csv") + slurp_file(dir.path / "rm.csv");
      EXPECT_TRUE(seen == export_a) << "the reader saw a mixed pair";
    }
    EXPECT_EQ(hidden_files(dir.path / "set"), std::vector<std::string>{});
  }
}

TEST(OutputFaults, AnImportInterruptedBetweenItsRenamesEndsWithTheWholeNewPair) {
  if (!strace_works()) GTEST_SKIP() << "strace cannot trace programs here";
  ScratchDir dir;
  fs::copy_file(fs::path(KELVOR_SOURCE_DIR) / "docs/examples/stations25.csv", dir.path / "st.csv");
  fs::copy_file(fs::path(KELVOR_SOURCE_DIR) / "docs/examples/periods25.csv", dir.path / "pe.csv");
  ASSERT_EQ(run_in(dir.path, CLI + " import st.csv --periods pe.csv --out new").status, 0);
  fs::create_directory(dir.path / "set");
  spit_file(dir.path / "set/mv664.dat", "old stations\n");
  spit_file(dir.path / "set/rec664.txt", "old matrix\n");
  // The import pauses after its first rename, and a kill comes in the pause
  // (SIGTERM: a background job of a script ignores SIGINT).
  run_script(dir.path, STRACE + "-o /dev/null -e trace=rename,renameat,renameat2 "
                       "-e inject=rename,renameat,renameat2:delay_exit=400000:when=1 " + CLI +
                       " import st.csv --periods pe.csv --out set > /dev/null 2>&1 & tracer=$!; "
                       // The kill waits for the first rename (at most 60 s), however slow the
                       // machine: a fixed pause let it come before on a loaded sanitizer build.
                       "for i in $(seq 6000); do cmp -s set/mv664.dat new/mv664.dat && break; "
                       "cmp -s set/rec664.txt new/rec664.txt && break; sleep 0.01; done; "
                       "kill -TERM $(pgrep -P $tracer); wait $tracer; echo $? > st.txt");
  EXPECT_EQ(slurp_file(dir.path / "st.txt"), "143\n");
  EXPECT_EQ(slurp_file(dir.path / "set/mv664.dat"), slurp_file(dir.path / "new/mv664.dat"));
  EXPECT_EQ(slurp_file(dir.path / "set/rec664.txt"), slurp_file(dir.path / "new/rec664.txt"));
  EXPECT_EQ(hidden_files(dir.path / "set"), std::vector<std::string>{});
}

// Readers that start while an import pauses between its two renames (a new
// station file beside the old matrix) wait for it and read the new pair
// whole, through the image cache or not.
TEST(OutputFaults, ReadersWaitForAnImportBetweenItsRenames) {
  if (!strace_works()) GTEST_SKIP() << "strace cannot trace programs here";
  ScratchDir dir;
  fs::copy_file(fs::path(KELVOR_SOURCE_DIR) / "docs/examples/stations25.csv", dir.path / "st.csv");
  fs::copy_file(fs::path(KELVOR_SOURCE_DIR) / "docs/examples/periods25.csv", dir.path / "pe.csv");
  ASSERT_EQ(run_in(dir.path, CLI + " import st.csv --periods pe.csv --out new").status, 0);
  const std::string est = " estimate --format csv --stations 20" + SITE + " --data ";
  const CommandRun want = run_in(dir.path, CLI + est + "new --no-cache");
  ASSERT_EQ(want.status, 0) << want.err;
  for (const char* cache : {"--no-cache", ""}) {
    SCOPED_TRACE(cache);
    fs::remove_all(dir.path / "set");
    fs::create_directory(dir.path / "set");
    for (const char* f : {"mv664.dat", "rec664.txt"}) fs::copy_file(DATA / f, dir.path / "set" / f);
    run_script(dir.path, STRACE + "-o /dev/null -e trace=rename,renameat,renameat2 "
                         "-e inject=rename,renameat,renameat2:delay_exit=400000:when=1 " + CLI +
                         " import st.csv --periods pe.csv --out set > /dev/null 2>&1 & "
                         "until cmp -s set/mv664.dat new/mv664.dat; do sleep 0.01; done; " +
                         CLI + est + "set " + cache + " > r.out 2> r.err; wait");
    EXPECT_EQ(slurp_file(dir.path / "r.err"), "");
    EXPECT_EQ(slurp_file(dir.path / "r.out"), want.out);
  }
}

// An import killed between its renames (SIGKILL: nothing can hold it) leaves
// its journal. A reader that may not write the folder refuses the half pair
// and says who can put it right; the next run of one who can finishes it.
TEST(OutputFaults, AnImportKilledBetweenItsRenamesIsFinishedByTheNextRun) {
  if (!strace_works()) GTEST_SKIP() << "strace cannot trace programs here";
  ScratchDir dir;
  fs::permissions(dir.path, fs::perms(0755));
  fs::copy_file(fs::path(KELVOR_SOURCE_DIR) / "docs/examples/stations25.csv", dir.path / "st.csv");
  fs::copy_file(fs::path(KELVOR_SOURCE_DIR) / "docs/examples/periods25.csv", dir.path / "pe.csv");
  ASSERT_EQ(run_in(dir.path, CLI + " import st.csv --periods pe.csv --out new").status, 0);
  fs::create_directory(dir.path / "set");
  for (const char* f : {"mv664.dat", "rec664.txt"}) fs::copy_file(DATA / f, dir.path / "set" / f);
  run_script(dir.path, STRACE + "-o /dev/null -e trace=rename,renameat,renameat2 "
                       "-e inject=rename,renameat,renameat2:delay_exit=2000000:when=1 " + CLI +
                       " import st.csv --periods pe.csv --out set > /dev/null 2>&1 & tracer=$!; "
                       "until cmp -s set/mv664.dat new/mv664.dat; do sleep 0.01; done; "
                       "kill -KILL $(pgrep -P $tracer); wait $tracer");
  ASSERT_TRUE(fs::exists(dir.path / "set/.kelvor-import"));
  ASSERT_EQ(slurp_file(dir.path / "set/rec664.txt"), slurp_file(DATA / "rec664.txt"));
  const CommandRun refused =
      run_in(dir.path, "setpriv --reuid=65534 --regid=65534 --clear-groups " + CLI + " check --data set");
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find("half replaced by an import that did not finish"), std::string::npos) << refused.err;
  EXPECT_NE(refused.err.find("a user who may write the folder"), std::string::npos) << refused.err;
  const CommandRun fixed = run_in(dir.path, CLI + " check --data set");
  EXPECT_EQ(fixed.status, 0) << fixed.err;
  EXPECT_EQ(slurp_file(dir.path / "set/mv664.dat"), slurp_file(dir.path / "new/mv664.dat"));
  EXPECT_EQ(slurp_file(dir.path / "set/rec664.txt"), slurp_file(dir.path / "new/rec664.txt"));
  EXPECT_EQ(hidden_files(dir.path / "set"), std::vector<std::string>{});
}

namespace {

// Starts kelvor with `args` in `dir` (standard output and error to files).
pid_t start(const fs::path& dir, const std::vector<std::string>& args) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::chdir(dir.c_str()) != 0) ::_exit(99);
    std::FILE* out = std::freopen(".stdout.bin", "w", stdout);
    std::FILE* err = std::freopen(".stderr.bin", "w", stderr);
    if (!out || !err) ::_exit(99);
    std::vector<char*> argv;
    std::string program = KELVOR_CLI;
    argv.push_back(program.data());
    std::vector<std::string> copy = args;
    for (std::string& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execv(KELVOR_CLI, argv.data());
    ::_exit(98);
  }
  return pid;
}

int status_of(pid_t pid) {
  int raw = 0;
  ::waitpid(pid, &raw, 0);
  return WIFEXITED(raw) ? WEXITSTATUS(raw) : 1000 + WTERMSIG(raw);
}

}  // namespace

TEST(OutputFaults, InterruptedRunsRemoveTheirTemporariesAndKeepEarlierOutputs) {
  const std::vector<std::string> outputs = {"c.csv", "r.csv", "p.svg"};
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(sig);
    ScratchDir dir;
    for (const std::string& o : outputs) spit_file(dir.path / o, "earlier " + o + "\n");
    // The whole default grid: many seconds of work once the three temporaries exist.
    const pid_t pid = start(dir.path, {"cv", "--data", DATA.string(), "--threads", "2", "-o", "c.csv", "--residuals",
                                       "r.csv", "--svg", "p.svg"});
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (hidden_files(dir.path).size() < 3 && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(hidden_files(dir.path).size(), 3u) << "the temporaries never appeared";
    ::kill(pid, sig);
    EXPECT_EQ(status_of(pid), 128 + sig);
    EXPECT_EQ(hidden_files(dir.path), std::vector<std::string>{});
    for (const std::string& o : outputs) EXPECT_EQ(slurp_file(dir.path / o), "earlier " + o + "\n") << o;
  }
}

TEST(OutputFaults, ABrokenPipeOrTheFileSizeLimitEndsTheRunWithoutTemporaries) {
  struct Case {
    const char* label;
    std::string command;  // through the shell; prints the status into st.txt
    int status;
  };
  const std::string run = CLI + " estimate --data '" + DATA.string() + "'" + SITE;
  const std::vector<Case> cases = {
      // The reader is gone before the table is written.
      {"standard output a closed pipe", "{ sleep 0.3; " + run + " --html r.html; echo $? > st.txt; } | true",
       128 + SIGPIPE},
      // The report (far above 4 KiB) passes the limit on the way to its temporary.
      {"the report above the file-size limit", "( ulimit -f 4; " + run + " --html r.html -o - > /dev/null; echo $? > st.txt )",
       128 + SIGXFSZ},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ScratchDir dir;
    spit_file(dir.path / "r.html", "earlier report\n");
    run_script(dir.path, c.command);
    EXPECT_EQ(slurp_file(dir.path / "st.txt"), std::to_string(c.status) + "\n");
    EXPECT_EQ(slurp_file(dir.path / "r.html"), "earlier report\n");
    EXPECT_EQ(hidden_files(dir.path), std::vector<std::string>{});
  }
}
