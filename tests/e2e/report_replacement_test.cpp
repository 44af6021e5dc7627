// kelvor2003's reports over existing ones: a run cut short by a signal
// leaves the old reports as they were and no temporaries; a run that ends by
// a path of its own (end of input, a fatal stop, a normal end) leaves
// exactly the bytes it leaves over no old reports.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/run_command.h"

namespace {

namespace fs = std::filesystem;
using namespace testing_support;

const std::vector<std::string> REPORTS = {"full.txt", "summary.txt", "stations.txt"};
const std::string NAMES = "3\nfull.txt\nsummary.txt\nstations.txt\n";
const std::string SITE = "E\nTALLOW CREEK NEAR BRISKET\n43 12 30\n101 5 0\n125.5 2.75 12.5\n";

void data_folder(const fs::path& dir) {
  for (const char* f : {"mv664.dat", "rec664.txt", "kelvor_info.txt"})
    fs::copy_file(fs::path(KELVOR_SOURCE_DIR) / "data" / f, dir / f, fs::copy_options::overwrite_existing);
}

void old_reports(const fs::path& dir) {
  for (const std::string& r : REPORTS) spit_file(dir / r, "the old " + r + "\n");
}

std::vector<std::string> hidden(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    if (name[0] == '.' && name != ".stdout.bin" && name != ".stderr.bin") out.push_back(name);
  }
  return out;
}

// A signal while the dialogue waits for its next answer, the reports open.
// (SIGINT is handled alike, but a script's background job ignores it.)
TEST(ReportReplacement, ASignalLeavesTheOldReportsAsTheyWere) {
  for (const char* sig : {"TERM", "HUP"}) {
    SCOPED_TRACE(sig);
    ScratchDir dir;
    data_folder(dir.path);
    old_reports(dir.path);
    spit_file(dir.path / "answers", NAMES + SITE);
    // The answers come through a FIFO held open, so the dialogue waits at
    // the pool size; the signal comes once the temporaries exist.
    const std::string script =
        "mkfifo in; (cat answers; sleep 20) > in & w=$!; '" KELVOR_BINARY "' < in > console.txt 2> err.txt & p=$!; "
        "for i in $(seq 1000); do ls -a | grep -q '^\\.full\\.txt\\.tmp\\.' && "
        "grep -q 'pool' console.txt && break; sleep 0.01; done; "
        "kill -" + std::string(sig) + " $p; wait $p; echo $?; kill $w; wait $w 2>/dev/null; rm in";
    spit_file(dir.path / "run.sh", script + "\n");
    const CommandRun r = run_in(dir.path, "bash run.sh");
    const int expected = 128 + (std::string(sig) == "TERM" ? 15 : 1);
    EXPECT_EQ(r.out, std::to_string(expected) + "\n") << r.err;
    for (const std::string& rep : REPORTS) EXPECT_EQ(slurp_file(dir.path / rep), "the old " + rep + "\n") << rep;
    EXPECT_EQ(hidden(dir.path), std::vector<std::string>{});
  }
}

// The program's own ends give the bytes they give over no old reports.
TEST(ReportReplacement, TheProgramsOwnEndsReplaceTheReportsWhole) {
  struct Case {
    const char* what;
    std::string answers;
    int status;
    bool few_stations;  // a station file of 25 records
  };
  const Case cases[] = {
      {"end of input at the site", NAMES + "E\n", 2, false},
      {"end of input at the pool size", NAMES + SITE, 2, false},
      {"a fatal stop (a pool larger than the stations)", NAMES + SITE + "30\nN\n2\n", 1, true},
      {"a normal end", NAMES + SITE + "30\nN\n2\n", 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> fresh, over_old;
    for (bool old : {false, true}) {
      ScratchDir dir;
      data_folder(dir.path);
      if (c.few_stations) {
        const std::string db = slurp_file(dir.path / "mv664.dat");
        std::size_t at = 0;
        for (int line = 0; line <= 25; ++line) at = db.find('\n', at) + 1;
        spit_file(dir.path / "mv664.dat", db.substr(0, at));
      }
      if (old) old_reports(dir.path);
      spit_file(dir.path / "answers", c.answers);
      const CommandRun r = run_in(dir.path, "'" KELVOR_BINARY "' < answers");
      EXPECT_EQ(r.status, c.status) << r.err;
      for (const std::string& rep : REPORTS) (old ? over_old : fresh).push_back(slurp_file(dir.path / rep));
      EXPECT_EQ(hidden(dir.path), std::vector<std::string>{});
    }
    EXPECT_EQ(over_old, fresh);
  }
}

}  // namespace
