// The interactive program after the dialogue: what the console says about the
// database it loaded, and the stop when the database is too small for the pool.
// The run goes through run_kelvor in a scratch folder with typed answers.
#include "kelvor2003/driver.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "kelvor2003/console_channels.h"
#include "support/synthetic_db.h"
#include "text/diagnostics.h"

using namespace kelvor::detail;

namespace fs = std::filesystem;

namespace {

// Both messages are expected ahead of the too-few-stations error, so the pool check is expected
// only after the two data files are loaded.
const std::string LOADED =
    " The concurrent record matrix has been filled\n"
    " Std Deviations of independent variables calculated\n";

// Runs take place in a fresh working directory because the data files are opened by bare name. The
// console and keyboard channels are globals pointed at this fixture's strings, so they must be
// detached before the strings go away.
class DriverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    old_dir = fs::current_path();
    // mkdtemp writes the generated name over the X's, so this has to be a writable array.
    char tmpl[] = "/tmp/kelvor_driver_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
    fs::current_path(dir);
    g_console.memory = &console;
  }
  void TearDown() override {
    close_out(g_full);
    close_out(g_summary);
    close_out(g_stadat);
    g_console.memory = nullptr;
    g_keyboard.memory = nullptr;
    g_keyboard.memory_pos = 0;
    // Step out of the scratch folder before deleting it, so the process is not left in a directory
    // that is gone.
    fs::current_path(old_dir);
    fs::remove_all(dir);
  }

  void write_file(const std::string& name, const std::string& text) {
    std::ofstream(dir / name, std::ios::binary) << text;
  }

  // A whole run of an English site with all characteristics, criterion 2.
  int run(int pool) {
    typed = "3\nfull.txt\nsummary.txt\nstations.txt\nE\nTALLOW CREEK\n43 12 30\n101 5 0\n"
            "125.5 2.75 12.5\n" + std::to_string(pool) + "\nN\n2\n";
    g_keyboard.memory = &typed;
    // A test may call run several times; without the rewind the next run would start reading where
    // the last one stopped.
    g_keyboard.memory_pos = 0;
    console.clear();
    const int status = run_kelvor();
    close_out(g_full);
    close_out(g_summary);
    close_out(g_stadat);
    return status;
  }

  // The console from the first `from` on (empty when absent).
  std::string console_from(const std::string& from) const {
    std::size_t p = console.find(from);
    return p == std::string::npos ? std::string() : console.substr(p);
  }

  std::string typed, console;
  fs::path old_dir, dir;
};

TEST_F(DriverTest, StationsReadAndTooFewForThePool) {
  struct Case {
    int stations, pool;
    bool stops;
  } cases[] = {{0, 20, true}, {1, 20, true}, {2, 20, true}, {19, 20, true},
               {20, 20, false}, {24, 25, true}, {25, 25, false}, {700, 20, false}};
  // The stop depends on stations < pool: 24 stations for a pool of 25 stop the run, while 25 for
  // 25 go on.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stations);
    write_file("mv664.dat", synthetic::database(c.stations));
    write_file("rec664.txt", synthetic::matrix_text(c.stations));
    const int status = run(c.pool);
    const std::string lines = " " + std::to_string(c.stations) + " stations were read in\n" + LOADED;
    if (c.stops) {
      EXPECT_EQ(status, EXIT_FATAL);
      // Equality up to the end of the text also proves that nothing is printed after the error.
      EXPECT_EQ(console_from(lines),
                lines + " ERROR--Too few stations in 'mv664.dat' for the requested pool\n");
    } else {
      // Only the opening is compared, since a run that continues prints more. The 664 is fixed
      // text, expected even with 20 or 700 stations.
      EXPECT_EQ(console_from(lines).rfind(lines + "  Calculating distances to all 664 stations\n", 0), 0u)
          << console;
    }
  }
}

TEST_F(DriverTest, MissingDataFilesStopTheRun) {
  write_file("rec664.txt", synthetic::matrix_text(20));
  EXPECT_EQ(run(20), EXIT_FATAL);
  EXPECT_EQ(console_from(" ERROR--"), " ERROR--Could not open 'mv664.dat'\n");
  EXPECT_EQ(console.find("stations were read in"), std::string::npos);

  // With the missing file swapped, the station count still appears, which shows that mv664.dat is
  // read before rec664.txt is opened.
  fs::remove(dir / "rec664.txt");
  write_file("mv664.dat", synthetic::database(20));
  EXPECT_EQ(run(20), EXIT_FATAL);
  EXPECT_EQ(console_from(" 20 stations"), " 20 stations were read in\n ERROR--Could not open 'rec664.txt'\n");
}

}  // namespace
