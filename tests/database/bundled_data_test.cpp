// The bundled synthetic Morva data: the committed mv664.dat, rec664.txt and
// kelvor_info.txt are read with the program's own text readers and checked for
// the properties the regression relies on; and the generator, run again,
// reproduces the two data files byte for byte.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "kelvor/engine.h"
#include "text/channels.h"
#include "text/textfmt.h"

using namespace kelvor::detail;

namespace {

namespace fs = std::filesystem;

const std::string DATA_DIR = std::string(KELVOR_SOURCE_DIR) + "/data";
constexpr int N_STATIONS = 664;
constexpr int N_VALUES = 22;

// The Morva box the generator draws in: 41-45 N, 97-105 W (west positive).
constexpr float LAT_S = 41.0f, LAT_N = 45.0f, LON_E = 97.0f, LON_W = 105.0f;

// Value positions (0-based) in a station record.
enum {
  V_STATION = 0, V_LAT_D = 1, V_LAT_M = 2, V_LAT_S = 3, V_LON_D = 4, V_LON_M = 5, V_LON_S = 6,
  V_EQ_YEARS = 7, V_CDA = 8, V_MAP = 9, V_P224 = 10, V_SLOPE = 11, V_SHAPE = 12, V_Q2 = 13,
  V_Q100 = 18, V_C2 = 19, V_C100 = 21
};

std::string file_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  return lines;
}

struct Bundled {
  std::vector<std::vector<float>> records;  // 22 values per station, as read
  std::vector<std::vector<float>> mcon;     // row i holds mcon(i, 1..i)
};

// Reads both data files as the loader does: the header as A160, free-form
// records of 22 reals until the end of the file, then one 20F4.0 row per
// station. A read failure other than the final end of file throws StopError.
const Bundled& bundled() {
  static Bundled b = [] {
    Bundled d;
    const std::string db_text = file_text(DATA_DIR + "/mv664.dat");
    InChannel db;
    db.memory = &db_text;
    db.name = "mv664.dat";
    char header[160];
    read_laid(db, "A160", {Target(header)}, "the header line");
    for (;;) {
      std::vector<float> v(N_VALUES, -999.0f);
      std::vector<Target> t;
      for (float& x : v) t.emplace_back(x);
      if (read_free(db, t.data(), t.size(), "a station record", RECOVER_END) != ReadResult::ok) break;
      d.records.push_back(v);
    }
    const std::string rec_text = file_text(DATA_DIR + "/rec664.txt");
    InChannel rec;
    rec.memory = &rec_text;
    rec.name = "rec664.txt";
    for (std::size_t i = 1; i <= d.records.size(); ++i) {
      std::vector<float> row(i, -1.0f);
      std::vector<Target> t;
      for (float& x : row) t.emplace_back(x);
      read_laid(rec, "20F4.0", t.data(), t.size(), "a row of the concurrent-record matrix");
      d.mcon.push_back(row);
    }
    return d;
  }();
  return b;
}

float decimal_degrees(const std::vector<float>& v, int d) {
  return ((v[d + 2] / 60.0f) + v[d + 1]) / 60.0f + v[d];
}

TEST(BundledStations, RecordsAreCompleteAndIdentified) {
  const Bundled& b = bundled();
  ASSERT_EQ(b.records.size(), static_cast<std::size_t>(N_STATIONS));
  std::set<float> numbers;
  for (const auto& v : b.records) {
    float n = v[V_STATION];
    EXPECT_GT(n, 0.0f);
    EXPECT_LT(n, 16777216.0f) << "station numbers must be exact in a 32-bit real";
    EXPECT_EQ(n, std::floor(n));
    EXPECT_TRUE(numbers.insert(n).second) << "station " << n << " appears twice";
  }
}

