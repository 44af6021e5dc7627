// Residual rows of the cross-validation against interactive runs of kelvor2003
// on a database with the station's record and its row and column of
// concurrent years deleted from the files, the site typed with the station's
// own d m s and 10^log of its stored area, shape and slope.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "kelvor/engine.h"
#include "text/textfmt.h"
#include "kelvor/at_site.h"
#include "validation/cross_validation.h"

using namespace kelvor::detail;

namespace fs = std::filesystem;
namespace kv = kelvor::detail::validation;

namespace {

// A file that cannot be opened gives an empty vector rather than an error, so callers notice it
// through their size checks or through at().
std::vector<std::string> read_lines(const fs::path& p) {
  std::ifstream in(p);
  std::vector<std::string> lines;
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  return lines;
}

// Splitting on blanks suits the matrix only while values stay under 1000: a four-digit value fills
// its 4-column field and would merge with the one before it.
std::vector<std::string> tokens(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> t;
  for (std::string w; in >> w;) t.push_back(w);
  return t;
}

std::string trim(const std::string& s) {
  const auto a = s.find_first_not_of(' ');
  return a == std::string::npos ? "" : s.substr(a, s.find_last_not_of(' ') - a + 1);
}

// Nine significant digits identify a 32-bit float uniquely, so the typed area, shape and slope
// lose nothing on their way through text.
std::string g9(float v) {
  char b[32];
  std::snprintf(b, sizeof b, "%.9g", static_cast<double>(v));
  return b;
}

const fs::path DATA = fs::path(KELVOR_SOURCE_DIR) / "data";

// The bundled files without the station of `row` (1-based): its line of
// mv664.dat, and its row and column of the lower triangle of rec664.txt
// (20 fields of 4 columns per line, each row starting a new line).
void write_reduced_files(int row, const fs::path& dir) {
  const std::vector<std::string> st = read_lines(DATA / "mv664.dat");
  std::ofstream out(dir / "mv664.dat");
  for (std::size_t i = 0; i < st.size(); ++i)
    if (static_cast<int>(i) != row) out << st[i] << "\n";

  const std::vector<std::string> rec = read_lines(DATA / "rec664.txt");
  std::vector<std::vector<int>> tri;
  std::size_t line = 0;
  // i is both the row number and the count of values that row holds. Whole lines are consumed
  // until the row is full: row 20 takes one line, row 21 takes two (20 values, then 1).
  for (int i = 1; line < rec.size(); ++i) {
    std::vector<int> values;
    while (static_cast<int>(values.size()) < i) {
      for (const std::string& t : tokens(rec.at(line))) values.push_back(std::stoi(t));
      ++line;
    }
    tri.push_back(values);
  }
  // The heading makes the station table one line longer than the triangle has rows.
  ASSERT_EQ(tri.size(), st.size() - 1);
  std::ofstream r(dir / "rec664.txt");
  for (std::size_t i = 0; i < tri.size(); ++i) {
    if (static_cast<int>(i) + 1 == row) continue;
    std::string l;
    int in_line = 0;
    for (std::size_t j = 0; j <= i; ++j) {
      // Rows above the removed station never reach this column, since j stops at i; each row below
      // it loses exactly one value.
      if (static_cast<int>(j) + 1 == row) continue;
      char f[8];
      std::snprintf(f, sizeof f, "%4d", tri[i][j]);
      l += f;
      // Kept values are counted, not original columns, so shortened rows are packed again: row 21
      // less one value fills a single line of 20. The cleared string then keeps a blank line from
      // following it.
      if (++in_line == 20) {
        r << l << "\n";
        l.clear();
        in_line = 0;
      }
    }
    if (!l.empty()) r << l << "\n";
  }
  fs::copy_file(DATA / "kelvor_info.txt", dir / "kelvor_info.txt");
}

struct Case {
  kelvor::Units units;
  int row;
  kv::Configuration config;
};

// What kelvor2003 printed for one interval of the SUMMARY report.
struct Printed {
  // These stay as text so that the test compares the printed digits themselves; the limits become
  // numbers because they are only compared by size.
  std::string estimate, percent, variance;
  double upper[3], lower[3];
};

std::vector<Printed> parse_summary(const std::vector<std::string>& lines) {
  std::vector<Printed> out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const auto y = lines[i].find("-year");
    if (y == std::string::npos) continue;
    // Value initialisation leaves both limits at 0 for a level that is not found, which the
    // caller's check that upper exceeds lower then catches.
    Printed p{};
    p.estimate = trim(lines[i].substr(y + 5));
    // The search covers at most the 13 lines after the heading of an interval.
    for (std::size_t k = i + 1; k < lines.size() && k < i + 14; ++k) {
      const std::vector<std::string> t = tokens(lines[k]);
      // The label itself splits into four words, so the figure is token 4; the variance label
      // below has five words, which puts its figure at token 5.
      if (lines[k].find("Standard Error of Estimation:") != std::string::npos) p.percent = t.at(4);
      if (lines[k].find("Std Error Variance of Estimation:") != std::string::npos) p.variance = t.at(5);
      for (int lv = 0; lv < 3; ++lv) {
        const std::string label = std::to_string(lv == 0 ? 90 : lv == 1 ? 67 : 50) + "-percent";
        if (!t.empty() && t[0] == label) {
          p.upper[lv] = std::stod(t.at(1));
          p.lower[lv] = std::stod(t.at(2));
        }
      }
    }
    out.push_back(p);
  }
  return out;
}

