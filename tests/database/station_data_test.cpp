// Station database loader: free-form station records, metric conversion, the
// concurrent-record matrix, the standard deviations, and the stops.
#include "database/station_data.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/records.h"
#include "support/synthetic_db.h"
#include "support/text_lines.h"
#include "text/diagnostics.h"
#include "text/textfmt.h"

using namespace kelvor::detail;

namespace {

constexpr int NOT_STOPPED = -1;

using namespace synthetic;

class LoaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/kelvor_loader_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir = pattern;
    old_dir = std::filesystem::current_path();
    std::filesystem::current_path(dir);
  }
  void TearDown() override {
    std::filesystem::current_path(old_dir);
    std::filesystem::remove_all(dir);
  }

  void write_file(const std::string& name, const std::string& text) {
    std::ofstream(name, std::ios::binary) << text;
  }
  void write_files(const std::string& db, const std::string& rec) {
    write_file("mv664.dat", db);
    write_file("rec664.txt", rec);
  }

  // Loads the files of the working directory; the stop status, or
  // NOT_STOPPED after a normal return. `console` holds the stop's lines.
  int load(char unit_code = 'E') {
    console.clear();
    data.reset();
    stations_read = -1;
    try {
      data = load_station_files(".", unit_code == 'M' ? kelvor::Units::metric : kelvor::Units::english, stations_read);
    } catch (const StopError& stop) {
      stage = stop.info.stage;
      console = text_of_lines(stop.info.console_lines);
      return stop.info.status;
    }
    EXPECT_EQ(stations_read, data->n_read);
    return NOT_STOPPED;
  }

  float table(int s, int c) const { return data->value(s, c); }
  float mcon(int i, int j) const { return data->concurrent(i, j); }

  std::vector<float> row(int s) const {
    std::vector<float> r;
    for (int c = 1; c <= N_COLUMNS; ++c) r.push_back(table(s, c));
    return r;
  }

  // The last `n` console lines joined with their newlines.
  std::string console_tail(int n) const {
    std::size_t pos = console.size();
    for (int k = 0; k <= n && pos != std::string::npos && pos > 0; ++k)
      pos = console.rfind('\n', pos - 1);
    return pos == std::string::npos ? console : console.substr(pos + 1);
  }

  std::shared_ptr<const StationData> data;
  int32_t stations_read = -1;
  std::string console, stage;
  std::filesystem::path dir, old_dir;
};

TEST_F(LoaderTest, RecordLayoutOnTheLineDoesNotMatter) {
  const int n = 20;
  write_files(database(n), matrix_text(n));
  ASSERT_EQ(load(), NOT_STOPPED);
  std::vector<std::vector<float>> plain;
  for (int s = 1; s <= n; ++s) plain.push_back(row(s));

  // The same stations, each record broken at a different place, some over
  // three lines, some with commas or tabs, every one with extra numbers after
  // its 22nd value that must not start the next record.
  std::string text = "header\n";
  for (int s = 1; s <= n; ++s) {
    std::vector<std::string> v = station_values(s);
    std::size_t cut = static_cast<std::size_t>(s);  // 1..20 values on the first line
    if (s % 3 == 0)
      text += join(v, 0, cut / 2) + "\n" + join(v, cut / 2, cut) + "\n" + join(v, cut, 22);
    else if (s % 3 == 1)
      text += join(v, 0, cut) + ",\n" + join(v, cut, 22);
    else
      text += join(v, 0, cut) + "\t\n\t" + join(v, cut, 22);
    text += " 99.5 -7 12\n";
  }
  write_files(text, matrix_text(n));
  ASSERT_EQ(load(), NOT_STOPPED);
  ASSERT_EQ(data->n_read, n);
  for (int s = 1; s <= n; ++s) EXPECT_EQ(row(s), plain[s - 1]) << "station " << s;
}

TEST_F(LoaderTest, RecordCutShortByEndOfFileIsDiscarded) {
  // The matrix file holds 20 rows only: counting the short record would also
  // make the matrix read run out of rows.
  std::vector<std::string> v = station_values(21);
  struct Case {
    const char* what;
    std::string tail;
  } cases[] = {
      {"15 values over two lines", join(v, 0, 10) + "\n" + join(v, 10, 15) + "\n"},
      {"21 values, no final newline", join(v, 0, 21)},
      {"empty last line", "\n"},
  };
  for (const Case& c : cases) {
    write_files(database(20) + c.tail, matrix_text(20));
    EXPECT_EQ(load(), NOT_STOPPED) << c.what;
    EXPECT_EQ(data->n_read, 20) << c.what;
  }
}

