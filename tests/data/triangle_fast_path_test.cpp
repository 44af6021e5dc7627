// The concurrent-years triangle is taken straight from the read-ahead when
// its rows have the usual layout; every other row goes through the full
// reading rules. Whatever the mix, the loaded values (and a stop's message)
// must be those of the full rules applied to every row, from memory and from
// a file alike (a file is read block by block, so rows cross block ends).
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/records.h"
#include "data/station_data.h"
#include "support/text_lines.h"
#include "text/channels.h"
#include "text/diagnostics.h"
#include "text/textfmt.h"

namespace {

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

const std::string DATA = std::string(KELVOR_SOURCE_DIR) + "/data/";

// The triangle by the full rules alone, row by row, from text in memory; the
// stop's message when it stops.
std::vector<float> full_rules(const std::string& text, int n, std::string& stop_message) {
  std::vector<float> out(StationData::triangle_size(n), -1.0f);
  InChannel ch;
  ch.memory = &text;
  ch.name = "rec664.txt";
  try {
    for (int i = 1; i <= n; ++i) {
      std::vector<Target> t;
      for (int j = 1; j <= i; ++j) t.emplace_back(out[StationData::packed(i, j)]);
      read_laid(ch, "20F4.0", t.data(), t.size(), "row " + std::to_string(i) + " of the concurrent record matrix");
    }
  } catch (const StopError& e) {
    stop_message = e.info.message;
  }
  return out;
}

struct Loaded {
  std::shared_ptr<const StationData> data;
  std::string stop_message;
};

Loaded load_from_memory(const std::string& stations, const std::string& triangle) {
  InChannel s, c;
  s.memory = &stations;
  s.name = "mv664.dat";
  c.memory = &triangle;
  c.name = "rec664.txt";
  Loaded out;
  int32_t read = 0;
  try {
    out.data = read_station_data(s, c, Units::english, read);
  } catch (const StopError& e) {
    out.stop_message = e.info.message;
  }
  return out;
}

Loaded load_from_files(const std::string& stations, const std::string& triangle) {
  char pattern[] = "/tmp/kelvor_triangle_XXXXXX";
  const std::string dir = mkdtemp(pattern);
  std::ofstream(dir + "/mv664.dat", std::ios::binary) << stations;
  std::ofstream(dir + "/rec664.txt", std::ios::binary) << triangle;
  Loaded out;
  int32_t read = 0;
  try {
    out.data = load_station_files(dir, Units::english, read);
  } catch (const StopError& e) {
    out.stop_message = e.info.message;
  }
  std::filesystem::remove_all(dir);
  return out;
}

// Row i of the triangle text as lines: line k of the row is line (first + k).
std::size_t first_line_of_row(int i) {
  std::size_t line = 0;
  for (int r = 1; r < i; ++r) line += static_cast<std::size_t>((r + 19) / 20);
  return line;
}

TEST(TriangleFastPath, AnyMixOfUsualAndUnusualRowsReadsAsTheFullRules) {
  const std::string stations = slurp(DATA + "mv664.dat");
  const std::string bundled = slurp(DATA + "rec664.txt");
  const int n = 664;
  struct Variant {
    const char* what;
    int row;        // the row whose first line is changed (0: none)
    const char* field;  // its first field
  };
  const Variant variants[] = {
      {"as shipped", 0, nullptr},
      {"a sign", 3, "  +7"},
      {"a decimal point", 40, " 1.5"},
      {"a blank inside a field", 41, "1 2 "},
      {"a comma ending a field early", 300, "12, "},
      {"a tab", 301, "\t 12"},
      {"an exponent", 650, "1E1 "},
  };
  for (const Variant& v : variants) {
    std::vector<std::string> lines = lines_of(bundled);
    if (v.row > 0) lines[first_line_of_row(v.row)].replace(0, 4, v.field);
    for (bool crlf : {false, true}) {
      std::string text;
      for (const std::string& l : lines) text += l + (crlf ? "\r\n" : "\n");
      std::string want_stop;
      const std::vector<float> want = full_rules(text, n, want_stop);
      for (bool from_file : {false, true}) {
        SCOPED_TRACE(std::string(v.what) + (crlf ? ", CRLF" : "") + (from_file ? ", from a file" : ", from memory"));
        const Loaded got = from_file ? load_from_files(stations, text) : load_from_memory(stations, text);
        ASSERT_EQ(got.stop_message, want_stop);
        if (!want_stop.empty()) continue;
        ASSERT_EQ(got.data->n_read, n);
        for (int i = 1; i <= n; ++i)
          for (int j = 1; j <= i; ++j) {
            const float w = want[StationData::packed(i, j)];
            ASSERT_EQ(std::memcmp(&w, &got.data->mcon[StationData::packed(i, j)], sizeof w), 0) << i << "," << j;
            ASSERT_EQ(got.data->concurrent(j, i), w);
          }
      }
    }
  }
}

// Lines longer than the layout's 80 columns, a row cut short by the end of
// the file, and a value the rules refuse: the rules decide, and name the row.
TEST(TriangleFastPath, LongLinesShortFilesAndBadValuesGoToTheFullRules) {
  const std::string stations = slurp(DATA + "mv664.dat");
  const std::vector<std::string> bundled = lines_of(slurp(DATA + "rec664.txt"));
  auto text_of = [](const std::vector<std::string>& lines) { return text_of_lines(lines); };
  std::vector<std::vector<std::string>> cases;
  {
    auto l = bundled;
    l[first_line_of_row(100)] += std::string(30, ' ') + "9999";  // columns 81 on are skipped
    cases.push_back(l);
  }
  {
    auto l = bundled;
    l.resize(first_line_of_row(500) + 1);  // row 500 lacks its later records
    cases.push_back(l);
  }
  {
    auto l = bundled;
    l[first_line_of_row(620) + 1].replace(4, 4, "12x4");
    cases.push_back(l);
  }
  {
    auto l = bundled;
    l.back().resize(l.back().size() - 4);  // the last field cut: columns beyond the record add nothing
    cases.push_back(l);
  }
  int stopped = 0;
  for (std::size_t k = 0; k < cases.size(); ++k) {
    std::string text = text_of(cases[k]);
    if (k == 3) text.pop_back();  // and no line end after the last record
    std::string want_stop;
    const std::vector<float> want = full_rules(text, 664, want_stop);
    for (bool from_file : {false, true}) {
      SCOPED_TRACE("case " + std::to_string(k) + (from_file ? ", from a file" : ", from memory"));
      const Loaded got = from_file ? load_from_files(stations, text) : load_from_memory(stations, text);
      ASSERT_EQ(got.stop_message, want_stop);
      if (!want_stop.empty()) {
        ++stopped;
        continue;
      }
      for (int i = 1; i <= 664; ++i)
        for (int j = 1; j <= i; ++j) ASSERT_EQ(got.data->concurrent(i, j), want[StationData::packed(i, j)]) << i << "," << j;
    }
  }
  EXPECT_EQ(stopped, 4);  // the short file and the bad value, each from memory and from a file
}

}  // namespace
