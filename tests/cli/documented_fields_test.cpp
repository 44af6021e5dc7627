// Every CSV column and JSON key the command line writes is documented:
// docs/output.md for the estimate's own, docs/gaged_sites.md for the columns
// of a run at or near a gage. A field added without its line fails here.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/run_command.h"

using namespace testing_support;

namespace {

// Names are gathered from two sides and compared. documented_names takes the backticked words from
// one section of a document, while csv_header and collect_keys take the columns and keys from what
// real runs print. The test then asks documented about each printed name, so a documented name
// that no run prints goes unnoticed. The gaged fields are merged into both the CSV and the JSON
// set before the first run.
const std::string CLI = "'" KELVOR_CLI "'";
const std::string DATA = " --data '" KELVOR_SOURCE_DIR "/data'";
const std::string SITE = " --id T --lat 43:12:30 --lon -101:05:00 --area 125.5 --shape 2.75 --slope 12.5";
const std::string AT_GAGE = " --id G --gage 6135400";
const std::string NEAR_GAGE = " --id N --near-gage 6135400 --lat 44:38:00 --lon -104:47:30 --area 105";

// The backticked names in the part of a document from `from` to the next
// heading of the same level; `lowerNN` stands for every level's column.
std::set<std::string> documented_names(const std::string& doc, const std::string& from) {
  const std::string text = slurp_file(fs::path(KELVOR_SOURCE_DIR) / "docs" / doc);
  std::size_t start = text.find(from);
  EXPECT_NE(start, std::string::npos) << doc << " has no section " << from;
  if (start == std::string::npos) return {};
  // The hashes with their blank: "## JSON" gives "## ". Because of the blank, a "### " heading
  // inside the section does not end it.
  const std::string level = from.substr(0, from.find(' ') + 1);
  std::size_t end = text.find("\n" + level, start + from.size());
  const std::string section = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
  std::set<std::string> names;
  // Group 1 leaves the brackets out, so a name written with [] is kept without them. Options such
  // as --id do not match.
  static const std::regex ticked("`([A-Za-z_][A-Za-z0-9_]*)(\\[\\])?`");
  for (auto it = std::sregex_iterator(section.begin(), section.end(), ticked); it != std::sregex_iterator(); ++it)
    names.insert((*it)[1]);
  return names;
}

bool documented(const std::set<std::string>& names, const std::string& field) {
  if (names.count(field)) return true;
  static const std::regex level_column("(lower|upper|weighted_lower|weighted_upper|at_site_lower|at_site_upper)[0-9]+");
  std::smatch m;
  // The digits are dropped before the lookup: lower95 passes if the document names lowerNN or
  // lower90.
  return std::regex_match(field, m, level_column) && names.count(m[1].str() + "NN") + names.count(m[1].str() + "90");
}

std::vector<std::string> csv_header(const std::string& csv) {
  std::vector<std::string> columns;
  // Splits at every comma without regard to quotes, so it holds only while no column name contains
  // one.
  std::stringstream line(csv.substr(0, csv.find('\n')));
  for (std::string c; std::getline(line, c, ',');) columns.push_back(c);
  return columns;
}

// Keys of all depths land in one set: {"a":[{"b":1}]} gives a and b. Where a key stands is
// therefore not checked.
void collect_keys(const nlohmann::json& j, std::set<std::string>& keys) {
  if (j.is_object()) {
    for (auto it = j.begin(); it != j.end(); ++it) {
      keys.insert(it.key());
      collect_keys(it.value(), keys);
    }
  } else if (j.is_array()) {
    for (const auto& e : j) collect_keys(e, keys);
  }
}

}  // namespace

TEST(DocumentedFields, EveryColumnAndKeyTheCommandLineWritesIsDocumented) {
  std::set<std::string> csv_doc = documented_names("output.md", "## CSV columns");
  std::set<std::string> json_doc = documented_names("output.md", "## JSON");
  const std::set<std::string> gaged_doc = documented_names("gaged_sites.md", "## Fields");
  ASSERT_GT(csv_doc.size(), 10u);
  ASSERT_GT(json_doc.size(), 10u);
  ASSERT_GT(gaged_doc.size(), 5u);
  csv_doc.insert(gaged_doc.begin(), gaged_doc.end());
  json_doc.insert(gaged_doc.begin(), gaged_doc.end());

  ScratchDir dir;
  // The five runs bring out different fields: other levels, the diagnostics, a site at a gage and
  // one near it.
  for (const std::string& run : {SITE, SITE + " --levels 95,80", SITE + " --diagnostics d.csv", AT_GAGE, NEAR_GAGE}) {
    SCOPED_TRACE(run);
    const CommandRun csv = run_in(dir.path, CLI + " estimate" + DATA + run + " --format csv");
    ASSERT_EQ(csv.status, 0) << csv.err;
    for (const std::string& c : csv_header(csv.out)) EXPECT_TRUE(documented(csv_doc, c)) << "CSV column " << c;

    const CommandRun json = run_in(dir.path, CLI + " estimate" + DATA + run + " --format json");
    ASSERT_EQ(json.status, 0) << json.err;
    std::set<std::string> keys;
    collect_keys(nlohmann::json::parse(json.out), keys);
    for (const std::string& k : keys) EXPECT_TRUE(documented(json_doc, k)) << "JSON key " << k;
  }
  // The diagnostics' own CSV.
  const std::set<std::string> diag_doc = documented_names("output.md", "## Regression diagnostics");
  // The diagnostics run of the loop left d.csv in the shared folder, so this read must come after
  // it.
  const std::vector<std::string> diag = csv_header(slurp_file(dir.path / "d.csv"));
  ASSERT_GT(diag.size(), 5u);
  for (const std::string& c : diag) EXPECT_TRUE(documented(diag_doc, c)) << "diagnostics CSV column " << c;
}