TEST(BundledStations, PositionsLieInsideMorva) {
  for (const auto& v : bundled().records) {
    for (int d : {V_LAT_D, V_LON_D}) {
      EXPECT_GE(v[d + 1], 0.0f);
      EXPECT_LT(v[d + 1], 60.0f);
      EXPECT_GE(v[d + 2], 0.0f);
      EXPECT_LT(v[d + 2], 60.0f);
    }
    float lat = decimal_degrees(v, V_LAT_D), lon = decimal_degrees(v, V_LON_D);
    EXPECT_GT(lat, LAT_S) << "station " << v[V_STATION];
    EXPECT_LT(lat, LAT_N) << "station " << v[V_STATION];
    EXPECT_GT(lon, LON_E) << "station " << v[V_STATION];
    EXPECT_LT(lon, LON_W) << "station " << v[V_STATION];
  }
}

// The flood statistics the regression reads: quantiles rising with T, and the
// spread (log Q100 - log Q2) / 2.32635 that the sampling covariance squares.
TEST(BundledStations, FloodQuantilesRiseAndSpreadIsPlausible) {
  for (const auto& v : bundled().records) {
    for (int t = V_Q2 + 1; t <= V_Q100; ++t)
      EXPECT_GT(v[t], v[t - 1]) << "station " << v[V_STATION] << ", value " << t + 1;
    float spread = (v[V_Q100] - v[V_Q2]) / 2.32635f;
    EXPECT_GT(spread, 0.05f) << "station " << v[V_STATION];
    EXPECT_LT(spread, 0.8f) << "station " << v[V_STATION];
  }
}

// Basin characteristics in the units of the file, over the whole database.
TEST(BundledStations, BasinCharacteristicsCoverTheirRanges) {
  float min_cda = 99.0f, max_cda = -99.0f;
  for (const auto& v : bundled().records) {
    min_cda = std::fmin(min_cda, v[V_CDA]);
    max_cda = std::fmax(max_cda, v[V_CDA]);
    EXPECT_GE(v[V_SHAPE], 0.0f) << "shape factor below 1 at " << v[V_STATION];
    EXPECT_LE(v[V_SHAPE], std::log10(15.0f)) << v[V_STATION];
    EXPECT_GT(v[V_SLOPE], -1.0f) << v[V_STATION];
    EXPECT_GT(v[V_MAP], 1.0f) << v[V_STATION];    // above 10 inches
    EXPECT_LT(v[V_MAP], 1.7f) << v[V_STATION];    // below 50 inches
    EXPECT_GT(v[V_P224], 0.0f) << v[V_STATION];   // above 1 inch
    EXPECT_LT(v[V_P224], 0.7f) << v[V_STATION];   // below 5 inches
    for (int c = V_C2; c <= V_C100; ++c) {
      EXPECT_GE(v[c], 1.0f) << v[V_STATION];      // factors, not logarithms
      EXPECT_LE(v[c], 5.0f) << v[V_STATION];
    }
  }
  EXPECT_LT(min_cda, 0.0f) << "no basin under one square mile";
  EXPECT_GT(max_cda, 4.0f) << "no basin over ten thousand square miles";
}

// Concurrent years: never more than either station's own record, and each
// station's equivalent years at least its record length.
TEST(BundledConcurrentRecord, OverlapsFitWithinBothRecords) {
  const Bundled& b = bundled();
  ASSERT_EQ(b.mcon.size(), static_cast<std::size_t>(N_STATIONS));
  for (std::size_t i = 0; i < b.mcon.size(); ++i) {
    float own = b.mcon[i][i];
    EXPECT_GE(own, 8.0f) << "row " << i + 1;
    EXPECT_LE(own, 110.0f) << "row " << i + 1;
    EXPECT_GE(b.records[i][V_EQ_YEARS], own) << "row " << i + 1;
    for (std::size_t j = 0; j < i; ++j) {
      float both = b.mcon[i][j];
      EXPECT_GE(both, 0.0f) << "(" << i + 1 << "," << j + 1 << ")";
      EXPECT_LE(both, std::fmin(own, b.mcon[j][j])) << "(" << i + 1 << "," << j + 1 << ")";
      EXPECT_EQ(both, std::floor(both));
    }
  }
}