// The interactive program reads its 700 records and ignores the rest; the
// library reads on, and refuses a file beyond its bound before the triangle.
TEST_F(LoaderTest, RecordsBeyondTheBoundAreIgnoredOrRefused) {
  struct Case {
    const char* what;
    RowBound bound;
    int in_file, matrix_rows, loaded;  // loaded -1: refused
    std::string tail;                  // after the records
  } cases[] = {
      {"interactive, 664", INTERACTIVE_ROWS, 664, 664, 664, ""},
      {"interactive, 700", INTERACTIVE_ROWS, 700, 700, 700, ""},
      {"interactive, 701", INTERACTIVE_ROWS, 701, 700, 700, ""},
      {"library, 701", LIBRARY_ROWS, 701, 701, 701, ""},
      {"a bound of 30, 30 and blank lines", RowBound{30, true}, 30, 30, 30, "\n   \n\t\n"},
      {"a bound of 30, 31", RowBound{30, true}, 31, 31, -1, ""},
      {"a bound of 30, 30 and a cut record", RowBound{30, true}, 30, 30, -1, "8000031 30 15\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write_files(database(c.in_file) + c.tail, matrix_text(c.matrix_rows));
    int32_t read = -1;
    try {
      data = load_station_files(".", kelvor::Units::english, read, c.bound);
    } catch (const StopError& stop) {
      EXPECT_EQ(c.loaded, -1);
      EXPECT_EQ(stop.info.status, EXIT_READ_ERROR);
      EXPECT_EQ(stop.info.stage, "mv664.dat");
      EXPECT_NE(stop.info.message.find("'mv664.dat' holds more than 30 station records"), std::string::npos)
          << stop.info.message;
      continue;
    }
    ASSERT_EQ(data->n_read, c.loaded);
    EXPECT_EQ(read, c.loaded);
    EXPECT_EQ(table(c.loaded, 1), static_cast<float>(8000000 + c.loaded));
  }
}

TEST_F(LoaderTest, DegreesMinutesSecondsBecomeDecimalDegrees) {
  std::string db = "header\n";
  db += "8012345 30 15 36 97 44 33 25 2.0 1.6 0.6 1.0 0.3 3 3.3 3.5 3.7 3.8 3.9 1 1 1\n";
  for (int s = 2; s <= 20; ++s) db += one_line_record(s);
  write_files(db, matrix_text(20));
  ASSERT_EQ(load(), NOT_STOPPED);
  EXPECT_EQ(table(1, 1), 8012345.0f);
  EXPECT_EQ(format_f(table(1, 2), 8, 5), "30.26000");
  EXPECT_FLOAT_EQ(table(1, 2), 30.26f);
  EXPECT_FLOAT_EQ(table(1, 3), 97.7425f);
}

TEST_F(LoaderTest, MetricRunConvertsTheLogarithmicColumnsOnly) {
  const char* record =
      "8000001 30 15 36 97 44 33 25 2.0 1.0 0.5 1.0 0.3 3.0 3.5 3.0 3.0 3.0 3.0 1.25 0.9 1.1\n";
  std::string db = std::string("header\n") + record;
  for (int s = 2; s <= 20; ++s) db += one_line_record(s);
  write_files(db, matrix_text(20));

  // Column, value in the file, value after loading in a metric run.
  struct Case {
    int column;
    float english, metric;
  } cases[] = {
      {1, 8000001.0f, 8000001.0f},
      {4, 25.0f, 25.0f},
      {5, 2.0f, 2.41329775f},    // 100 mi2 = 258.9988 km2
      {6, 1.0f, 2.40483372f},    // 10 in = 254 mm
      {7, 0.5f, 1.90483372f},
      {8, 1.0f, 0.27736608f},    // 10 ft/mi = 1.893939 m/km
      {9, 0.3f, 0.3f},
      {10, 3.0f, 1.45204494f},   // 1000 ft3/s = 28.31685 m3/s
      {11, 3.5f, 1.95204494f},
      {15, 3.0f, 1.45204494f},
      {16, 1.25f, 1.25f},
      {17, 0.9f, 0.9f},
      {18, 1.1f, 1.1f},
  };
  ASSERT_EQ(load('E'), NOT_STOPPED);
  for (const Case& c : cases) EXPECT_EQ(table(1, c.column), c.english) << "column " << c.column;

  ASSERT_EQ(load('M'), NOT_STOPPED);
  EXPECT_EQ(format_f(table(1, 5), 7, 5), "2.41330");
  for (const Case& c : cases) {
    if (c.english == c.metric)
      EXPECT_EQ(table(1, c.column), c.english) << "column " << c.column;
    else
      EXPECT_NEAR(table(1, c.column), c.metric, 2e-6f) << "column " << c.column;
  }
  // Latitude and longitude are not touched either.
  EXPECT_FLOAT_EQ(table(1, 2), 30.26f);
}

TEST_F(LoaderTest, ConcurrentRecordMatrixIsReadByRowsAndMirrored) {
  const int n = 22;
  // Entry (i, j) = 100 i + j, so a misplaced field shows at once. Rows 21 and
  // 22 take two lines each, 20 fields and then the rest.
  std::string rec;
  for (int i = 1; i <= n; ++i) {
    for (int j = 1; j <= i; ++j) {
      rec += format_i(100 * i + j, 4);
      if (j % 20 == 0 || j == i) rec += "\n";
    }
  }
  write_files(database(n), rec);
  ASSERT_EQ(load(), NOT_STOPPED);
  for (int i = 1; i <= n; ++i)
    for (int j = 1; j <= i; ++j) {
      ASSERT_EQ(mcon(i, j), static_cast<float>(100 * i + j)) << i << "," << j;
      ASSERT_EQ(mcon(j, i), mcon(i, j)) << i << "," << j;
    }
}

TEST_F(LoaderTest, MatrixFieldsFollowTheF4Rules) {
  // Row 3 is a short line (the missing fields are blank, so zero), row 4 has a
  // blank field and a decimal point, row 5 carries text after its last field.
  std::string rec = "  12\n   3  14\n  15\n   4    12.5  17\n   1   2   3   4  18 junk\n";
  for (int i = 6; i <= 20; ++i)
    for (int j = 1; j <= i; ++j) rec += format_i(i, 4) + (j == i ? "\n" : "");
  write_files(database(20), rec);
  ASSERT_EQ(load(), NOT_STOPPED);
  EXPECT_EQ(mcon(3, 1), 15.0f);
  EXPECT_EQ(mcon(3, 2), 0.0f);
  EXPECT_EQ(mcon(3, 3), 0.0f);
  EXPECT_EQ(mcon(4, 2), 0.0f);
  EXPECT_EQ(mcon(4, 3), 12.5f);
  EXPECT_EQ(mcon(4, 4), 17.0f);
  EXPECT_EQ(mcon(5, 5), 18.0f);
  EXPECT_EQ(mcon(6, 1), 6.0f);
  EXPECT_EQ(mcon(2, 3), 0.0f);  // mirrored
  EXPECT_EQ(mcon(1, 2), 3.0f);
}

TEST_F(LoaderTest, UnreadableOrMissingInputEndsWithReadError) {
  std::vector<std::string> bad_station = station_values(3);
  bad_station[8] = "1.1x1";  // log CDA
  std::string bad_db = database(2) + join(bad_station, 0, 22) + "\n" + database(20).substr(database(3).size());
  std::string bad_rec = matrix_text(20);
  bad_rec.replace(bad_rec.find('\n', 0) + 1 + 4, 4, "  a7");  // row 2, second field
  std::string short_rec = matrix_text(19);
  struct Case {
    const char* what;
    std::string db, rec;
    const char* message;
  } cases[] = {
      {"unreadable number in the database", bad_db, matrix_text(20),
       " ERROR--Could not read a station record from 'mv664.dat'"},
      {"empty database, no header line", "", matrix_text(20),
       " ERROR--Could not read the header line from 'mv664.dat'"},
      {"rec664.txt one row short", database(20), short_rec,
       " ERROR--Could not read row 20 of the concurrent record matrix from 'rec664.txt'"},
      {"unreadable matrix field", database(20), bad_rec,
       " ERROR--Could not read row 2 of the concurrent record matrix from 'rec664.txt'"},
  };
  ASSERT_NE(bad_db, database(20));
  ASSERT_NE(bad_rec, matrix_text(20));
  for (const Case& c : cases) {
    write_files(c.db, c.rec);
    EXPECT_EQ(load(), EXIT_READ_ERROR) << c.what;
    EXPECT_EQ(stage, std::string(c.message).find("'rec664.txt'") != std::string::npos ? "rec664.txt" : "mv664.dat")
        << c.what;
    std::string last = console_tail(1);
    EXPECT_EQ(last.rfind(c.message, 0), 0u) << c.what << ": " << last;
  }
}

TEST_F(LoaderTest, MissingDataFilesStopTheRun) {
  write_file("rec664.txt", matrix_text(20));
  EXPECT_EQ(load(), EXIT_FATAL);
  EXPECT_EQ(stage, "mv664.dat");
  EXPECT_EQ(console, " ERROR--Could not open 'mv664.dat'\n");
  EXPECT_EQ(stations_read, 0);

  std::filesystem::remove("rec664.txt");
  write_file("mv664.dat", database(20));
  EXPECT_EQ(load(), EXIT_FATAL);
  EXPECT_EQ(stage, "rec664.txt");
  EXPECT_EQ(console, " ERROR--Could not open 'rec664.txt'\n");
  EXPECT_EQ(stations_read, 20);  // the driver reports the stations read before the stop
}

// However few the stations, the loader reads them and its spreads stay
// finite; whether they make a pool is the front end's question.
TEST_F(LoaderTest, SmallDatabasesLoadWithFiniteSpreads) {
  for (int stations : {0, 1, 2, 19, 20}) {
    write_files(database(stations), matrix_text(stations));
    EXPECT_EQ(load(), NOT_STOPPED) << stations;
    EXPECT_EQ(data->n_read, stations);
    for (int k = 0; k < 3; ++k) EXPECT_TRUE(std::isfinite(data->char_sd[k])) << stations;
  }
}

// Standard deviation with divisor n - 1 in the order the loader must use.
float reference_sd(const std::vector<float>& v) {
  float sum = 0.0f;
  for (float x : v) sum = sum + x;
  float mean = sum / static_cast<float>(v.size());
  float ss = 0.0f;
  for (float x : v) ss = ss + (x - mean) * (x - mean);
  return static_cast<float>(std::sqrt(static_cast<double>(ss / static_cast<float>(v.size() - 1))));
}

TEST_F(LoaderTest, StandardDeviationsUseDivisorNMinusOneOnConvertedValues) {
  // CDA = 1 + 0.037 s over s = 1..20 has sd 0.037 sqrt(35) with divisor 19
  // (0.037 sqrt(33.25) with divisor 20).
  const int n = 20;
  write_files(database(n), matrix_text(n));
  ASSERT_EQ(load('E'), NOT_STOPPED);
  EXPECT_NEAR(data->char_sd[0], 0.037 * std::sqrt(35.0), 2e-6);
  float english_sd[3];
  for (int k = 0; k < 3; ++k) english_sd[k] = data->char_sd[k];

  ASSERT_EQ(load('M'), NOT_STOPPED);
  // The unit change shifts every logarithm alike, so the spread stays; the
  // value must still be the one of the converted columns, to the last bit.
  const int columns[3] = {5, 8, 9};
  std::vector<float> raw_cda;
  for (int s = 1; s <= n; ++s) raw_cda.push_back(std::stof(station_values(s)[8]));
  for (int k = 0; k < 3; ++k) {
    std::vector<float> v;
    for (int s = 1; s <= n; ++s) v.push_back(table(s, columns[k]));
    EXPECT_EQ(data->char_sd[k], reference_sd(v)) << "column " << columns[k];
    EXPECT_NEAR(data->char_sd[k], english_sd[k], 2e-6f) << "column " << columns[k];
  }
  // Rounding of the shifted values makes the two spreads differ, which is what
  // tells a spread of the converted values from one of the file's values.
  EXPECT_NE(data->char_sd[0], reference_sd(raw_cda));
  EXPECT_EQ(data->char_sd[2], english_sd[2]);  // shape is not converted
}

}  // namespace

