// The validation against the truth of the bundled data: the generator knows
// each station's true distribution, so the error of the cross-validated
// predictions against the true QT is known, and what cv infers from the
// at-site values alone, sqrt(MSE - samp_var + 2 cov), can be held against it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "support/run_command.h"
#include "validation/cross_validation.h"

using namespace kelvor::detail;

namespace kv = kelvor::detail::validation;
using namespace testing_support;

namespace {

const fs::path DATA = fs::path(KELVOR_SOURCE_DIR) / "data";

kv::Truth truth_of(const fs::path& csv) {
  std::ifstream in(csv);
  std::string line;
  std::getline(in, line);  // header
  kv::Truth t;
  while (std::getline(in, line)) {
    std::istringstream f(line);
    std::string v;
    std::getline(f, v, ',');
    const long long station = std::stoll(v);
    std::array<double, kelvor::N_INTERVALS> q{};
    for (double& x : q) {
      std::getline(f, v, ',');
      x = std::stod(v);
    }
    t[station] = q;
  }
  return t;
}

TEST(CvAgainstTheTruth, NetErrorAndCoverageOfTheBundledData) {
  ScratchDir dir;
  const fs::path generator = fs::path(KELVOR_BINARY).parent_path() / "gen_morva_data";
  const std::string cmd = "'" + generator.string() + "' '" + dir.path.string() + "' --truth '" +
                          (dir.path / "truth.csv").string() + "' > /dev/null";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  const kv::Truth truth = truth_of(dir.path / "truth.csv");
  ASSERT_EQ(truth.size(), 664u);
  const kelvor::LoadOutcome l = kelvor::load_database(DATA.string(), kelvor::Units::english);
  ASSERT_TRUE(l.database);
  kv::Grid g;
  g.criteria = {1};
  g.stations = {30};
  g.area_only = {false};
  g.variables = {kelvor::Variables::same};
  kv::Outcome o = kv::cross_validate(*l.database, g, 4);
  kv::attach_truth(o, truth);
  kv::summarise(o, 4);

  // Per station, the six intervals' sum of (residual^2 - sv + 2 cov) minus
  // the squared error against the truth: its mean is the decomposition's
  // error, and its spread over the stations gives the noise of that mean.
  std::vector<double> d;
  for (std::size_t i = 0; i < o.residuals.size(); i += kelvor::N_INTERVALS) {
    double s = 0.0;
    for (std::size_t k = i; k < i + kelvor::N_INTERVALS; ++k) {
      const kv::ResidualRow& r = o.residuals[k];
      ASSERT_TRUE(r.ok() && r.samp_var_defined() && std::isfinite(r.true_log));
      const double e = r.residual, et = r.true_log - r.predicted_log;
      s += e * e - r.samp_var + 2.0 * r.cov_prediction - et * et;
    }
    d.push_back(s / kelvor::N_INTERVALS);
  }
  ASSERT_EQ(d.size(), 664u);
  double mean = 0.0, var = 0.0;
  for (double x : d) mean += x;
  mean /= static_cast<double>(d.size());
  for (double x : d) var += (x - mean) * (x - mean);
  const double se = std::sqrt(var / static_cast<double>(d.size() - 1) / static_cast<double>(d.size()));
  // Three standard errors: the stations' errors are not independent (their
  // years share one flood field), so the plain standard error is a floor.
  // Measured: -0.0007 with a standard error of 0.0013 (+0.0015 with the
  // normal-theory at-site variance; at 664 stations the two are not told
  // apart).
  EXPECT_LT(std::fabs(mean), 3.0 * se) << "mean " << mean << ", se " << se;

  const kv::SummaryRow& p = *o.pooled(0);
  EXPECT_EQ(p.n_truth, 3984);
  // The same in RMSE terms, pooled: within 0.01 log10 of the truth (measured
  // 0.1746 against 0.1765; the at-site values' own RMSE is 0.1945).
  EXPECT_NEAR(p.net_rmse, p.rmse_truth, 0.01);
  EXPECT_GT(p.rmse - p.rmse_truth, 0.01);
  for (const kv::SummaryRow& s : o.summary) {
    SCOPED_TRACE("T " + std::to_string(s.T));
    // The error against the truth is smaller than against the at-site values.
    EXPECT_LT(s.rmse_truth, s.rmse);
    // The printed limits are built for the true value: its coverage is near
    // nominal. Binomial standard error at 664 stations: 1.2 points at 90, 1.8
    // at 67, 1.9 at 50; four points allow for the stations' shared floods.
    EXPECT_NEAR(s.truth_inside[0], 0.90, 0.04);
    EXPECT_NEAR(s.truth_inside[1], 0.67, 0.04);
    EXPECT_NEAR(s.truth_inside[2], 0.50, 0.04);
    // At-site values, carrying their own error, fall inside less often.
    EXPECT_LT(s.inside[0], s.truth_inside[0] + 0.01);
  }
}

}  // namespace