class CvInteractive : public ::testing::TestWithParam<Case> {};

TEST_P(CvInteractive, ResidualRowsEqualAnInteractiveRunOnTheReducedDatabase) {
  const Case c = GetParam();
  kelvor::LoadOutcome full = kelvor::load_database(DATA.string(), c.units);
  ASSERT_TRUE(full.database);
  const kelvor::Database& db = *full.database;
  int skipped = 0;
  const std::vector<kv::ResidualRow> rows = kv::validate_station(db, c.row, {c.config}, skipped);
  ASSERT_EQ(rows.size(), 6u);

  // Process id, row and units keep the directories of cases running at the same time apart.
  const fs::path dir = fs::temp_directory_path() /
                       ("kelvor_cv_" + std::to_string(::getpid()) + "_" + std::to_string(c.row) +
                        (c.units == kelvor::Units::metric ? "m" : "e"));
  // Leftovers must go first, because copy_file refuses to overwrite an existing file.
  fs::remove_all(dir);
  fs::create_directories(dir);
  write_reduced_files(c.row, dir);

  const std::vector<std::string> rec = tokens(read_lines(DATA / "mv664.dat").at(static_cast<std::size_t>(c.row)));
  const kelvor::Site site = kv::site_of_station(db, c.row);
  std::ofstream answers(dir / "answers.txt");
  // The program takes these answers from standard input by position, so their order and line
  // breaks must follow its prompts.
  answers << "3\nfull.txt\nsummary.txt\nstations.txt\n" << (c.units == kelvor::Units::metric ? "M" : "E") << "\n"
          << "STATION " << rec[0] << "\n"
          << rec[1] << " " << rec[2] << " " << rec[3] << "\n"
          << rec[4] << " " << rec[5] << " " << rec[6] << "\n"
          << g9(site.area) << " " << g9(site.shape) << " " << g9(site.slope) << "\n"
          << c.config.stations << "\n"
          << (c.config.area_only ? "Y" : "N") << "\n"
          << c.config.criterion << "\n";
  // Closing flushes the buffered answers to disk before the command reads them.
  answers.close();
  // Running inside the directory puts the reduced files in the program's working directory.
  // KELVOR_BINARY must be a string literal, as it is joined to its neighbours at compile time.
  const std::string cmd = "cd '" + dir.string() + "' && '" KELVOR_BINARY "' < answers.txt > console.txt 2>&1";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << "kelvor2003 failed in " << dir;

  const std::vector<Printed> printed = parse_summary(read_lines(dir / "summary.txt"));
  ASSERT_EQ(printed.size(), 6u);
  for (std::size_t t = 0; t < 6; ++t) {
    const kv::ResidualRow& r = rows[t];
    const Printed& p = printed[t];
    SCOPED_TRACE("T = " + std::to_string(r.T));
    ASSERT_TRUE(r.ok()) << r.error;
    // The row holds a base-10 logarithm while the report prints the flow itself: a log of 3 is
    // compared as 1000.00.
    const float q = static_cast<float>(std::pow(10.0, static_cast<double>(r.predicted_log)));
    EXPECT_EQ(trim(format_f(q, 12, 2)), p.estimate);
    EXPECT_EQ(trim(format_f(r.percent_error, 7, 2)), p.percent);
    EXPECT_EQ(trim(format_f(r.var_prediction, 9, 4)), p.variance);
    EXPECT_FLOAT_EQ(r.residual, r.at_site_log - r.predicted_log);
    const double at_site = std::pow(10.0, static_cast<double>(r.at_site_log));
    const bool inside[3] = {r.inside[0], r.inside[1], r.inside[2]};
    for (int lv = 0; lv < 3; ++lv) {
      ASSERT_GT(p.upper[lv], p.lower[lv]);
      // Printed limits carry 9 significant digits; an at-site value that
      // close to a limit would make the comparison meaningless.
      ASSERT_GT(std::fabs(at_site - p.upper[lv]), 1e-6 * at_site);
      ASSERT_GT(std::fabs(at_site - p.lower[lv]), 1e-6 * at_site);
      // Both limits count as inside. The flags follow the order 90, 67, 50 percent used by
      // parse_summary.
      EXPECT_EQ(inside[lv], at_site >= p.lower[lv] && at_site <= p.upper[lv]) << "limit " << lv;
    }
  }
  // A failed ASSERT returns before this line and leaves the files for inspection; a failed EXPECT
  // does not.
  fs::remove_all(dir);
}

