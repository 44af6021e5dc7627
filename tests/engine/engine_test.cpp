// The engine as a library: estimate() on the bundled data gives what the
// interactive program prints, excluding a station is the same as a database
// without it, bad options are refused, and a numerical stop comes back as an
// Error with what was computed before it.
#include "kelvor/engine.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <limits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/console_run.h"
#include "support/synthetic_db.h"
#include "support/text_lines.h"
#include "text/textfmt.h"

using namespace kelvor::detail;

namespace fs = std::filesystem;

namespace {

const fs::path DATA = fs::path(KELVOR_SOURCE_DIR) / "data";
const char* const T5[kelvor::N_INTERVALS] = {"   2-", "   5-", "  10-", "  25-", "  50-", " 100-"};
const char* const LIMIT_ROWS[3] = {"      90-percent   ", "      67-percent   ", "      50-percent   "};

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void spit(const fs::path& p, const std::string& s) { std::ofstream(p, std::ios::binary) << s; }

// A scratch folder holding a copy of the bundled data, removed at the end.
struct Scratch {
  fs::path dir;
  Scratch() {
    char tmpl[] = "/tmp/kelvor_engine_XXXXXX";
    dir = mkdtemp(tmpl);
    for (const auto& e : fs::directory_iterator(DATA)) fs::copy_file(e.path(), dir / e.path().filename());
  }
  ~Scratch() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

// Runs the interactive program in `dir` with `answers`; its exit status.
int run_program(const fs::path& dir, const std::string& answers) {
  spit(dir / "answers.in", answers);
  const std::string cmd = "cd '" + dir.string() + "' && '" KELVOR_BINARY "' < answers.in > console.txt 2>&1";
  const int raw = std::system(cmd.c_str());
  return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

// The site, units and options an answer file of the dialogue describes.
struct Described {
  kelvor::Site site;
  kelvor::Options options;
  kelvor::Units units = kelvor::Units::english;
};

Described describe(const std::string& answers) {
  const std::vector<std::string> a = lines_of(answers);
  Described d;
  d.units = a.at(4) == "M" ? kelvor::Units::metric : kelvor::Units::english;
  d.site.units = d.units;
  d.site.name = a.at(5);
  float lat[3], lon[3];
  std::istringstream(a.at(6)) >> lat[0] >> lat[1] >> lat[2];
  std::istringstream(a.at(7)) >> lon[0] >> lon[1] >> lon[2];
  d.site.lat = kelvor::degrees_from_dms(lat[0], lat[1], lat[2]);
  d.site.lon_west = kelvor::degrees_from_dms(lon[0], lon[1], lon[2]);
  std::istringstream(a.at(8)) >> d.site.area >> d.site.shape >> d.site.slope;
  d.options.stations = std::stoi(a.at(9));
  if (d.site.shape_and_slope_known()) {  // the area-only question is asked
    d.options.area_only = a.at(10) == "Y";
    d.options.criterion = std::stoi(a.at(11));
  } else {
    d.options.criterion = std::stoi(a.at(10));
  }
  return d;
}

// The SUMMARY lines of the estimates and of the limits up to their closing
// texts, as the result would print them.
std::vector<std::string> summary_lines_of(const kelvor::Result& r) {
  std::vector<std::string> out;
  for (std::size_t t = 0; t < r.intervals.size(); ++t) {
    out.push_back(std::string("  ") + T5[t] + "year" + format_f(r.intervals[t].estimate, 12, 2));
    for (int k = 0; k < 3; ++k) {
      const kelvor::Limit& l = r.intervals[t].limits.at(static_cast<std::size_t>(k));
      out.push_back(LIMIT_ROWS[k] + format_free_real(l.upper) + format_free_real(l.lower));
    }
  }
  return out;
}

// The same lines of a SUMMARY output, the limit lines cut to the length of
// the corresponding expected line.
std::vector<std::string> summary_lines_in(const std::string& summary, const std::vector<std::string>& want) {
  std::vector<std::string> out;
  for (const std::string& line : lines_of(summary)) {
    bool estimate = false, limit = false;
    for (const char* t : T5) estimate |= line.rfind(std::string("  ") + t + "year", 0) == 0;
    for (const char* row : LIMIT_ROWS) limit |= line.rfind(row, 0) == 0;
    if (estimate) out.push_back(line);
    if (limit) {
      const std::size_t k = out.size();
      out.push_back(k < want.size() ? line.substr(0, want[k].size()) : line);
    }
  }
  return out;
}

kelvor::Database load(const fs::path& dir, kelvor::Units units) {
  kelvor::LoadOutcome loaded = kelvor::load_database(dir.string(), units);
  EXPECT_FALSE(loaded.error) << (loaded.error ? loaded.error->message : "");
  return *loaded.database;
}

TEST(Estimate, EqualsTheInteractiveProgramOnTheExamples) {
  for (const char* example : {"english_all.txt", "metric.txt", "area_only.txt"}) {
    SCOPED_TRACE(example);
    const std::string answers = slurp(fs::path(KELVOR_SOURCE_DIR) / "examples" / example);
    const Described d = describe(answers);
    const kelvor::Result r = kelvor::estimate(load(DATA, d.units), d.site, d.options);
    ASSERT_TRUE(r.ok()) << r.error->message;
    ASSERT_EQ(r.intervals.size(), 6u);
    EXPECT_EQ(r.n_regressors, d.site.shape_and_slope_known() && !d.options.area_only ? 4 : 2);
    EXPECT_EQ(r.pool.size(), static_cast<std::size_t>(d.options.stations));

    Scratch scratch;
    ASSERT_EQ(run_program(scratch.dir, answers), 0) << slurp(scratch.dir / "console.txt");
    const std::vector<std::string> want = summary_lines_of(r);
    EXPECT_EQ(summary_lines_in(slurp(scratch.dir / "summary.txt"), want), want);
  }
}

// ---------------------------------------------------------------------------
// The concurrent-record file as a lower triangle of whole numbers.

using Triangle = std::vector<std::vector<int>>;  // row i holds columns 1..i

Triangle read_triangle(const std::string& text) {
  Triangle t;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (t.empty() || t.back().size() == t.size()) t.emplace_back();
    for (std::size_t f = 0; f + 4 <= line.size(); f += 4) t.back().push_back(std::stoi(line.substr(f, 4)));
  }
  return t;
}

// Lines of 20 four-column fields, each row starting a new line.
std::string write_triangle(const Triangle& t) {
  std::string text;
  for (const std::vector<int>& row : t)
    for (std::size_t j = 0; j < row.size(); ++j) {
      text += format_i(row[j], 4);
      if ((j + 1) % 20 == 0 || j + 1 == row.size()) text += "\n";
    }
  return text;
}

TEST(Estimate, TriangleHelpersReproduceTheBundledFile) {
  const std::string text = slurp(DATA / "rec664.txt");
  const Triangle t = read_triangle(text);
  ASSERT_EQ(t.size(), 664u);
  EXPECT_EQ(t[663].size(), 664u);
  EXPECT_TRUE(write_triangle(t) == text);
}

TEST(Estimate, ExcludingAStationEqualsADatabaseWithoutIt) {
  const Described d = describe(slurp(fs::path(KELVOR_SOURCE_DIR) / "examples" / "english_all.txt"));
  const kelvor::Database db = load(DATA, d.units);
  const kelvor::Result all = kelvor::estimate(db, d.site, d.options);
  ASSERT_TRUE(all.ok());
  const int row = all.pool[0].row;  // the most similar station: leaving it out changes the fit
  const long long station = all.pool[0].station;

  kelvor::Options excluding = d.options;
  excluding.exclude = {station, station};  // named twice, left out once
  const kelvor::Result got = kelvor::estimate(db, d.site, excluding);
  ASSERT_TRUE(got.ok()) << got.error->message;

  // Files without the station's record and its row and column of concurrent years.
  Scratch scratch;
  std::vector<std::string> records = lines_of(slurp(DATA / "mv664.dat"));
  ASSERT_EQ(std::stoll(records.at(static_cast<std::size_t>(row))), station);  // line 1 is the header
  records.erase(records.begin() + row);
  spit(scratch.dir / "mv664.dat", text_of_lines(records));
  Triangle t = read_triangle(slurp(DATA / "rec664.txt"));
  t.erase(t.begin() + (row - 1));
  for (std::size_t i = static_cast<std::size_t>(row - 1); i < t.size(); ++i) t[i].erase(t[i].begin() + (row - 1));
  spit(scratch.dir / "rec664.txt", write_triangle(t));
  const kelvor::Database smaller = load(scratch.dir, d.units);
  ASSERT_EQ(smaller.size(), 663);
  EXPECT_EQ(smaller.spreads(), db.without({station}).spreads());
  const kelvor::Result want = kelvor::estimate(smaller, d.site, d.options);
  ASSERT_TRUE(want.ok());

  ASSERT_EQ(got.pool.size(), want.pool.size());
  for (std::size_t k = 0; k < got.pool.size(); ++k) {
    EXPECT_NE(got.pool[k].station, station);
    EXPECT_EQ(got.pool[k].station, want.pool[k].station) << k;
    EXPECT_EQ(got.pool[k].similarity, want.pool[k].similarity) << k;
    // Rows name the caller's database, not the reduced one the estimate ran on.
    EXPECT_EQ(got.pool[k].row, db.row_of(got.pool[k].station)) << k;
    EXPECT_EQ(db.value(got.pool[k].row, kelvor::LAT), smaller.value(want.pool[k].row, kelvor::LAT)) << k;
  }
  ASSERT_EQ(got.intervals.size(), 6u);
  for (std::size_t t2 = 0; t2 < 6; ++t2) {
    const kelvor::IntervalResult &g = got.intervals[t2], &w = want.intervals[t2];
    EXPECT_EQ(g.estimate, w.estimate) << g.T;
    EXPECT_EQ(g.var_prediction, w.var_prediction) << g.T;
    EXPECT_EQ(g.var_sampling, w.var_sampling) << g.T;
    ASSERT_EQ(g.limits.size(), w.limits.size());
    for (std::size_t k = 0; k < g.limits.size(); ++k) {
      EXPECT_EQ(g.limits[k].upper, w.limits[k].upper) << g.T;
      EXPECT_EQ(g.limits[k].lower, w.limits[k].lower) << g.T;
    }
    EXPECT_NE(g.estimate, all.intervals[t2].estimate) << "the exclusion changed nothing at " << g.T;
  }
}

TEST(CheckOptions, RefusesEachFaultWithItsCode) {
  // A database of 25 made-up stations: a pool of 30 is more than it holds.
  const kelvor::LoadOutcome small =
      kelvor::load_database_from_text(synthetic::database(25), synthetic::matrix_text(25), kelvor::Units::english);
  ASSERT_TRUE(small.database);
  const kelvor::Database bundled = load(DATA, kelvor::Units::english);
  kelvor::Site good;
  good.name = "TEST";
  good.lat = 43.0f;
  good.lon_west = 101.0f;
  good.area = 100.0f;
  good.shape = 2.0f;
  good.slope = 10.0f;
  kelvor::Site good_small = good;  // within the made-up stations' extent
  good_small.lat = 30.2f;
  good_small.lon_west = 97.5f;
  struct Case {
    const char* what;
    float area, shape, slope;
    int criterion, stations;
    bool small_db;
    kelvor::ErrorCode code;
    const char* in_message;
  } cases[] = {
      {"zero area", 0.0f, 2.0f, 10.0f, 2, 20, false, kelvor::ErrorCode::options, "drainage area"},
      {"negative area", -5.0f, 2.0f, 10.0f, 3, 20, false, kelvor::ErrorCode::options, "drainage area"},
      {"criterion 2 without shape", 100.0f, 0.0f, 10.0f, 2, 20, false, kelvor::ErrorCode::options, "criterion 2"},
      {"criterion 2 without slope", 100.0f, 2.0f, -1.0f, 2, 20, false, kelvor::ErrorCode::options, "criterion 2"},
      {"pool below 20", 100.0f, 2.0f, 10.0f, 2, 19, false, kelvor::ErrorCode::options, "pool size"},
      {"pool above 50", 100.0f, 2.0f, 10.0f, 2, 51, false, kelvor::ErrorCode::options, "pool size"},
      {"pool larger than the database", 100.0f, 2.0f, 10.0f, 2, 30, true, kelvor::ErrorCode::selection,
       "larger than"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    kelvor::Site site = c.small_db ? good_small : good;
    site.area = c.area;
    site.shape = c.shape;
    site.slope = c.slope;
    kelvor::Options options;
    options.criterion = c.criterion;
    options.stations = c.stations;
    const kelvor::Database& db = c.small_db ? *small.database : bundled;
    const std::optional<kelvor::Error> e = kelvor::check_options(db, site, options);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->code, c.code);
    EXPECT_NE(e->message.find(c.in_message), std::string::npos) << e->message;
    // estimate() refuses the same way and computes nothing.
    const kelvor::Result r = kelvor::estimate(db, site, options);
    ASSERT_TRUE(r.error);
    EXPECT_EQ(r.error->message, e->message);
    EXPECT_TRUE(r.pool.empty());
    EXPECT_TRUE(r.intervals.empty());
  }
  kelvor::Options options;
  EXPECT_FALSE(kelvor::check_options(bundled, good, options));
  options.stations = 25;
  EXPECT_FALSE(kelvor::check_options(*small.database, good_small, options));
  // Criterion 3 does without shape and slope.
  kelvor::Site area_only = good;
  area_only.shape = area_only.slope = 0.0f;
  options.criterion = 3;
  EXPECT_FALSE(kelvor::check_options(bundled, area_only, options));
}

TEST(Estimate, CovarianceStopComesBackAsAnErrorWithItsCode) {
  const std::string answers = slurp(fs::path(KELVOR_SOURCE_DIR) / "examples" / "english_all.txt");
  const Described d = describe(answers);
  const kelvor::Result good = kelvor::estimate(load(DATA, d.units), d.site, d.options);
  ASSERT_TRUE(good.ok());
  // The third station of the pool without years of record of its own.
  const int row = good.pool[2].row;
  Scratch scratch;
  Triangle t = read_triangle(slurp(DATA / "rec664.txt"));
  t[static_cast<std::size_t>(row - 1)].back() = 0;
  spit(scratch.dir / "rec664.txt", write_triangle(t));

  const kelvor::Database broken = load(scratch.dir, d.units);
  const kelvor::Result r = kelvor::estimate(broken, d.site, d.options);
  ASSERT_TRUE(r.error);
  EXPECT_EQ(r.error->code, kelvor::ErrorCode::covariance);
  EXPECT_EQ(r.error->stage, "covariance");
  EXPECT_FALSE(r.error->message.empty());
  // The interactive program's lines come with the engine's own run of it.
  engine::ConsoleDetail detail;
  engine::run_estimate(broken, d.site, d.options, false, &detail);
  ASSERT_TRUE(detail.stop);
  const std::vector<std::string>& lines = detail.stop->console_lines;
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0].rfind(" Cov(i,j) = ", 0), 0u) << lines[0];
  EXPECT_EQ(lines[3], " ERROR--Cholesky Decomp requires >= 0");
  // The pool was chosen before the stop: the same as on the good data.
  ASSERT_EQ(r.pool.size(), good.pool.size());
  for (std::size_t k = 0; k < r.pool.size(); ++k) EXPECT_EQ(r.pool[k].station, good.pool[k].station);
  // Every interval's covariance needs the station's record: the first one stops.
  ASSERT_EQ(r.intervals.size(), 1u);
  EXPECT_EQ(r.intervals[0].T, 2);
  EXPECT_FALSE(r.intervals[0].final_fit);
  EXPECT_TRUE(r.intervals[0].steps.empty());

