// Sampling covariance of the pool: correlation by distance, regional standard
// deviation, covariances from record lengths, and the stops.
#include "gls/covariance.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "core/records.h"
#include "database/station_data.h"
#include "selection/distance.h"
#include "support/run_fixture.h"
#include "support/text_lines.h"

using namespace kelvor::detail;

namespace {

constexpr float THETA = 0.983f;   // correlation parameters set by the dialogue
constexpr float ALPHA = 0.0025f;
constexpr float Z100 = 2.32635f;  // standard normal quantile for T = 100

// A run state and a station table of its own that each case fills in.
class CovarianceTest : public RunStageTest {
 protected:
  float& rho(int i, int j) { return at(st->pool.rho_matrix, MAX_POOL, i, j); }
  float& lam(int i, int j) { return at(st->regression.lambda_matrix, MAX_POOL, i, j); }
  float& mcon(int r, int s) { return db->concurrent_cell(r, s); }
  float& table(int r, int c) { return db->cell(r, c); }

  // A pool of stations at the given station rows, each with its own years of
  // record and a common (log Q100 - log Q2) giving the regional standard deviation.
  void set_pool(const std::vector<int>& rows, const std::vector<float>& years, float q_spread) {
    st->pool.n_stations = static_cast<int>(rows.size());
    for (std::size_t c = 0; c < rows.size(); ++c) {
      int r = rows[c];
      st->selection.rank_index[c] = r;
      mcon(r, r) = years[c];
      table(r, 10) = 0.0625f;  // a power of two small enough to keep the difference exact
      table(r, 15) = 0.0625f + q_spread;
    }
  }

  void set_concurrent(int r, int s, float years) {
    mcon(r, s) = years;
    mcon(s, r) = years;
  }

  void build() { build_covariance(*st, *db); }

