// A held-out station whose estimate comes out as no number is a failed row
// of the validation, never a residual of nan that the summary would average.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "kelvor/engine.h"
#include "support/run_command.h"
#include "support/text_lines.h"
#include "validation/cross_validation.h"

using namespace kelvor::detail;

namespace {

using testing_support::slurp_file;

TEST(CvNonFinite, EstimatesThatAreNoNumbersAreFailedRows) {
  // The bundled set with one line of the matrix twice: every later row is
  // read one line late, and some fits give no numbers.
  const std::string dir = KELVOR_SOURCE_DIR "/data/";
  std::vector<std::string> rec = lines_of(slurp_file(dir + "rec664.txt"));
  rec.insert(rec.begin() + 999, rec[999]);
  std::string rec_text;
  for (const std::string& l : rec) rec_text += l + "\n";
  kelvor::LoadOutcome lo =
      kelvor::load_database_from_text(slurp_file(dir + "mv664.dat"), rec_text, kelvor::Units::english);
  ASSERT_TRUE(lo.database) << lo.error->message;

  const std::vector<validation::Configuration> configs = {{1, 30, false}};
  std::size_t failed_as_no_number = 0;
  for (int row = 1; row <= lo.database->size(); ++row) {
    int skipped = 0;
    for (const validation::ResidualRow& r :
         validation::validate_station(*lo.database, row, configs, skipped)) {
      if (!r.ok()) {
        failed_as_no_number += r.error.find(" is nan") != std::string::npos ||
                               r.error.find(" is inf") != std::string::npos;
        continue;
      }
      ASSERT_TRUE(std::isfinite(r.predicted_log) && std::isfinite(r.residual) && std::isfinite(r.var_prediction) &&
                  std::isfinite(r.percent_error))
          << "station row " << row << ", T = " << r.T << ": a figure that is no number passed as a residual";
    }
  }
  EXPECT_GT(failed_as_no_number, 0u) << "the spoiled set no longer gives a fit of no numbers: the test shows nothing";
}

}  // namespace
