// A mistyped subcommand or option is named, with the nearest word kelvor
// knows, in the one error line every kelvor message has; nothing runs.
#include <gtest/gtest.h>

#include <string>

#include "support/run_command.h"

using namespace testing_support;

namespace {

// One command line and the error it must give. The arguments go through the shell unquoted, so
// blanks split them into words, and an empty string runs kelvor with no subcommand.
struct Typo {
  const char* args;
  const char* message;  // the whole error line
};

}  // namespace

TEST(UsageErrors, TyposAreNamedWithTheNearestWord) {
  // A typo before any subcommand points to the general help, one after it to that subcommand's
  // help. Words with nothing near them, such as 'frobnicate' and '--zzzzzz', must get no
  // suggestion, and '--stationz=30' is named without its value.
  const Typo cases[] = {
      {"estimat", "kelvor: error: unknown subcommand 'estimat' (did you mean 'estimate'?); run 'kelvor --help' for the list"},
      {"hlep", "kelvor: error: unknown subcommand 'hlep' (did you mean 'help'?); run 'kelvor --help' for the list"},
      {"frobnicate", "kelvor: error: unknown subcommand 'frobnicate'; run 'kelvor --help' for the list"},
      {"--verison", "kelvor: error: unknown option '--verison' (did you mean '--version'?); run 'kelvor --help'"},
      {"", "kelvor: error: a subcommand is required (one of estimate, batch, cv, check, export, import, serve, help); run 'kelvor --help'"},
      {"estimate --unit metric --lat 43 --lon -101:05:00 --area 10",
       "kelvor: error: unknown option '--unit' of 'kelvor estimate' (did you mean '--units'?); run 'kelvor estimate --help'"},
      {"estimate --lat 43 --lon -101:05:00 --area 10 --stationz=30",
       "kelvor: error: unknown option '--stationz' of 'kelvor estimate' (did you mean '--stations'?); run 'kelvor estimate --help'"},
      {"batch --tread 3 sites.csv",
       "kelvor: error: unknown option '--tread' of 'kelvor batch' (did you mean '--threads'?); run 'kelvor batch --help'"},
      {"cv --criterion 2", "kelvor: error: unknown option '--criterion' of 'kelvor cv' (did you mean '--criteria'?); run 'kelvor cv --help'"},
      {"check --zzzzzz", "kelvor: error: unknown option '--zzzzzz' of 'kelvor check'; run 'kelvor check --help'"},
      // Not a typo: CLI11's own reason, with the subcommand's help named.
      {"estimate --stations", "kelvor: error: --stations: 1 required INT:INT in [20 - 50] missing; run 'kelvor estimate --help'"},
  };
  // No sites.csv is put here, so the batch row also shows that the unknown option is what gets
  // reported, not the absent input.
  ScratchDir dir;
  for (const Typo& c : cases) {
    SCOPED_TRACE(c.args);
    // The single quotes keep a program path with blanks as one word.
    const CommandRun r = run_in(dir.path, std::string("'" KELVOR_CLI "' ") + c.args);
    EXPECT_EQ(r.status, 2);
    // Comparing the whole text, not searching in it, makes a second line on standard error fail
    // too.
    EXPECT_EQ(r.err, std::string(c.message) + "\n");
    EXPECT_EQ(r.out, "");
  }
}