  std::unique_ptr<StationData> db = std::make_unique<StationData>();
};

// Latitude due north of (lat0, long0) at `miles` by the distance routine,
// found by bisection to the last bit of a float.
float latitude_at(float lat0, float long0, float miles) {
  float lo = lat0, hi = lat0 + 10.0f;
  for (int k = 0; k < 80; ++k) {
    float mid = (lo + hi) / 2.0f;
    const float d = corven_distance(lat0, mid, long0, long0);
    if (d < miles) lo = mid; else hi = mid;
  }
  return lo;
}

TEST_F(CovarianceTest, CorrelationAtKnownDistances) {
  struct Case {
    float miles, rho;
  };
  const Case cases[] = {{10.0f, 0.84596f}, {50.0f, 0.46671f}, {100.0f, 0.25368f}, {400.0f, 0.03241f}};
  const int n = 6;
  float lat[n], lon[n];
  lat[0] = 30.0f;
  lon[0] = 97.0f;
  for (int k = 0; k < 4; ++k) {
    lat[k + 1] = latitude_at(30.0f, 97.0f, cases[k].miles);
    lon[k + 1] = 97.0f;
  }
  lat[5] = 30.0f;  // a second station at the first one's coordinates
  lon[5] = 97.0f;

  dist_correlation(n, THETA, ALPHA, lat, lon, st->pool.rho_matrix);
  for (int k = 0; k < 4; ++k) {
    SCOPED_TRACE(cases[k].miles);
    // The upper triangle keeps the distance in miles.
    EXPECT_NEAR(rho(1, k + 2), cases[k].miles, 1.0e-3f);
    // Five decimals as stated; the bisected distance is off by under 1E-3 mile.
    EXPECT_NEAR(rho(k + 2, 1), cases[k].rho, 6.0e-6f);
  }
  EXPECT_EQ(rho(6, 1), 1.0f);
  for (int i = 1; i <= n; ++i) EXPECT_EQ(rho(i, i), 1.0f);
  // Far apart the correlation tends to theta^(1/alpha) = 0.983^400.
  float far_lat[2] = {30.0f, 30.0f}, far_lon[2] = {97.0f, 17.0f};
  const float at_400 = rho(5, 1);
  dist_correlation(2, THETA, ALPHA, far_lat, far_lon, st->pool.rho_matrix);
  EXPECT_GT(rho(1, 2), 4000.0f);
  EXPECT_GT(rho(2, 1), 0.00105f);
  EXPECT_LT(rho(2, 1), at_400);
  EXPECT_TRUE(st->log.entries.empty());
}

TEST_F(CovarianceTest, ThetaOutsideZeroToOneStops) {
  float lat[2] = {30.0f, 31.0f}, lon[2] = {97.0f, 97.0f};
  for (float theta : {1.0f, 1.5f, -0.01f}) {
    SCOPED_TRACE(theta);
    const StopInfo s = expect_stop([&] { dist_correlation(2, theta, ALPHA, lat, lon, st->pool.rho_matrix); });
    EXPECT_EQ(s.stage, "correlation");
    EXPECT_EQ(text_of_lines(s.console_lines), " ERROR-- Theta must be between 0 and 1\n");
  }
  // The lower end is accepted: distinct stations are then uncorrelated.
  dist_correlation(2, 0.0f, ALPHA, lat, lon, st->pool.rho_matrix);
  EXPECT_TRUE(st->log.entries.empty());
  EXPECT_EQ(rho(2, 1), 0.0f);
  EXPECT_EQ(rho(2, 2), 1.0f);
}

TEST_F(CovarianceTest, TwoStationExampleAtOneHundredYears) {
  // 100 miles apart, 40 and 25 years of record, 20 concurrent, sbar = 0.3.
  set_pool({9, 5}, {40.0f, 25.0f}, 0.3f * Z100);
  set_concurrent(9, 5, 20.0f);
  table(7, 10) = 1.0f;  // a station outside the pool does not count
  table(7, 15) = 9.0f;
  st->pool.lat[0] = 30.0f;
  st->pool.lon_west[0] = 97.0f;
  st->pool.lat[1] = latitude_at(30.0f, 97.0f, 100.0f);
  st->pool.lon_west[1] = 97.0f;
  dist_correlation(2, THETA, ALPHA, st->pool.lat, st->pool.lon_west, st->pool.rho_matrix);
  st->regression.t_index = 6;
  build();

  EXPECT_NEAR(st->pool.mean_sd_squared, 0.09f, 1.0e-7f);
  EXPECT_NEAR(lam(2, 1), 0.00077006f, 5.0e-9f);
  EXPECT_EQ(lam(1, 2), lam(2, 1));
  EXPECT_NEAR(st->pool.samp_var[0], 0.0083384f, 5.0e-8f);  // 0.09 x 3.70595 / 40
  EXPECT_NEAR(st->pool.samp_var[1], 0.013341f, 5.0e-7f);   // 0.09 x 3.70595 / 25
  EXPECT_EQ(lam(1, 1), st->pool.samp_var[0]);
  EXPECT_EQ(lam(2, 2), st->pool.samp_var[1]);
  EXPECT_EQ(st->pool.sum_samp_var, st->pool.samp_var[0] + st->pool.samp_var[1]);
  EXPECT_EQ(st->pool.sum_samp_cov, lam(2, 1));
  EXPECT_TRUE(st->log.entries.empty());
}

TEST_F(CovarianceTest, EveryIntervalFollowsTheClosedForm) {
  // Cov(i,j) = sbar^2 rho (1 + rho K^2 / 2) m_ij / (n_i n_j), evaluated in
  // double; the build must agree to single precision for every T, including
  // T = 2 where K = 0 leaves sbar^2 rho m_ij / (n_i n_j).
  const std::vector<int> rows = {3, 1, 8};
  const std::vector<float> years = {31.0f, 47.0f, 12.0f};
  set_pool(rows, years, 0.27f * Z100);
  set_concurrent(3, 1, 29.0f);
  set_concurrent(8, 1, 12.0f);
  set_concurrent(8, 3, 5.0f);
  rho(2, 1) = 0.61f;
  rho(3, 1) = 0.12f;
  rho(3, 2) = 0.37f;
  for (int i = 1; i <= 3; ++i) rho(i, i) = 1.0f;
  for (int t = 1; t <= 6; ++t) {
    SCOPED_TRACE(t);
    st->regression.t_index = t;
    build();
    const double k = st->regression.z_quantile[t - 1];
    const double s2 = static_cast<double>(st->pool.mean_sd_squared);
    EXPECT_NEAR(s2, 0.27 * 0.27, 1.0e-7);
    double sum_cov = 0.0;
    for (int i = 1; i <= 3; ++i) {
      for (int j = 1; j <= i; ++j) {
        double r = rho(i, j);
        double expected = s2 * r * (1.0 + r * k * k / 2.0) * mcon(rows[i - 1], rows[j - 1]) /
                          (years[i - 1] * static_cast<double>(years[j - 1]));
        EXPECT_NEAR(lam(i, j), expected, 4.0e-7 * expected) << i << "," << j;
        EXPECT_EQ(lam(j, i), lam(i, j));
        if (i != j) sum_cov += expected;
      }
      if (t == 1) {
        EXPECT_NEAR(st->pool.samp_var[i - 1], s2 / years[i - 1], 4.0e-7 * s2 / years[i - 1]);
      }
    }
    EXPECT_NEAR(st->pool.sum_samp_cov, sum_cov, 1.0e-6 * sum_cov);
  }
}

TEST_F(CovarianceTest, PairsCountOnceAndWithoutConcurrentYearsHaveNoCovariance) {
  // rho 0.5 and sbar 0.5 with T = 2 and power-of-two record lengths: exact values.
  set_pool({1, 2, 3}, {4.0f, 4.0f, 4.0f}, 0.5f * Z100);
  set_concurrent(2, 1, 4.0f);
  set_concurrent(3, 1, 2.0f);
  set_concurrent(3, 2, 0.0f);  // no concurrent years, though the stations are close
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= i; ++j) rho(i, j) = i == j ? 1.0f : 0.5f;
  rho(3, 2) = 0.999f;
  st->regression.t_index = 1;
  build();
  EXPECT_EQ(st->pool.mean_sd_squared, 0.25f);
  EXPECT_EQ(lam(2, 1), 0.03125f);  // 0.5 x 0.25 x 4 / 16
  EXPECT_EQ(lam(3, 1), 0.015625f);
  EXPECT_EQ(lam(3, 2), 0.0f);
  EXPECT_EQ(lam(2, 3), 0.0f);
  EXPECT_EQ(st->pool.sum_samp_cov, 0.046875f);  // each pair once, not 0.09375
  EXPECT_EQ(st->pool.sum_samp_var, 0.1875f);
  EXPECT_TRUE(st->log.entries.empty());
}

