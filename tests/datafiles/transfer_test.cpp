// kelvor export and import's logic: the round trips, and bad input refused
// with its file, line and column.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "datafiles/check.h"
#include "datafiles/transfer.h"
#include "text/csv.h"

using namespace kelvor::detail;

namespace {

// Reads in binary mode, so line ends reach the byte-for-byte comparisons unchanged. A file that
// cannot be opened gives an empty string, not an error.
std::string slurp(const std::string& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Read on the first call and kept for the rest of the program, so the returned reference stays
// valid and the tests share one copy.
const std::string& bundled_db() {
  static std::string s = slurp(std::string(KELVOR_SOURCE_DIR) + "/data/mv664.dat");
  return s;
}
const std::string& bundled_rec() {
  static std::string s = slurp(std::string(KELVOR_SOURCE_DIR) + "/data/rec664.txt");
  return s;
}

// Calling bundled_db() and bundled_rec() inside the initialiser settles the order: both texts are
// loaded before the check runs, whichever test asks first.
const datafiles::CheckResult& bundled() {
  static datafiles::CheckResult r = datafiles::check_texts(bundled_db(), std::string_view(bundled_rec()), std::string_view(""));
  return r;
}

// Splits at '\n' and drops it. Blank lines inside are kept, but a final newline adds no empty
// entry: "a\n\nb\n" gives "a", "", "b". A '\r' would stay in its line.
std::vector<std::string> lines_of(const std::string& s) {
  std::vector<std::string> out;
  std::size_t p = 0;
  while (p < s.size()) {
    std::size_t e = s.find('\n', p);
    if (e == std::string::npos) e = s.size();
    out.push_back(s.substr(p, e - p));
    p = e + 1;
  }
  return out;
}

// The lines of the exported bundled set, exported once per test program.
const std::vector<std::string>& exported_lines() {
  static const std::vector<std::string> l = lines_of(datafiles::export_stations_csv(bundled()));
  return l;
}

// The header and the first n stations of the exported bundled set.
std::string first_stations(std::size_t n) {
  const std::vector<std::string>& l = exported_lines();
  std::string s;
  // l[0] is the header, so k <= n copies n + 1 lines. n must not exceed the 664 exported stations,
  // as the index is not checked.
  for (std::size_t k = 0; k <= n; ++k) s += l[k] + "\n";
  return s;
}

std::vector<std::string> station_numbers(std::size_t n) {
  std::vector<std::string> out;
  const std::vector<std::string>& l = exported_lines();
  for (std::size_t k = 1; k <= n; ++k) out.push_back(l[k].substr(0, l[k].find(',')));
  return out;
}

// Periods of the first n stations: station k from 1940 + k to 1970 + 2k.
std::string periods(std::size_t n) {
  // k counts from 0: the first station gets 1940 to 1970 (31 years), the third 1942 to 1974 (33
  // years). Later stations begin later and end later, which makes the overlap of two stations easy
  // to work out by hand.
  std::string s = "station,begin,end\n";
  std::vector<std::string> id = station_numbers(n);
  for (std::size_t k = 0; k < n; ++k)
    s += id[k] + "," + std::to_string(1940 + k) + "," + std::to_string(1970 + 2 * k) + "\n";
  return s;
}

// Leaves the matrix fields untouched, so the years of record can come only from the periods text.
// The two names are what the expected error messages begin with.
datafiles::ImportInput input(const std::string& stations, const std::string& per) {
  datafiles::ImportInput in;
  in.stations_text = stations;
  in.stations_name = "stations.csv";
  in.periods_text = per;
  in.periods_name = "periods.csv";
  return in;
}

// Takes the matrix route: the concurrent years come from the exported matrix and no periods are
// given. Any rounding lost on the way through CSV would show as a changed byte.
TEST(Transfer, ExportThenImportReproducesTheBundledFilesByteForByte) {
  datafiles::ImportInput in;
  in.stations_text = datafiles::export_stations_csv(bundled());
  in.stations_name = "stations.csv";
  in.matrix_text = datafiles::export_matrix_csv(bundled());
  in.matrix_name = "matrix.csv";
  datafiles::ImportResult r = datafiles::build_import(in);
  EXPECT_EQ(r.stations, 664u);
  EXPECT_TRUE(r.mv664 == bundled_db());  // not EXPECT_EQ: a diff of 664 lines says nothing more
  EXPECT_TRUE(r.rec664 == bundled_rec());
  EXPECT_TRUE(r.warnings.empty());
}

TEST(Transfer, ExportedColumnsAndUnits) {
  std::vector<std::string> l = lines_of(datafiles::export_stations_csv(bundled()));
  ASSERT_EQ(l.size(), 665u);
  EXPECT_EQ(l[0], "station,lat,lon,years,area_sqmi,map_in,p224_in,slope_ftmi,shape,q2,q5,q10,q25,q50,q100,c2,c25,c100");
  // Station 6105900: 44 49 29 N, 103 52 47 W, log10 area 1.49968, C2 1.627.
  CsvTable t = read_csv(datafiles::export_stations_csv(bundled()), "x.csv");
  const CsvRow& r = t.rows[0];
  EXPECT_EQ(r.fields[0], "6105900");
  // Degrees, minutes and seconds become decimal degrees, here about 44.8247. West longitude is
  // exported as negative, about -103.8797, and the area as square miles, about 31.6, no longer as
  // a logarithm.
  EXPECT_NEAR(field_double(t, r, 1), 44.0 + 49.0 / 60 + 29.0 / 3600, 1e-6);
  EXPECT_NEAR(field_double(t, r, 2), -(103.0 + 52.0 / 60 + 47.0 / 3600), 1e-6);
  EXPECT_NEAR(field_double(t, r, 4), std::pow(10.0, 1.49968), 1e-4);
  EXPECT_EQ(r.fields[15], "1.627");
  CsvTable m = read_csv(datafiles::export_matrix_csv(bundled()), "m.csv");
  // One label column and 664 station columns. Field 0 of a row is its station number, so
  // rows[1].fields[1] pairs the second station with the first.
  ASSERT_EQ(m.header.size(), 665u);
  ASSERT_EQ(m.rows.size(), 664u);
  EXPECT_EQ(m.rows[1].fields[1], "14");  // mcon(2,1), and mirrored
  EXPECT_EQ(m.rows[0].fields[2], "14");
}

TEST(Transfer, ImportFromPeriodsPassesCheck) {
  datafiles::ImportResult r = datafiles::build_import(input(first_stations(25), periods(25)));
  datafiles::CheckResult c = datafiles::check_texts(r.mv664, std::string_view(r.rec664), std::string_view(""));
  EXPECT_TRUE(c.usable()) << datafiles::verdict(c);
  EXPECT_TRUE(c.findings.empty());
  ASSERT_EQ(c.stations.size(), 25u);
  // Station k spans 1940+k..1970+2k: own years 31+k; stations i > j share 1940+i..1970+2j.
  for (std::size_t i = 0; i < 25; ++i)
    for (std::size_t j = 0; j <= i; ++j) {
      // With j <= i, station i begins last and station j ends first. For i = 24 and j = 0 that is
      // 1970 - 1964 + 1 = 7 years. The casts come before the subtraction because an unsigned
      // difference below zero would wrap round instead of being raised to 0.
      int both = static_cast<int>(1970 + 2 * j) - static_cast<int>(1940 + i) + 1;
      ASSERT_EQ(c.concurrent[i][j], static_cast<float>(std::max(both, 0))) << i << "," << j;
    }
  // The same data as one row per station-year, with a gap: the same files.
  std::vector<std::string> id = station_numbers(25);
  std::string years = "station,year\n";
  // Writes out both end years, so the first station gets 31 rows, 1940 to 1970. The text goes in
  // through the same periods field; only its header and columns differ.
  for (std::size_t k = 0; k < 25; ++k)
    for (std::size_t y = 1940 + k; y <= 1970 + 2 * k; ++y) years += id[k] + "," + std::to_string(y) + "\n";
  datafiles::ImportResult r2 = datafiles::build_import(input(first_stations(25), years));
  EXPECT_EQ(r2.mv664, r.mv664);
  EXPECT_EQ(r2.rec664, r.rec664);
  // Overlap is counted year by year: two periods with a gap.
  std::string gap = periods(25) + id[0] + ",1990,1999\n";  // station 1 also 1990-1999 (1970 was its end)
  datafiles::ImportResult r3 = datafiles::build_import(input(first_stations(25), gap));
  datafiles::CheckResult c3 = datafiles::check_texts(r3.mv664, std::string_view(r3.rec664), std::string_view(""));
  // 31 years from 1940 to 1970 and 10 from 1990 to 1999. Counting from first to last year would
  // give 60.
  EXPECT_EQ(c3.concurrent[0][0], 41.0f);
  // The last station begins in 1964, so the first period loses its 24 years 1940 to 1963 and keeps
  // 7; with the later 10 that makes 17.
  EXPECT_EQ(c3.concurrent[24][0], 31.0f + 10.0f - 24.0f);  // 1964..1970 and 1990..1999 within 1964..2018
}

TEST(Transfer, BomAndCrlfReadLikePlainFiles) {
  auto crlf = [](std::string s) {
    std::string o;
    for (char c : s) o += c == '\n' ? std::string("\r\n") : std::string(1, c);
    return o;
  };
  datafiles::ImportResult plain = datafiles::build_import(input(first_stations(22), periods(22)));
  // Both inputs carry the same file names, so only the byte order mark and the line ends differ
  // between the two imports.
  datafiles::ImportResult odd =
      datafiles::build_import(input("\xEF\xBB\xBF" + crlf(first_stations(22)), "\xEF\xBB\xBF" + crlf(periods(22))));
  EXPECT_EQ(plain.mv664, odd.mv664);
  EXPECT_EQ(plain.rec664, odd.rec664);
}

// Replaces field `col` of CSV line `line` (1-based) of text.
std::string with_field(const std::string& text, std::size_t line, std::size_t col, const std::string& v) {
  std::vector<std::string> l = lines_of(text);
  std::string& x = l[line - 1];
  std::size_t b = 0;
  for (std::size_t k = 0; k < col; ++k) b = x.find(',', b) + 1;
  std::size_t e = x.find(',', b);
  // The last field has no comma after it, so it is replaced up to the end of the line.
  x.replace(b, e == std::string::npos ? std::string::npos : e - b, v);
  std::string s;
  for (const std::string& y : l) s += y + "\n";
  return s;
}

// The name also becomes part of the test's name, so it must be unique and hold only letters,
// digits and underscores.
struct BadImport {
  const char* name;
  std::string stations, periods;
  std::string problem;  // a piece of the first problem
};

std::vector<BadImport> make_bad_imports() {
  const std::string st = first_stations(25), pe = periods(25);
  const std::string id3 = station_numbers(25)[2];
  std::string no_q100 = st;
  {
    std::vector<std::string> l = lines_of(st);
    no_q100.clear();
    for (std::string x : l) {
      std::size_t b = 0;
      // Passes 14 commas to reach q100, then erases the field with the comma after it. The header
      // is cut as well, so the rows still match it and the missing name is the only problem.
      for (int k = 0; k < 14; ++k) b = x.find(',', b) + 1;
      x.erase(b, x.find(',', b) - b + 1);
      no_q100 += x + "\n";
    }
  }
  return {
      {"junk_number", with_field(st, 4, 4, "12x"), pe, "stations.csv, line 4, column \"area_sqmi\": \"12x\" is not a number"},
      {"empty_number", with_field(st, 5, 9, ""), pe, "stations.csv, line 5, column \"q2\": the value is empty"},
      {"missing_column", no_q100, pe, "stations.csv, line 1: no column \"q100\""},
      {"duplicate_station", with_field(st, 6, 0, id3), pe, "stations.csv, line 6, column \"station\": station " + id3 + " is already in line 4"},
      {"station_not_whole", with_field(st, 7, 0, "6105900.5"), pe, "stations.csv, line 7, column \"station\": \"6105900.5\": a station number must be a whole number"},
      {"station_too_large", with_field(st, 7, 0, "16777217"), pe, "line 7, column \"station\""},
      {"east_longitude", with_field(st, 8, 2, "103.5"), pe, "stations.csv, line 8, column \"lon\": longitude 103.5 must be from -180 to 0"},
      {"zero_area", with_field(st, 9, 4, "0"), pe, "stations.csv, line 9, column \"area_sqmi\": area_sqmi must be above 0"},
      {"quantiles_fall", with_field(st, 10, 12, "1"), pe, "stations.csv, line 10, column \"q25\": q25 must be above q10"},
      {"years_zero", with_field(st, 11, 3, "0"), pe, "stations.csv, line 11, column \"years\""},
      {"few_stations", first_stations(5), periods(5), "stations.csv: 5 stations; an estimate pools at least 20"},
      {"period_ends_before_it_begins", st, with_field(pe, 3, 2, "1930"), "periods.csv, line 3, column \"end\": the period ends (1930) before it begins (1941)"},
      {"period_year_junk", st, with_field(pe, 4, 1, "19x0"), "periods.csv, line 4, column \"begin\": \"19x0\" is not a number"},
      {"station_not_in_stations", st, pe + "4242,1950,1960\n", "periods.csv, line 27, column \"station\": station 4242 is not in stations.csv"},
      {"station_without_periods", st, with_field(pe, 2, 0, station_numbers(25)[1]), "has no years of record"},
      {"periods_columns", st, "station,from,to\n", "periods.csv, line 1: no column \"begin\""},
      {"ragged_row", st + "1,2,3\n", pe, "stations.csv, line 27: 3 fields, but the header (line 1) has 18"},
      {"unclosed_quote", st, pe + "\"6105900,1950,1960\n", "periods.csv, line 27, field 1: unclosed quote"},
      {"bom_crlf_junk", "\xEF\xBB\xBF" + with_field(st, 4, 4, "12x"), pe, "stations.csv, line 4, column \"area_sqmi\": \"12x\""},
  };
}

// Built once per test program: the parameter names ask for it at start-up.
const std::vector<BadImport>& bad_imports() {
  static const std::vector<BadImport> b = make_bad_imports();
  return b;
}

// The parameter is an index into bad_imports(), not the row itself.
class TransferBad : public ::testing::TestWithParam<std::size_t> {};

TEST_P(TransferBad, RefusedWithLineAndColumn) {
  // A copy, because the bom_crlf_junk row has its line ends changed below. The table's row holds
  // only the byte order mark, since with_field works on plain '\n' lines.
  BadImport b = bad_imports()[GetParam()];
  if (std::string(b.name) == "bom_crlf_junk") {
    std::string crlf;
    for (char c : b.stations) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    b.stations = crlf;
  }
  try {
    datafiles::build_import(input(b.stations, b.periods));
    // Reached only when the import throws nothing. An exception of another type is not caught here
    // and fails the test too.
    FAIL() << b.name << ": imported";
  } catch (const datafiles::ImportError& e) {
    ASSERT_FALSE(e.problems.empty());
    // Only the first problem is compared, and only by a piece of it, so further problems may
    // follow it.
    EXPECT_NE(e.problems[0].find(b.problem), std::string::npos) << b.name << ": " << e.what();
  }
}

// The end of the range is exclusive: indexes 0 to 18. A row added to the table runs only once this
// bound is raised.
INSTANTIATE_TEST_SUITE_P(Cases, TransferBad, ::testing::Range<std::size_t>(0, 19),
                         [](const ::testing::TestParamInfo<std::size_t>& i) {
                           return std::string(bad_imports()[i.param].name);
                         });

// Ties the table to the range above, so that a row added without raising the bound is noticed.
TEST(Transfer, BadImportTableSize) { EXPECT_EQ(bad_imports().size(), 19u); }

TEST(Transfer, MatrixMustBeSymmetricAndCoverEveryStation) {
  datafiles::ImportResult good = datafiles::build_import(input(first_stations(21), periods(21)));
  // The exporter takes a CheckResult, so the imported texts are checked first to get a matrix for
  // these 21 stations.
  datafiles::CheckResult c = datafiles::check_texts(good.mv664, std::string_view(good.rec664), std::string_view(""));
  std::string m = datafiles::export_matrix_csv(c);
  datafiles::ImportInput in;
  in.stations_text = first_stations(21);
  in.stations_name = "stations.csv";
  in.matrix_name = "matrix.csv";
  in.matrix_text = m;
  // The same years, given once as periods and once as a matrix, must lead to the same record file.
  EXPECT_EQ(datafiles::build_import(in).rec664, good.rec664);
  in.matrix_text = with_field(m, 3, 1, "7");  // (2,1) differs from (1,2)
  try {
    datafiles::build_import(in);
    FAIL();
  } catch (const datafiles::ImportError& e) {
    EXPECT_NE(std::string(e.what()).find("matrix.csv, line 3, column \"" + station_numbers(1)[0] + "\": 7 differs"),
              std::string::npos)
        << e.what();
  }
  std::vector<std::string> l = lines_of(m);
  // Drops the last station's row while the header still names its column.
  l.pop_back();
  std::string short_m;
  for (const std::string& x : l) short_m += x + "\n";
  in.matrix_text = short_m;
  EXPECT_THROW(datafiles::build_import(in), datafiles::ImportError);
}

}  // namespace
