// Cross-validation on a database drawn from a known regional model
// (tools/gen_model_data): log10 QT = a_T + 0.7 log10 A + d + e, model error d
// of standard deviation GAMMA, at-site sampling error e of variance
// SIGMA^2 (1 + z_T^2 / 2) / n, independent between stations.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

#include "kelvor/engine.h"
#include "validation/cross_validation.h"

using namespace kelvor::detail;

namespace fs = std::filesystem;
namespace kv = kelvor::detail::validation;

namespace {

constexpr double GAMMA = 0.15, SIGMA = 0.25;
constexpr int N_STATIONS = 150;
const double Z_T[6] = {0.0, 0.84162, 1.28155, 1.75069, 2.05375, 2.32635};

class CvSynthetic : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new fs::path(fs::temp_directory_path() / ("kelvor_cv_model_" + std::to_string(::getpid())));
    fs::create_directories(*dir_);
    const std::string cmd = "'" KELVOR_GEN_MODEL "' '" + dir_->string() + "' " + std::to_string(N_STATIONS) +
                            " 7 " + std::to_string(GAMMA) + " " + std::to_string(SIGMA) + " 15 60";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    kelvor::LoadOutcome l = kelvor::load_database(dir_->string(), kelvor::Units::english);
    ASSERT_TRUE(l.database) << (l.error ? l.error->message : "");
    db_ = new kelvor::Database(*l.database);
    grid_ = new kv::Grid;
    grid_->criteria = {1, 3};
    grid_->stations = {20, 40};
    grid_->area_only = {true};
    // The file's quantiles are normal fits, skew 0 taken as known: no
    // skew error enters their sampling variance.
    outcome_ = new kv::Outcome(kv::cross_validate(*db_, *grid_, 4, {}, {}, 0.0));
  }
  static void TearDownTestSuite() {
    fs::remove_all(*dir_);
    delete outcome_;
    delete grid_;
    delete db_;
    delete dir_;
  }
  static fs::path* dir_;
  static kelvor::Database* db_;
  static kv::Grid* grid_;
  static kv::Outcome* outcome_;
};

fs::path* CvSynthetic::dir_ = nullptr;
kelvor::Database* CvSynthetic::db_ = nullptr;
kv::Grid* CvSynthetic::grid_ = nullptr;
kv::Outcome* CvSynthetic::outcome_ = nullptr;

// The at-site sampling variance the model implies for station row r.
double model_samp_var(const kelvor::Database& db, int r, int t) {
  return SIGMA * SIGMA * (1.0 + Z_T[t] * Z_T[t] / 2.0) / db.value(r, kelvor::YEARS);
}

// RMSE: a residual is d + e minus the error of the fitted line at the site;
// with p = 2 coefficients fitted on N pool stations that error adds about
// p / N of the residual variance. Tolerance 15 percent: the RMSE of 150
// residuals has a relative standard error near 1 / sqrt(2 * 150) = 6 percent
// for the realised model errors alone, and the p / N term is approximate.
//
// 90-percent coverage: the limits are built for the true value at the site
// (model error plus the line's error), but the at-site value also carries e,
// so a station is inside with probability 2 Phi(1.645 sqrt(V / (V + sv))) - 1,
// V = GAMMA^2 (1 + p / N). Tolerance 7 points: the binomial standard error of
// a share near 0.9 over 150 stations is 2.4 points, and the program's limits
// use a Student t quantile and its own estimate of GAMMA^2.
TEST_F(CvSynthetic, RmseAndCoverageMatchTheModel) {
  const kv::Outcome& o = *outcome_;
  ASSERT_EQ(o.configurations.size(), 4u);
  for (const kv::SummaryRow& s : o.summary) {
    if (s.T == 0) continue;
    const kv::Configuration& c = o.configurations[static_cast<std::size_t>(s.config)];
    const int t = static_cast<int>(std::find(kelvor::RECURRENCE_INTERVALS.begin(), kelvor::RECURRENCE_INTERVALS.end(), s.T) -
                                   kelvor::RECURRENCE_INTERVALS.begin());
    SCOPED_TRACE("criterion " + std::to_string(c.criterion) + ", " + std::to_string(c.stations) + " stations, T " +
                 std::to_string(s.T));
    const double fit_share = 1.0 + 2.0 / c.stations;
    double sv = 0.0, cover = 0.0;
    for (int r = 1; r <= db_->size(); ++r) {
      const double v = model_samp_var(*db_, r, t);
      sv += v;
      const double V = GAMMA * GAMMA * fit_share;
      cover += std::erf(1.645 * std::sqrt(V / (V + v)) / std::sqrt(2.0));
    }
    sv /= db_->size();
    cover /= db_->size();
    const double implied_rmse = std::sqrt((GAMMA * GAMMA + sv) * fit_share);

    EXPECT_EQ(s.n_estimated, N_STATIONS);
    EXPECT_EQ(s.n_failed, 0);
    EXPECT_NEAR(s.rmse / implied_rmse, 1.0, 0.15) << "rmse " << s.rmse << ", implied " << implied_rmse;
    EXPECT_NEAR(s.inside[0], cover, 0.07) << "implied coverage " << cover;
    // No systematic error in the model: the bias is within 3 standard errors of zero.
    EXPECT_LT(std::fabs(s.bias), 3.0 * implied_rmse / std::sqrt(N_STATIONS));
    // The program's sampling model sees the same sampling variance: its pool
    // standard deviation estimates SIGMA from the stations' own fits, each
    // within a few percent, so the mean within 20 percent.
    EXPECT_NEAR(s.mean_samp_var / sv, 1.0, 0.20) << "mean sampling variance " << s.mean_samp_var << ", model " << sv;
    // Nested limits.
    EXPECT_LE(s.inside[2], s.inside[1]);
    EXPECT_LE(s.inside[1], s.inside[0]);
  }
}

