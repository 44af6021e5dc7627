// The units lines of the STATION DATA report: a metric run names metric units
// in exactly the columns of the English labels, and every other column of the
// two lines is the English one. Held against the golden cases and against the
// program run on one site in both unit systems.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "support/text_lines.h"

namespace fs = std::filesystem;

namespace {

using Labels = std::vector<std::pair<std::string, std::string>>;  // English, metric

const Labels NATURAL = {{" (mile) ", "  (km)  "}, {"(sqmile)", " (sqkm) "}, {"(in)", "(mm)"},
                        {"(ft/mi)", "(m/km) "}, {"(cfs)", "(cms)"}};
const Labels LOGS = {{" (mile) ", "  (km)  "}, {"(logsqmile)", " (logsqkm) "}, {"(login)", "(logmm)"},
                     {"(logft/mi)", "(logm/km) "}, {"(logcfs)", "(logcms)"}};

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The units line under each of the two column-head lines of a STATION DATA report.
std::vector<std::string> units_lines(const std::string& report) {
  std::vector<std::string> lines = lines_of(report), out;
  for (std::size_t k = 0; k + 1 < lines.size(); ++k)
    if (lines[k].rfind(" Similarity  Distance", 0) == 0) out.push_back(lines[k + 1]);
  return out;
}

// Column by column: inside each English label the metric line holds its
// metric label, everywhere else the English character.
void expect_metric_of(const std::string& english, const std::string& metric, const Labels& labels,
                      const std::string& where) {
  ASSERT_EQ(metric.size(), english.size()) << where;
  std::vector<bool> in_label(english.size(), false);
  for (const auto& [eng, met] : labels) {
    ASSERT_EQ(eng.size(), met.size()) << eng;
    int found = 0;
    for (std::size_t at = english.find(eng); at != std::string::npos; at = english.find(eng, at + 1)) {
      ++found;
      EXPECT_EQ(metric.substr(at, met.size()), met) << where << ": column " << at + 1 << " under " << eng;
      for (std::size_t c = at; c < at + eng.size(); ++c) in_label[c] = true;
    }
    EXPECT_GT(found, 0) << where << ": the English line has no " << eng;
  }
  for (std::size_t c = 0; c < english.size(); ++c)
    if (!in_label[c]) {
      EXPECT_EQ(metric[c], english[c]) << where << ": column " << c + 1;
    }
}

void expect_units_of(const std::string& english_report, const std::string& metric_report,
                     const std::string& where) {
  std::vector<std::string> eng = units_lines(english_report), met = units_lines(metric_report);
  ASSERT_EQ(eng.size(), 2u) << where;
  ASSERT_EQ(met.size(), 2u) << where;
  expect_metric_of(eng[0], met[0], NATURAL, where + ", natural units");
  expect_metric_of(eng[1], met[1], LOGS, where + ", logarithms");
}

const fs::path CASES = fs::path(KELVOR_SOURCE_DIR) / "tests/e2e/cases";

bool metric_answers(const fs::path& answers) {
  std::vector<std::string> lines = lines_of(slurp(answers));
  return lines.size() > 4 && (lines[4] == "M" || lines[4] == "m");
}

TEST(MetricUnits, GoldenStationReportsLabelTheirUnits) {
  const std::string english = slurp(CASES / "run_english_c2_all_50/expected/stations.txt");
  const std::vector<std::string> english_units = units_lines(english);
  ASSERT_EQ(english_units.size(), 2u);
  int metric_cases = 0;
  for (const auto& e : fs::directory_iterator(CASES)) {
    // The run_ cases are complete runs; the others stop before the listing.
    const std::string where = e.path().filename().string();
    if (where.rfind("run_", 0) != 0) continue;
    const fs::path report = e.path() / "expected/stations.txt";
    if (metric_answers(e.path() / "answers.txt")) {
      ++metric_cases;
      expect_units_of(english, slurp(report), where);
    } else {
      EXPECT_EQ(units_lines(slurp(report)), english_units) << where;
    }
  }
  EXPECT_GE(metric_cases, 4);
}

// Runs the program on `answers` in a fresh copy of the bundled data; the
// STATION DATA report it leaves, or "" after a failed run.
std::string station_report(const std::string& answers) {
  char templ[] = "/tmp/kelvor_metric_units_XXXXXX";
  fs::path dir = mkdtemp(templ);
  for (const auto& e : fs::directory_iterator(fs::path(KELVOR_SOURCE_DIR) / "data"))
    fs::copy_file(e.path(), dir / e.path().filename());
  std::ofstream(dir / "answers.txt", std::ios::binary) << answers;
  std::string cmd = "cd '" + dir.string() + "' && timeout 60 '" KELVOR_BINARY "' < answers.txt > console.txt";
  int raw = std::system(cmd.c_str());
  std::string report = WIFEXITED(raw) && WEXITSTATUS(raw) == 0 ? slurp(dir / "stations.txt") : "";
  fs::remove_all(dir);
  return report;
}

TEST(MetricUnits, OneSiteInBothUnitSystems) {
  const fs::path metric_case = CASES / "run_metric_c1_station_units_20";
  std::vector<std::string> answers = lines_of(slurp(metric_case / "answers.txt"));
  ASSERT_GT(answers.size(), 4u);
  std::string metric_answers_text, english_answers_text;
  for (std::size_t k = 0; k < answers.size(); ++k) {
    metric_answers_text += answers[k] + "\n";
    english_answers_text += (k == 4 ? std::string("E") : answers[k]) + "\n";
  }
  const std::string metric = station_report(metric_answers_text);
  const std::string english = station_report(english_answers_text);
  ASSERT_NE(metric, "");
  ASSERT_NE(english, "");
  EXPECT_EQ(metric, slurp(metric_case / "expected/stations.txt"));
  expect_units_of(english, metric, "one site, live");
  // The lines around the units lines do not depend on the units.
  std::vector<std::string> m = lines_of(metric), e = lines_of(english);
  ASSERT_GT(m.size(), 4u);
  ASSERT_GT(e.size(), 4u);
  for (std::size_t k = 0; k < 4; ++k) EXPECT_EQ(m[k], e[k]) << "line " << k + 1;
}

}  // namespace