TEST_F(CovarianceTest, BadCovarianceStopsWithFourLines) {
  // Exact values again: rho 0.5, sbar^2 0.25, T = 2, so Cov = 0.125 x equiv_years.
  struct Case {
    const char* what;
    std::vector<float> years;  // own record lengths of pool positions 1 and 2
    float concurrent;
    const char* lines;
  };
  const Case cases[] = {
      {"negative concurrent years", {4.0f, 8.0f}, -8.0f,
       " Cov(i,j) =  2 1 -0.03125\n"
       " rhoc(i,j) =  2 1  0.5\n"
       " equiv_years =  -0.25\n"
       " ERROR--Cholesky Decomp requires >= 0\n"},
      // A station without a record of its own: 0/0 is not a number.
      {"second station without record", {4.0f, 0.0f}, 0.0f,
       " Cov(i,j) =  2 1 NaN\n"
       " rhoc(i,j) =  2 1  0.5\n"
       " equiv_years =  NaN\n"
       " ERROR--Cholesky Decomp requires >= 0\n"},
      {"first station without record", {0.0f, 8.0f}, 0.0f,
       " Cov(i,j) =  1 1 NaN\n"
       " rhoc(i,j) =  1 1  1.\n"
       " equiv_years =  NaN\n"
       " ERROR--Cholesky Decomp requires >= 0\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    st = std::make_unique<RunState>();
    db = std::make_unique<StationData>();
    set_pool({4, 6}, c.years, 0.5f * Z100);
    set_concurrent(6, 4, c.concurrent);
    rho(1, 1) = rho(2, 2) = 1.0f;
    rho(2, 1) = 0.5f;
    st->regression.t_index = 1;
    const StopInfo s = expect_stop([&] { build(); });
    EXPECT_EQ(s.stage, "covariance");
    EXPECT_EQ(text_of_lines(s.console_lines), c.lines);
  }
}

}  // namespace