TEST_F(CvSynthetic, AnyThreadCountGivesTheSameRowsAndSummary) {
  const kv::Outcome one = kv::cross_validate(*db_, *grid_, 1);
  ASSERT_EQ(one.residuals.size(), outcome_->residuals.size());
  ASSERT_EQ(one.residuals.size(), static_cast<std::size_t>(N_STATIONS) * 4 * 6);
  for (std::size_t i = 0; i < one.residuals.size(); ++i) {
    const kv::ResidualRow &a = one.residuals[i], &b = outcome_->residuals[i];
    ASSERT_EQ(a.station, b.station);
    ASSERT_EQ(a.config, b.config);
    ASSERT_EQ(a.T, b.T);
    ASSERT_EQ(a.predicted_log, b.predicted_log) << "row " << i;
    ASSERT_EQ(a.var_prediction, b.var_prediction) << "row " << i;
  }
  ASSERT_EQ(one.summary.size(), outcome_->summary.size());
  for (std::size_t i = 0; i < one.summary.size(); ++i) {
    EXPECT_EQ(one.summary[i].rmse, outcome_->summary[i].rmse);
    EXPECT_EQ(one.summary[i].inside[0], outcome_->summary[i].inside[0]);
  }
  // Rows come by station in table order, then configuration, then T.
  EXPECT_EQ(one.residuals.front().station, db_->value(1, kelvor::STATION));
  EXPECT_EQ(one.residuals.back().station, db_->value(db_->size(), kelvor::STATION));
}

// The best configuration is the one of smallest RMSE, ties to the smaller pool.
TEST_F(CvSynthetic, BestIsTheSmallestRmse) {
  const kv::Outcome& o = *outcome_;
  ASSERT_EQ(o.best.size(), 7u);
  for (const kv::Best& b : o.best) {
    ASSERT_GE(b.config, 0);
    for (const kv::SummaryRow& s : o.summary) {
      if (s.T == b.T) {
        EXPECT_LE(b.rmse, s.rmse_common);
      }
    }
  }
}

// The command end to end: the three files appear whole, with a row per
// station, configuration and T, and a wrong option writes nothing.
TEST_F(CvSynthetic, CommandWritesItsFiles) {
  const fs::path out = *dir_ / "out";
  fs::create_directories(out);
  const std::string base = "'" KELVOR_CLI "' cv --data '" + dir_->string() + "' --criteria 3 --stations 20,40 --regressors area ";
  const std::string files = "-o '" + (out / "s.csv").string() + "' --residuals '" + (out / "r.csv").string() +
                            "' --svg '" + (out / "p.svg").string() + "'";
  ASSERT_EQ(std::system((base + files + " > '" + (out / "stdout.txt").string() + "'").c_str()), 0);
  auto lines = [](const fs::path& p) {
    std::ifstream in(p);
    std::vector<std::string> v;
    for (std::string l; std::getline(in, l);) v.push_back(l);
    return v;
  };
  const auto r = lines(out / "r.csv");
  ASSERT_EQ(r.size(), 1u + N_STATIONS * 2 * 6);
  EXPECT_EQ(r[0], "station,criterion,stations,regressors,variables,T,at_site_log,predicted_log,residual,var_prediction,"
                  "percent_error,df,samp_var,cov_prediction_at_site,lower90,upper90,lower67,upper67,lower50,upper50,"
                  "inside90,inside67,inside50,inside_net90,inside_net67,inside_net50,curve_falls,true_log,error");
  EXPECT_EQ(r[1].rfind("1000100,3,20,area,stepwise,2,", 0), 0u) << r[1];
  const auto s = lines(out / "s.csv");
  EXPECT_EQ(s.size(), 1u + 2 * 7);
  std::ifstream svg(out / "p.svg");
  const std::string pic((std::istreambuf_iterator<char>(svg)), std::istreambuf_iterator<char>());
  EXPECT_NE(pic.find("RMSE (log10 units)"), std::string::npos);
  EXPECT_NE(pic.find("Coverage (%)"), std::string::npos);
  EXPECT_NE(pic.find("100-year"), std::string::npos);
  // The CSV of -o takes the table's place: nothing on standard output.
  EXPECT_EQ(lines(out / "stdout.txt").size(), 0u);

  const fs::path bad = *dir_ / "bad";
  fs::create_directories(bad);
  const std::string wrong = "'" KELVOR_CLI "' cv --data '" + dir_->string() + "' --stations 10:30:5 -o '" +
                            (bad / "s.csv").string() + "' 2>/dev/null";
  const int status = std::system(wrong.c_str());
  EXPECT_EQ(WEXITSTATUS(status), 2);
  EXPECT_TRUE(fs::is_empty(bad));
}

}  // namespace
