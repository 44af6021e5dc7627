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

#include "core/constants.h"
#include "core/records.h"
#include "database/station_data.h"
#include "support/text_lines.h"
#include "text/channels.h"
#include "text/diagnostics.h"
#include "text/textfmt.h"

using namespace kelvor::detail;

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
    int bytes;          // whether the triangle is then held as bytes (-1: either)
  };
  const Variant variants[] = {
      {"as shipped", 0, nullptr, 1},
      {"a sign", 3, "  +7", 1},
      {"a decimal point", 40, " 1.5", 0},
      {"a blank inside a field", 41, "1 2 ", -1},
      {"a comma ending a field early", 300, "12, ", -1},
      {"a tab", 301, "\t 12", -1},
      {"an exponent", 650, "1E1 ", 1},
      // A byte holds 0..255: anything else, or a zero with a sign, makes
      // the whole triangle reals, however late it comes.
      {"the largest byte", 2, " 255", 1},
      {"a count over 255, late", 663, " 256", 0},
      {"a negative count", 500, "  -3", 0},
      {"a negative zero", 5, "  -0", 0},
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
        if (v.bytes >= 0) {
          EXPECT_EQ(got.data->triangle_in_bytes(), v.bytes == 1);
        }
        for (int i = 1; i <= n; ++i)
          for (int j = 1; j <= i; ++j) {
            const float w = want[StationData::packed(i, j)];
            const float g = got.data->concurrent(i, j);
            ASSERT_EQ(std::memcmp(&w, &g, sizeof w), 0) << i << "," << j;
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

namespace {

// The station records: lines of 22 plain values are taken by the fast path,
// anything else by the free-form rules. The same text with a tab for each
// line's first blank (a separator like any blank to the rules, and nothing
// the fast path takes) is read by the rules alone: both must load alike, to
// the bit.
TEST(StationFastPath, UsualAndUnusualRecordsReadAsTheFullRules) {
  const std::string triangle = slurp(DATA + "rec664.txt");
  const std::vector<std::string> shipped = lines_of(slurp(DATA + "mv664.dat"));
  auto with = [&](std::size_t line, const std::string& text) {
    std::vector<std::string> l = shipped;
    l[line] = text;
    return l;
  };
  auto token_replaced = [&](std::size_t line, int token, const std::string& by) {
    std::vector<std::string> l = shipped;
    std::istringstream in(l[line]);
    std::vector<std::string> t;
    for (std::string s; in >> s;) t.push_back(s);
    t[static_cast<std::size_t>(token)] = by;
    std::string out;
    for (const std::string& s : t) out += " " + s;
    l[line] = out;
    return l;
  };
  std::vector<std::pair<std::string, std::vector<std::string>>> variants = {
      {"as shipped", shipped},
      {"an exponent", token_replaced(5, 9, "1.49968E0")},
      {"a plus sign", token_replaced(6, 2, "+44")},
      {"a point without decimals", token_replaced(7, 8, "17.")},
      {"a negative zero", token_replaced(8, 3, "-0")},
      {"commas", with(9, "6105901,44,49,29,103,52,47,17,1.49968,1.20462,0.30645,0.58353,0.37836,2.87415,"
                         "3.19302,3.36850,3.56244,3.69153,3.81023,1.627,2.796,3.556")},
      {"a repeat", token_replaced(10, 19, "2*3.5")},
      {"trailing blanks", with(11, shipped[11] + "   ")},
      {"23 values", with(12, shipped[12] + " 99")},
  };
  {
    // A record over two lines.
    std::vector<std::string> l = shipped;
    const std::size_t cut = l[20].find(' ', 40);
    l.insert(l.begin() + 21, l[20].substr(cut));
    l[20].resize(cut);
    variants.emplace_back("a record over two lines", l);
  }
  for (const auto& [what, lines] : variants) {
    std::string usual, tabbed;
    for (std::size_t k = 0; k < lines.size(); ++k) {
      usual += lines[k] + "\n";
      std::string t = lines[k];
      const std::size_t blank = t.find(' ');
      if (k > 0 && blank != std::string::npos) t[blank] = '\t';
      tabbed += t + "\n";
    }
    for (bool from_file : {false, true}) {
      SCOPED_TRACE(what + (from_file ? ", from a file" : ", from memory"));
      const Loaded got = from_file ? load_from_files(usual, triangle) : load_from_memory(usual, triangle);
      const Loaded want = from_file ? load_from_files(tabbed, triangle) : load_from_memory(tabbed, triangle);
      ASSERT_EQ(got.stop_message, want.stop_message);
      if (!want.stop_message.empty()) continue;
      ASSERT_EQ(got.data->n_read, want.data->n_read);
      for (int r = 1; r <= want.data->n_read; ++r) {
        ASSERT_EQ(got.data->number_of(r), want.data->number_of(r)) << r;
        for (int c = 1; c <= N_COLUMNS; ++c) {
          const float a = got.data->value(r, c), b = want.data->value(r, c);
          ASSERT_EQ(std::memcmp(&a, &b, sizeof a), 0) << "row " << r << ", column " << c;
        }
      }
      for (int k = 0; k < 3; ++k) EXPECT_EQ(got.data->char_sd[k], want.data->char_sd[k]);
    }
  }
}

}  // namespace
