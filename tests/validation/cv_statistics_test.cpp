// The statistics of the comparison: the paired bootstrap against a
// hand-worked case, the best and the recommendation on the common set, a
// station without years of record, and pool sizes a small data set cannot
// hold.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "kelvor/engine.h"
#include "support/run_command.h"
#include "support/text_lines.h"
#include "text/textfmt.h"
#include "validation/cross_validation.h"

using namespace kelvor::detail;

namespace kv = kelvor::detail::validation;
using namespace testing_support;

namespace {

const fs::path DATA = fs::path(KELVOR_SOURCE_DIR) / "data";

// Two stations, one interval each: configuration 0 has no error, 1 an error
// of 1 at station 0 only. Resampling two stations with replacement gives
// RMSE(1) - RMSE(0) = 1 (both draws station 0, probability 1/4), 0 (1/4) or
// sqrt(1/2) (1/2): mean 0.60355, standard deviation
// sqrt(0.25 + 0.25 - 0.60355^2) = 0.36840. With 20000 resamples the
// estimate's own error is about 0.3684 / sqrt(2 * 20000) = 0.002.
TEST(PairedBootstrap, HandWorkedTwoStationCase) {
  kv::Bootstrap b;
  b.resamples = 20000;
  const std::vector<double> sq = {0.0, 1.0, 0.0, 0.0};
  const std::vector<int> counts = {1, 1};
  const std::vector<double> se = kv::paired_bootstrap_se(sq, counts, 2, 0, b, 4);
  ASSERT_EQ(se.size(), 2u);
  EXPECT_EQ(se[0], 0.0);
  EXPECT_NEAR(se[1], 0.36840, 0.008);
  // Seeded: the same figures on any number of threads, others for another seed.
  EXPECT_EQ(kv::paired_bootstrap_se(sq, counts, 2, 0, b, 1)[1], se[1]);
  b.seed += 1;
  EXPECT_NE(kv::paired_bootstrap_se(sq, counts, 2, 0, b, 3)[1], se[1]);
}

// Many stations: the bootstrap SE of a difference of RMSEs agrees with the
// delta method, sd(d_s) / (2 RMSE sqrt(N)) for configuration 1's squared
// errors x_s^2 + d_s against configuration 0's x_s^2 when the differences d_s
// are small (here 1 percent of the MSE). 2000 resamples: 3 percent of
// Monte-Carlo error; tolerance 10 percent.
TEST(PairedBootstrap, AgreesWithTheDeltaMethod) {
  const int n = 800;
  std::vector<double> sq(2 * n);
  std::vector<int> counts(n, 6);
  double mse = 0.0, sd = 0.0, mean_d = 0.0;
  std::vector<double> d(n);
  for (int s = 0; s < n; ++s) {
    const double x2 = 6.0 * (0.03 + 0.02 * std::sin(0.37 * s) * std::sin(0.37 * s));  // six intervals
    d[s] = 6.0 * 0.0004 * std::cos(1.3 * s);
    sq[2 * s] = x2;
    sq[2 * s + 1] = x2 + d[s];
    mse += x2;
    mean_d += d[s];
  }
  mse /= 6.0 * n;
  mean_d /= n;
  for (int s = 0; s < n; ++s) sd += (d[s] - mean_d) * (d[s] - mean_d);
  sd = std::sqrt(sd / (n - 1)) / 6.0;  // per interval
  const double expected = sd / (2.0 * std::sqrt(mse) * std::sqrt(static_cast<double>(n)));
  kv::Bootstrap b;
  b.resamples = 2000;
  const std::vector<double> se = kv::paired_bootstrap_se(sq, counts, 2, 0, b, 4);
  EXPECT_NEAR(se[1] / expected, 1.0, 0.10) << se[1] << " against " << expected;
}

kv::ResidualRow row(float station, int config, int T, float residual, double sv = 0.01) {
  kv::ResidualRow r;
  r.station = station;
  r.config = config;
  r.T = T;
  r.residual = residual;
  r.samp_var = sv;
  r.cov_prediction = sv / 4.0;
  return r;
}

// Configuration 0 fails at half the stations, where configuration 1 does
// worst: over its own rows 0 has the smaller RMSE, on the stations both
// estimated 1 has. The best and the recommendation are 1, and 0's failures
// are counted.
TEST(CvSummary, BestOnTheCommonSetAndFailuresCounted) {
  kv::Outcome o;
  o.configurations = {kv::Configuration{1, 20, true}, kv::Configuration{3, 20, true}};
  o.bootstrap.resamples = 200;
  for (int s = 0; s < 40; ++s)
    for (int c = 0; c < 2; ++c)
      for (int T : kelvor::RECURRENCE_INTERVALS) {
        kv::ResidualRow r = row(1000.0f + static_cast<float>(s), c, T, 0.0f);
        const bool shared = s % 2 == 0;
        const float sign = (s / 2) % 2 ? 1.0f : -1.0f;
        if (c == 0) {
          if (shared) r.residual = 0.12f * sign;
          else r.error = "covariance: no years of record";
        } else {
          r.residual = (shared ? 0.10f : 0.20f) * sign;
        }
        o.residuals.push_back(r);
      }
  kv::summarise(o, 2);
  const kv::SummaryRow& a = *o.pooled(0);
  const kv::SummaryRow& b = *o.pooled(1);
  EXPECT_EQ(a.n_failed, 120);
  EXPECT_EQ(a.n_estimated, 120);
  EXPECT_EQ(b.n_failed, 0);
  EXPECT_EQ(b.n_estimated, 240);
  EXPECT_EQ(a.n_common, 120);
  EXPECT_EQ(b.n_common, 120);
  EXPECT_NEAR(a.rmse, 0.12, 1e-6);
  EXPECT_NEAR(b.rmse, std::sqrt((0.10 * 0.10 + 0.20 * 0.20) / 2.0), 1e-6);
  EXPECT_LT(a.rmse, b.rmse);  // over all rows the failing configuration looks better...
  EXPECT_NEAR(a.rmse_common, 0.12, 1e-6);
  EXPECT_NEAR(b.rmse_common, 0.10, 1e-6);  // ...not on the common set
  EXPECT_EQ(o.best.back().config, 1);
  for (const kv::Best& best : o.best) EXPECT_EQ(best.config, 1) << "T " << best.T;
  // The paired difference is the same 0.02 at every station: no noise at all.
  EXPECT_NEAR(a.delta_best, 0.02, 1e-6);
  EXPECT_LT(a.se_delta, 1e-6);
  EXPECT_FALSE(a.within_noise);
  EXPECT_TRUE(b.within_noise);
  EXPECT_EQ(o.recommended, 1);
}

// Rows whose sampling variance is not defined are left out of its mean and
// counted; the net figures use the others: MSE - sv + 2 cov over them.
TEST(CvSummary, UndefinedSamplingVarianceLeftOutAndCounted) {
  kv::Outcome o;
  o.configurations = {kv::Configuration{1, 20, true}};
  o.bootstrap.resamples = 10;
  for (int s = 0; s < 10; ++s)
    for (int T : kelvor::RECURRENCE_INTERVALS)
      o.residuals.push_back(row(1.0f + static_cast<float>(s), 0, T, 0.2f, s == 3 ? std::nan("") : 0.02));
  kv::summarise(o, 1);
  const kv::SummaryRow& p = *o.pooled(0);
  EXPECT_EQ(p.n_samp_var_undefined, 6);
  EXPECT_EQ(p.n_samp_var, 54);
  EXPECT_DOUBLE_EQ(p.mean_samp_var, 0.02);
  EXPECT_NEAR(p.net_mse, 0.04 - 0.02 + 2.0 * 0.005, 1e-7);  // the residuals are 32-bit
  EXPECT_NEAR(p.net_rmse, std::sqrt(0.03), 1e-7);
  EXPECT_EQ(o.recommended, 0);
}

// The triangle of rec664.txt, row by row.
std::vector<std::vector<int>> read_triangle(const fs::path& p) {
  std::ifstream in(p);
  std::vector<int> all;
  for (int v; in >> v;) all.push_back(v);
  std::vector<std::vector<int>> rows;
  std::size_t at = 0;
  for (std::size_t i = 1; at + i <= all.size(); ++i) {
    rows.emplace_back(all.begin() + static_cast<long>(at), all.begin() + static_cast<long>(at + i));
    at += i;
  }
  return rows;
}

std::string triangle_text(const std::vector<std::vector<int>>& rows, std::size_t n) {
  std::string text;
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t j = 0; j <= i; ++j) {
      text += format_i(rows[i][j], 4);
      if ((j + 1) % 20 == 0 || j == i) text += "\n";
    }
  return text;
}