// Row i takes ceil(i/20) lines: full lines of 20 four-column fields, then the
// remainder; every field a right-aligned whole number.
TEST(BundledConcurrentRecord, RowsFollowTheFieldLayout) {
  const std::vector<std::string> lines = lines_of(file_text(DATA_DIR + "/rec664.txt"));
  std::size_t expected = 0;
  for (int i = 1; i <= N_STATIONS; ++i) expected += (i + 19) / 20;
  ASSERT_EQ(lines.size(), expected);
  std::size_t k = 0;
  for (int i = 1; i <= N_STATIONS; ++i) {
    for (int left = i; left > 0; left -= 20, ++k) {
      int fields = left < 20 ? left : 20;
      const std::string& l = lines[k];
      ASSERT_EQ(l.size(), static_cast<std::size_t>(4 * fields)) << "row " << i << ", line " << k + 1;
      for (int f = 0; f < fields; ++f) {
        std::string field = l.substr(4 * f, 4);
        EXPECT_NE(field[3], ' ') << "line " << k + 1 << " field " << f + 1;
        EXPECT_EQ(field.find_first_not_of(" 0123456789"), std::string::npos) << "line " << k + 1;
      }
    }
  }
}

TEST(BundledDatabaseFile, OneHeaderAndOneLinePerStation) {
  const std::vector<std::string> lines = lines_of(file_text(DATA_DIR + "/mv664.dat"));
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(N_STATIONS + 1));
  EXPECT_LE(lines[0].size(), 160u) << "the header is read as A160";
  EXPECT_NE(lines[0].find("STATION"), std::string::npos);
  for (std::size_t k = 1; k < lines.size(); ++k) {
    std::istringstream in(lines[k]);
    int count = 0;
    for (std::string w; in >> w;) ++count;
    EXPECT_EQ(count, N_VALUES) << "line " << k + 1;
  }
}

// The documentation is copied as A80: longer lines would be cut.
TEST(BundledDocumentation, LinesFitEightyColumnsAndSayTheDataAreSynthetic) {
  const std::string text = file_text(DATA_DIR + "/kelvor_info.txt");
  const std::vector<std::string> lines = lines_of(text);
  ASSERT_FALSE(lines.empty());
  for (std::size_t k = 0; k < lines.size(); ++k) {
    EXPECT_LE(lines[k].size(), 80u) << "line " << k + 1;
    for (unsigned char c : lines[k]) EXPECT_TRUE(c >= 32 && c < 127) << "line " << k + 1;
  }
  EXPECT_NE(text.find("SYNTHETIC"), std::string::npos);
}