// Rows 1 and 664 are the ends of the triangle: removing the first shortens every other row,
// removing the last shortens none.
INSTANTIATE_TEST_SUITE_P(
    Stations, CvInteractive,
    ::testing::Values(Case{kelvor::Units::english, 1, {1, 20, false}}, Case{kelvor::Units::english, 300, {2, 35, false}},
                      Case{kelvor::Units::english, 664, {3, 50, true}}, Case{kelvor::Units::english, 77, {3, 25, false}},
                      Case{kelvor::Units::metric, 120, {1, 25, true}}, Case{kelvor::Units::metric, 500, {2, 30, false}},
                      Case{kelvor::Units::metric, 2, {3, 45, false}}),
    [](const ::testing::TestParamInfo<Case>& i) {
      // Test names must be unique and free of punctuation, hence words for the flags: the first
      // case becomes english_row1_c1_20_all.
      const Case& c = i.param;
      return std::string(c.units == kelvor::Units::metric ? "metric" : "english") + "_row" + std::to_string(c.row) + "_c" +
             std::to_string(c.config.criterion) + "_" + std::to_string(c.config.stations) +
             (c.config.area_only ? "_area" : "_all");
    });

// The at-site sampling variance uses the covariance model's diagonal: applied
// to a station of the pool, with that station's own record, it must give the
// very samp_var the fit reports for it, in every interval.
TEST(CvSamplingVariance, EqualsTheCovarianceModelForPoolStations) {
  for (kelvor::Units units : {kelvor::Units::english, kelvor::Units::metric}) {
    kelvor::LoadOutcome loaded = kelvor::load_database(DATA.string(), units);
    ASSERT_TRUE(loaded.database);
    const kelvor::Database& db = *loaded.database;
    kelvor::Options opt;
    opt.stations = 30;
    opt.criterion = 2;
    const kelvor::Result r = kelvor::estimate(db, kv::site_of_station(db, 250), opt);
    ASSERT_TRUE(r.ok());
    for (std::size_t i = 0; i < r.pool.size(); ++i) {
      // The same database serves as both arguments here, since the pool station has not been left
      // out.
      const std::vector<kelvor::AtSiteError> e = kelvor::at_site_errors(db, r, db, r.pool[i].row);
      for (int t = 1; t <= 6; ++t) {
        const kelvor::FinalFit& f = *r.intervals[static_cast<std::size_t>(t - 1)].final_fit;
        // The variance is narrowed to float before an exact comparison, so no tolerance hides a
        // difference. Index i must mean the same station in the pool and in the fit.
        EXPECT_EQ(static_cast<float>(e[static_cast<std::size_t>(t - 1)].samp_var), f.stations[i].samp_var)
            << "T index " << t << ", pool station " << i;
      }
    }
  }
}

}  // namespace