// The bundled data with one station's record length set to 0 (its row and
// column of the concurrent-record matrix): estimates whose pool holds it
// stop, the station's own at-site variance is undefined, and every figure
// that remains is a number.
TEST(CvSummary, StationWithoutYearsOfRecord) {
  std::vector<std::vector<int>> tri = read_triangle(DATA / "rec664.txt");
  ASSERT_EQ(tri.size(), 664u);
  const std::size_t k = 300;  // row 301
  for (std::size_t j = 0; j <= k; ++j) tri[k][j] = 0;
  for (std::size_t i = k; i < tri.size(); ++i) tri[i][k] = 0;
  const kelvor::LoadOutcome l =
      kelvor::load_database_from_text(slurp_file(DATA / "mv664.dat"), triangle_text(tri, tri.size()), kelvor::Units::english);
  ASSERT_TRUE(l.database) << (l.error ? l.error->message : "");
  kv::Grid g;
  g.criteria = {1, 3};
  g.stations = {20};
  g.area_only = {true};
  const kv::Outcome o = kv::cross_validate(*l.database, g, 4);
  ASSERT_EQ(o.configurations.size(), 2u);
  int failures = 0;
  for (const kv::SummaryRow& s : o.summary) {
    if (s.T != 0) continue;
    failures += s.n_failed;
    EXPECT_TRUE(std::isfinite(s.mean_samp_var));
    EXPECT_TRUE(std::isfinite(s.net_rmse));
    EXPECT_TRUE(std::isfinite(s.rmse_common));
    EXPECT_EQ(s.n_samp_var_undefined, 6) << "the station's own six rows";
    EXPECT_EQ(s.n_samp_var + s.n_samp_var_undefined, s.n_estimated);
  }
  EXPECT_GT(failures, 0);
  ASSERT_GE(o.best.back().config, 0);
  for (const kv::SummaryRow& s : o.summary)
    if (s.T == 0) {
      EXPECT_LE(o.best.back().rmse, s.rmse_common);
    }
}

