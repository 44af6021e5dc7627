// Cross-validation on databases drawn from a known model with overlapping
// records (tools/gen_model_data --overlap): log10 QT = 1.8 + SIGMA z_T +
// 0.7 log10 A + d + e, the annual peaks of neighbours correlated as the
// program's sampling model assumes. Because the regional line is linear in
// log A and the GLS weights reproduce it (w'X = x'), the prediction's error
// against the line is v = sum w_j (d_j + e_j), and the at-site value's is
// u = d + e: for an honest leave-one-out E[u v] is the at-site covariance
// cv reports, w' Sigma(pool, station). A station left in its own database
// puts its own d + e into v, and E[u v] exceeds that covariance by about
// its weight times GAMMA^2.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "kelvor/at_site.h"
#include "support/run_command.h"
#include "validation/cross_validation.h"

using namespace kelvor::detail;

namespace kv = kelvor::detail::validation;
using namespace testing_support;

namespace {

constexpr double GAMMA = 0.15, SIGMA = 0.25;
const double Z_T[6] = {0.0, 0.84162, 1.28155, 1.75069, 2.05375, 2.32635};

kelvor::Database generate(const fs::path& dir, int stations, int seed, const std::string& extra) {
  const std::string cmd = "'" KELVOR_GEN_MODEL "' '" + dir.string() + "' " + std::to_string(stations) + " " +
                          std::to_string(seed) + " " + std::to_string(GAMMA) + " " + std::to_string(SIGMA) +
                          " 15 60 --overlap" + extra;
  EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
  kelvor::LoadOutcome l = kelvor::load_database(dir.string(), kelvor::Units::english);
  EXPECT_TRUE(l.database);
  return *l.database;
}

kv::Configuration config() { return kv::Configuration{3, 20, true}; }

// The statistic and its standard error from the stations: per station the
// mean over T of u v - cov, summed, over the sum of u^2; the standard error
// from the stations' spread.
struct Leak {
  double share = 0.0, se = 0.0;
};

Leak leak_statistic(const kelvor::Database& db, const std::vector<kv::ResidualRow>& rows) {
  std::vector<double> per_station;
  double uu = 0.0;
  for (std::size_t i = 0; i < rows.size(); i += 6) {
    double s = 0.0;
    for (std::size_t k = i; k < i + 6; ++k) {
      const kv::ResidualRow& r = rows[k];
      EXPECT_TRUE(r.ok() && r.samp_var_defined()) << r.error;
      const int row = db.row_of(static_cast<decltype(kelvor::PoolStation::station)>(r.station));
      const double line = 1.8 + SIGMA * Z_T[k - i] + 0.7 * db.value(row, kelvor::LOG_AREA);
      const double u = r.at_site_log - line, v = r.predicted_log - line;
      s += u * v - r.cov_prediction;
      uu += u * u;
    }
    per_station.push_back(s);
  }
  const double n = static_cast<double>(per_station.size());
  double mean = 0.0, var = 0.0;
  for (double x : per_station) mean += x;
  mean /= n;
  for (double x : per_station) var += (x - mean) * (x - mean);
  var /= n - 1.0;
  return Leak{mean * n / uu, std::sqrt(var / n) * n / uu};
}

// The rows a leaking validation would give: each station estimated from the
// database that still holds it.
std::vector<kv::ResidualRow> leaking_rows(const kelvor::Database& db) {
  std::vector<kv::ResidualRow> rows;
  const kv::Configuration c = config();
  for (int row = 1; row <= db.size(); ++row) {
    kelvor::Options o;
    o.criterion = c.criterion;
    o.stations = c.stations;
    o.area_only = c.area_only;
    const kelvor::Result r = kelvor::estimate(db, kv::site_of_station(db, row), o);
    const std::vector<kelvor::AtSiteError> e = kelvor::at_site_errors(db, r, db, row);
    for (int t = 0; t < 6; ++t) {
      kv::ResidualRow x;
      x.station = db.value(row, kelvor::STATION);
      x.T = kelvor::RECURRENCE_INTERVALS[static_cast<std::size_t>(t)];
      x.at_site_log = db.value(row, kelvor::LOG_Q2 + t);
      if (!r.ok()) {
        x.error = r.error->message;
      } else {
        x.predicted_log = r.intervals[static_cast<std::size_t>(t)].log_estimate;
        x.residual = x.at_site_log - x.predicted_log;
      }
      x.samp_var = e[static_cast<std::size_t>(t)].samp_var;
      x.cov_prediction = e[static_cast<std::size_t>(t)].cov_prediction;
      rows.push_back(x);
    }
  }
  return rows;
}

// The sweep: seeds 1..12, 664 stations each, criterion 3 with 20 stations on
// drainage area. The honest validation's statistic lies within 3 standard
// errors of 0 on every seed (measured: -0.017 to +0.035, standard errors
// 0.010 to 0.013, so its at-site covariance accounts for the overlapping
// records), the leaking one beyond 3 standard errors on every seed
// (measured: 0.035 to 0.084, 3.4 to 6 standard errors).
TEST(CvKnownModel, LeaveOneOutLeakFailsEverySeed) {
  for (int seed = 1; seed <= 12; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    ScratchDir dir;
    const kelvor::Database db = generate(dir.path, 664, seed, "");
    kv::Grid g;
    g.criteria = {3};
    g.stations = {20};
    g.area_only = {true};
    const kv::Outcome o = kv::cross_validate(db, g, 4);
    ASSERT_EQ(o.residuals.size(), 664u * 6u);
    const Leak honest = leak_statistic(db, o.residuals);
    const Leak leaking = leak_statistic(db, leaking_rows(db));
    EXPECT_LT(std::fabs(honest.share), 3.0 * honest.se) << honest.share << " se " << honest.se;
    EXPECT_GT(leaking.share, 3.0 * leaking.se) << leaking.share << " se " << leaking.se;

    // The pooled row: its MSE against what the program's own model expects,
    // var_prediction + samp_var - 2 cov, within 15 percent (the relative
    // standard error of a mean square over 664 stations is about 5 percent).
    const kv::SummaryRow& p = *o.pooled(0);
    double expected = 0.0;
    for (const kv::ResidualRow& r : o.residuals)
      expected += r.var_prediction + r.samp_var - 2.0 * r.cov_prediction;
    expected /= static_cast<double>(o.residuals.size());
    EXPECT_NEAR(p.rmse * p.rmse / expected, 1.0, 0.15);
    EXPECT_EQ(p.n_estimated, 664 * 6);
    EXPECT_NEAR(p.inside_net[0], 0.90, 0.04);
  }
}

// A regional effect no regressor explains: every fifth station's floods are
// 0.2 log10 larger. Held out, such a station is predicted from pools of
// mostly ordinary stations, so its residual (at-site minus predicted) is
// positive, about 0.2 less the biased stations' share of the pool's weight
// (a fifth): 0.16; an ordinary station's is about -0.04. Standard errors of
// the means: 0.02 and 0.01.
TEST(CvKnownModel, ResidualSignOfAKnownRegionalBias) {
  ScratchDir dir;
  const kelvor::Database db = generate(dir.path, 400, 11, " --bias 0.2");
  kv::Grid g;
  g.criteria = {3};
  g.stations = {20};
  g.area_only = {true};
  const kv::Outcome o = kv::cross_validate(db, g, 4);
  double biased = 0.0, ordinary = 0.0;
  int nb = 0, no = 0;
  for (const kv::ResidualRow& r : o.residuals) {
    ASSERT_TRUE(r.ok());
    const int row = db.row_of(static_cast<decltype(kelvor::PoolStation::station)>(r.station));
    if ((row - 1) % 5 == 0) {
      biased += r.residual;
      ++nb;
    } else {
      ordinary += r.residual;
      ++no;
    }
  }
  biased /= nb;
  ordinary /= no;
  EXPECT_NEAR(biased, 0.16, 0.05);
  EXPECT_NEAR(ordinary, -0.04, 0.03);
  // The pooled bias is the mean of the two, weighted by their counts.
  EXPECT_NEAR(o.pooled(0)->bias, (biased * nb + ordinary * no) / (nb + no), 1e-9);
}

}  // namespace