// All executables land in the build root, beside the program.
TEST(BundledGenerator, ReproducesTheCommittedFiles) {
  const fs::path generator = fs::path(KELVOR_BINARY).parent_path() / "gen_morva_data";
  ASSERT_TRUE(fs::exists(generator)) << generator << " not built";
  const fs::path out = fs::temp_directory_path() / ("kelvor_gen_" + std::to_string(getpid()));
  fs::create_directories(out);
  // With and without the truth file the database files are the committed ones.
  const fs::path truth = out / "truth.csv";
  for (const std::string& extra : {std::string(), " --truth '" + truth.string() + "'"}) {
    const std::string cmd = "'" + generator.string() + "' '" + out.string() + "'" + extra + " > /dev/null";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    for (const char* name : {"mv664.dat", "rec664.txt"}) {
      const std::string made = file_text((out / name).string());
      const std::string kept = file_text(DATA_DIR + "/" + name);
      EXPECT_FALSE(made.empty()) << name;
      EXPECT_TRUE(made == kept) << name << " differs from the committed file" << extra;
    }
  }
  // One row per station in table order; the true quantiles rise with T, and
  // the stored at-site values scatter about them as sampling errors do: their
  // spread per T within 20 percent of the model's sqrt(mean sigma^2 (1 + z^2/2) / n)
  // (measured 0.92 at 2 years, the regional skew helping, to 1.11 at 100, the
  // skew's own error adding), their mean within 0.05 (the years' flood field
  // is shared across the state, so the stations' errors move together: the
  // realised mean is +0.02).
  const kelvor::LoadOutcome db = kelvor::load_database(DATA_DIR, kelvor::Units::english);
  ASSERT_TRUE(db.database);
  const std::vector<std::string> rows = lines_of(file_text(truth.string()));
  ASSERT_EQ(rows.size(), 665u);
  EXPECT_EQ(rows[0],
            "station,true_log_q2,true_log_q5,true_log_q10,true_log_q25,true_log_q50,true_log_q100,mu,sigma,skew,"
            "years,fit_mean,fit_sd,fit_skew");
  const double z[6] = {0.0, 0.841621, 1.281552, 1.750686, 2.053749, 2.326348};
  double sum[6] = {}, sum2[6] = {}, model[6] = {};
  for (int k = 1; k <= 664; ++k) {
    std::istringstream truth_row(rows[static_cast<std::size_t>(k)]);
    std::vector<double> t;
    for (std::string f; std::getline(truth_row, f, ',');) t.push_back(std::stod(f));
    ASSERT_EQ(t.size(), 14u) << rows[static_cast<std::size_t>(k)];
    EXPECT_EQ(t[10], db.database->concurrent_years(k, k)) << "row " << k;
    ASSERT_EQ(t[0], db.database->value(k, kelvor::STATION)) << "row " << k;
    for (int q = 2; q <= 6; ++q) EXPECT_GT(t[q], t[q - 1]) << "row " << k;
    for (int q = 0; q < 6; ++q) {
      const double e = db.database->value(k, kelvor::LOG_Q2 + q) - t[1 + q];
      sum[q] += e;
      sum2[q] += e * e;
      model[q] += t[8] * t[8] * (1.0 + z[q] * z[q] / 2.0) / db.database->concurrent_years(k, k);
    }
  }
  for (int q = 0; q < 6; ++q) {
    const double mean = sum[q] / 664.0, sd = std::sqrt(sum2[q] / 664.0 - mean * mean);
    EXPECT_LT(std::fabs(mean), 0.05) << "T index " << q;
    EXPECT_NEAR(sd / std::sqrt(model[q] / 664.0), 1.0, 0.2) << "T index " << q;
  }
  fs::remove_all(out);
}