namespace {

// A station left out is a view of the loaded database: every row after it
// moves up one, in the table and in both directions of the concurrent years,
// and the spreads are those of a database copied without it.
TEST(StationView, LeavesOneRowOutWithoutCopying) {
  int32_t read = 0;
  const std::shared_ptr<const StationData> base =
      load_station_files(std::string(KELVOR_SOURCE_DIR) + "/data", Units::english, read);
  const int n = base->n_read;
  for (int left_out : {1, 2, n / 2, n - 1, n}) {
    auto view = without_stations(base, {base->number_of(left_out)});
    ASSERT_TRUE(view->is_view());
    ASSERT_EQ(view->n_read, n - 1);
    auto from = [left_out](int r) { return r < left_out ? r : r + 1; };
    for (int r = 1; r <= n - 1; ++r) {
      for (int c = 1; c <= N_COLUMNS; ++c) ASSERT_EQ(view->value(r, c), base->value(from(r), c)) << left_out;
      ASSERT_EQ(view->number_of(r), base->number_of(from(r))) << left_out;
      for (int s = 1; s <= n - 1; ++s)
        ASSERT_EQ(view->concurrent(r, s), base->concurrent(from(r), from(s))) << left_out << ": " << r << "," << s;
    }
    const auto copy = without_stations(view, {});  // a view is copied, not viewed again
    ASSERT_FALSE(copy->is_view());
    for (int k = 0; k < 3; ++k) EXPECT_EQ(view->char_sd[k], copy->char_sd[k]);
    // Two stations out: a copy, the same as a view of the view would give.
    auto two = without_stations(view, {base->number_of(from(1))});
    ASSERT_EQ(two->n_read, n - 2);
    EXPECT_EQ(two->value(1, COL_STATION), view->value(2, COL_STATION));
    EXPECT_EQ(two->concurrent(n - 2, 1), view->concurrent(n - 1, 2));
  }
}

}  // namespace