  // The interactive program ends with the same lines.
  ASSERT_EQ(run_program(scratch.dir, answers), 1);
  const std::vector<std::string> console = lines_of(slurp(scratch.dir / "console.txt"));
  ASSERT_GE(console.size(), 4u);
  EXPECT_EQ(std::vector<std::string>(console.end() - 4, console.end()), lines);
}

}  // namespace

TEST(NonFiniteFigures, EachFigureThatIsNoNumberIsNamed) {
  kelvor::IntervalResult good;
  good.T = 2;
  good.estimate = 100.0f;
  good.limits = {kelvor::Limit{90.0f, 150.0f, 60.0f}};
  good.final_fit = kelvor::FinalFit{};
  EXPECT_EQ(kelvor::non_finite_figure(good), std::nullopt);
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  struct Case {
    void (*spoil)(kelvor::IntervalResult&, float);
    float value;
    const char* named;
  };
  const Case cases[] = {
      {[](kelvor::IntervalResult& t, float v) { t.estimate = v; }, nan, "the estimate is nan"},
      {[](kelvor::IntervalResult& t, float v) { t.percent_error = v; }, inf, "the standard error is inf"},
      {[](kelvor::IntervalResult& t, float v) { t.var_prediction = v; }, -inf, "the prediction variance is -inf"},
      {[](kelvor::IntervalResult& t, float v) { t.var_sampling = v; }, nan, "the sampling variance is nan"},
      {[](kelvor::IntervalResult& t, float v) { t.limits[0].upper = v; }, inf, "an upper limit is inf"},
      {[](kelvor::IntervalResult& t, float v) { t.limits[0].lower = v; }, nan, "a lower limit is nan"},
      {[](kelvor::IntervalResult& t, float v) { t.final_fit->fit.gamma2 = v; }, nan,
       "the model-error variance gamma2 is nan"},
  };
  for (const Case& c : cases) {
    kelvor::IntervalResult t = good;
    c.spoil(t, c.value);
    EXPECT_EQ(kelvor::non_finite_figure(t), std::optional<std::string>(c.named));
  }
}