// A 25-station set: pools of 25 and more do not fit with one station left
// out; they are skipped with a note, and check names the sizes that fit.
TEST(CvCommand, PoolSizesTheDataCannotHoldAreSkipped) {
  ScratchDir dir;
  const std::vector<std::string> table = lines_of(slurp_file(DATA / "mv664.dat"));
  std::string head;
  for (std::size_t i = 0; i <= 25; ++i) head += table[i] + "\n";
  spit_file(dir.path / "mv664.dat", head);
  spit_file(dir.path / "rec664.txt", triangle_text(read_triangle(DATA / "rec664.txt"), 25));
  const std::string cli = "'" KELVOR_CLI "' ";
  CommandRun r = run_in(dir.path, cli + "cv --data . --criteria 1 --regressors area --threads 2");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("pool sizes 25, 30, 35, 40, 45, 50 skipped: with one station left out the database has 24 stations"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.out.find("pool sizes 25, 30, 35, 40, 45, 50 skipped"), std::string::npos);
  EXPECT_NE(r.out.find("Recommended for every T: criterion 1, 20 stations"), std::string::npos) << r.out;
  CommandRun none = run_in(dir.path, cli + "cv --data . --stations 30 -o s.csv");
  EXPECT_EQ(none.status, 2);
  EXPECT_FALSE(fs::exists(dir.path / "s.csv"));
  CommandRun check = run_in(dir.path, cli + "check --data .");
  EXPECT_NE(check.out.find("Pool sizes: 20 to 25 stations for estimates; 20 to 24 for kelvor cv"), std::string::npos)
      << check.out;
}

TEST(CvCommand, HelpStatesTheBoundsAndTheGridItRuns) {
  ScratchDir dir;
  CommandRun help = run_in(dir.path, "'" KELVOR_CLI "' cv --help");
  ASSERT_EQ(help.status, 0);
  const std::size_t at = help.out.find("--stations");
  ASSERT_NE(at, std::string::npos) << help.out;
  const std::string line = help.out.substr(at, help.out.find('\n', at) - at);
  int low = 0, high = 0, first = 0, last = 0, step = 0;
  ASSERT_EQ(std::sscanf(line.c_str() + line.find(", ") + 2, "%d to %d (default %d:%d:%d)", &low, &high, &first, &last,
                        &step),
            5)
      << line;
  EXPECT_EQ(low, kelvor::MIN_STATIONS);
  EXPECT_EQ(high, kelvor::MAX_STATIONS);
  std::vector<int> stated;
  for (int n = first; n <= last && step > 0; n += step) stated.push_back(n);
  EXPECT_EQ(stated, kv::Grid{}.stations) << line;
}

}  // namespace