// Databases of another size: --stations 664 is the bundled one; 1,500
// stations give 1,500 distinct station numbers and a full triangle of
// concurrent years whose diagonal is each record's length; a count that is
// no whole number from 2 to 100,000 is refused.
TEST(BundledGenerator, MakesDatabasesOfAnySize) {
  const fs::path generator = fs::path(KELVOR_BINARY).parent_path() / "gen_morva_data";
  const fs::path out = fs::temp_directory_path() / ("kelvor_size_" + std::to_string(getpid()));
  fs::create_directories(out);
  auto run = [&](const std::string& options) {
    const std::string cmd = "'" + generator.string() + "' '" + out.string() + "' " + options + " > /dev/null 2>&1";
    return std::system(cmd.c_str());
  };
  ASSERT_EQ(run("--stations 664"), 0);
  for (const char* name : {"mv664.dat", "rec664.txt"})
    EXPECT_TRUE(file_text((out / name).string()) == file_text(DATA_DIR + "/" + name)) << name;

  const int n = 1500;
  ASSERT_EQ(run("--stations " + std::to_string(n)), 0);
  const std::vector<std::string> table = lines_of(file_text((out / "mv664.dat").string()));
  ASSERT_EQ(table.size(), static_cast<std::size_t>(n) + 1);
  std::set<long long> numbers;
  std::vector<int> years;
  for (std::size_t k = 1; k < table.size(); ++k) {
    std::istringstream line(table[k]);
    std::vector<double> v;
    for (double x; line >> x;) v.push_back(x);
    ASSERT_EQ(v.size(), 22u) << table[k];
    numbers.insert(static_cast<long long>(v[0]));
  }
  EXPECT_EQ(numbers.size(), static_cast<std::size_t>(n));
  const std::vector<std::string> rec = lines_of(file_text((out / "rec664.txt").string()));
  std::size_t at = 0;
  for (int i = 1; i <= n; ++i) {
    std::string row;
    for (int lines = (i + 19) / 20; lines > 0; --lines) {
      ASSERT_LT(at, rec.size()) << "row " << i;
      row += rec[at++];
    }
    ASSERT_EQ(row.size(), 4u * static_cast<std::size_t>(i)) << "row " << i;
    const int diagonal = std::stoi(row.substr(row.size() - 4));
    EXPECT_GE(diagonal, 8) << "row " << i;
    EXPECT_LE(diagonal, 100) << "row " << i;
    for (int j = 0; j + 1 < i; ++j) EXPECT_LE(std::stoi(row.substr(4 * static_cast<std::size_t>(j), 4)), diagonal);
    if (::testing::Test::HasFailure()) break;
  }
  EXPECT_EQ(at, rec.size());

  for (const char* bad : {"0", "1", "100001", "12x", "''", "-5"})
    EXPECT_EQ(run(std::string("--stations ") + bad), 2 << 8) << bad;
  fs::remove_all(out);
}

// The columns of a station line that hold no flood statistics: number,
// position, equivalent years and basin characteristics (the first 84
// characters) and the climate factors (the last 21).
std::string without_quantiles(const std::string& line) { return line.substr(0, 84) + line.substr(line.size() - 21); }

TEST(BundledGenerator, ReplicatesAndNestedBasinsKeepTheStations) {
  const fs::path generator = fs::path(KELVOR_BINARY).parent_path() / "gen_morva_data";
  const fs::path out = fs::temp_directory_path() / ("kelvor_rep_" + std::to_string(getpid()));
  struct Case {
    std::string options;
    bool same_quantiles;
  };
  const Case cases[] = {{"--flood-seed 20030664", true}, {"--flood-seed 7", false}, {"--nested", false},
                        {"--nested --flood-seed 8", false}};
  const std::vector<std::string> kept = lines_of(file_text(DATA_DIR + "/mv664.dat"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    fs::remove_all(out);
    fs::create_directories(out);
    const std::string cmd = "'" + generator.string() + "' '" + out.string() + "' " + c.options + " > /dev/null";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    // The record spans are the same, so is the matrix of concurrent years.
    EXPECT_TRUE(file_text((out / "rec664.txt").string()) == file_text(DATA_DIR + "/rec664.txt"));
    const std::vector<std::string> made = lines_of(file_text((out / "mv664.dat").string()));
    ASSERT_EQ(made.size(), kept.size());
    int same = 0;
    for (std::size_t k = 1; k < made.size(); ++k) {
      EXPECT_EQ(without_quantiles(made[k]), without_quantiles(kept[k])) << "line " << k;
      same += made[k] == kept[k];
    }
    EXPECT_EQ(same == 664, c.same_quantiles) << same << " stations with the bundled quantiles";
  }
  // A seed that is no whole number is refused, not read as another.
  for (const char* bad : {"--flood-seed 12x", "--flood-seed -3", "--flood-seed", "--flood-seed 99999999999999999999999"})
    EXPECT_EQ(WEXITSTATUS(std::system(("'" + generator.string() + "' '" + out.string() + "' " + bad + " 2> /dev/null").c_str())), 2) << bad;
  fs::remove_all(out);
}

}  // namespace
