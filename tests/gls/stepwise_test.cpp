// Backward elimination: which variable is dropped, how the model shifts, and
// how each recurrence interval starts again from the full set.
#include "gls/stepwise.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "core/records.h"
#include "database/station_data.h"

using namespace kelvor::detail;

namespace {

// A run state and a station table of its own.
class StepwiseTest : public ::testing::Test {
 protected:
  std::string label(int v) { return std::string(st->labels.model_label[v - 1], LABEL_LEN); }
  float& table(int r, int c) { return db->cell(r, c); }

  // A four-variable fit whose coefficients have unit standard errors, so each
  // beta is its own t ratio.
  void fit_with_t(float t_slope, float t_shape, float t_area = 0.5f) {
    st = std::make_unique<RunState>();
    st->regression.n_model_vars = 4;
    for (int v = 1; v <= 4; ++v) at(st->regression.beta_cov, MAX_VARS, v, v) = 1.0f;
    st->regression.beta[0] = 5.0f;
    st->regression.beta[1] = t_area;
    st->regression.beta[2] = t_slope;
    st->regression.beta[3] = t_shape;
  }

  // A set-up interval with three pool stations and four variables.
  void set_up_three_stations() {
    st->pool.n_stations = 3;
    st->regression.n_regressors = 4;
    st->regression.t_index = 2;
    st->site.area = 100.0f;
    st->site.slope = 10.0f;
    st->site.shape = 1000.0f;
    for (int s = 1; s <= 3; ++s) {
      table(s, 1) = 1000.0f + s;
      table(s, 2) = 40.0f + s;
      table(s, 3) = 100.0f + s;
      table(s, 5) = 1.0f * s;    // log area
      table(s, 8) = 10.0f * s;   // log slope
      table(s, 9) = 100.0f * s;  // log shape
      table(s, 11) = 0.5f * s;   // log Q5
    }
    st->selection.rank_index[0] = 3;
    st->selection.rank_index[1] = 1;
    st->selection.rank_index[2] = 2;
    setup_interval(*st, *db);
  }

  std::unique_ptr<RunState> st = std::make_unique<RunState>();
  std::unique_ptr<StationData> db = std::make_unique<StationData>();
};

TEST_F(StepwiseTest, VariableToDropChoosesTheSmallestInsignificantRatio) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    float t_slope, t_shape;
    int dropped;
  } cases[] = {
      {3.0f, 2.5f, 0},     // both significant
      {1.0f, 1.5f, 3},     // smaller |t| goes first
      {-1.5f, 0.5f, 4},    // the sign does not count
      {1.2f, -1.2f, 3},    // a tie keeps the lower-numbered variable
      {2.0f, 2.0f, 0},     // exactly 2 stays
      {1.9999999f, 2.0f, 3},
      {nan, 1.0f, 4},      // a ratio that is not a number is never chosen
      {nan, nan, 0},
  };
  for (const Case& c : cases) {
    fit_with_t(c.t_slope, c.t_shape);
    EXPECT_EQ(variable_to_drop(*st), c.dropped) << c.t_slope << " " << c.t_shape;
  }
}

TEST_F(StepwiseTest, VariableToDropDrainageAreaIsNeverARemovableVariable) {
  fit_with_t(5.0f, 5.0f, 0.01f);
  EXPECT_EQ(variable_to_drop(*st), 0);
  st->regression.n_model_vars = 2;
  EXPECT_EQ(variable_to_drop(*st), 0);
}

TEST_F(StepwiseTest, SetupIntervalFillsThePoolInRankOrder) {
  set_up_three_stations();
  EXPECT_EQ(st->regression.n_model_vars, 4);
  const float x_site[4] = {1.0f, 2.0f, 1.0f, 3.0f};
  for (int v = 0; v < 4; ++v) EXPECT_FLOAT_EQ(st->regression.x_site[v], x_site[v]);
  EXPECT_EQ(label(1), "log(A)  ");
  EXPECT_EQ(label(2), "log(SL) ");
  EXPECT_EQ(label(3), "log(SH) ");
  const int rows[3] = {3, 1, 2};
  for (int c = 1; c <= 3; ++c) {
    float s = static_cast<float>(rows[c - 1]);
    EXPECT_EQ(at(st->regression.x_matrix, MAX_POOL, c, 1), 1.0f);
    EXPECT_EQ(at(st->regression.x_matrix, MAX_POOL, c, 2), s);
    EXPECT_EQ(at(st->regression.x_matrix, MAX_POOL, c, 3), 10.0f * s);
    EXPECT_EQ(at(st->regression.x_matrix, MAX_POOL, c, 4), 100.0f * s);
    for (int v = 1; v <= 4; ++v) EXPECT_EQ(at(st->regression.xt_matrix, MAX_VARS, v, c), at(st->regression.x_matrix, MAX_POOL, c, v));
    EXPECT_EQ(st->regression.y_vector[c - 1], 0.5f * s);
    EXPECT_EQ(st->pool.station_id[c - 1], 1000.0f + s);
    EXPECT_EQ(st->pool.lat[c - 1], 40.0f + s);
    EXPECT_EQ(st->pool.lon_west[c - 1], 100.0f + s);
  }
}

TEST_F(StepwiseTest, SetupIntervalAreaOnlyRunUsesTwoVariablesButFillsEveryColumn) {
  set_up_three_stations();
  std::memset(st->regression.xt_matrix, 0, sizeof st->regression.xt_matrix);
  st->regression.n_regressors = 2;
  setup_interval(*st, *db);
  EXPECT_EQ(st->regression.n_model_vars, 2);
  EXPECT_EQ(label(1), "log(A)  ");
  EXPECT_EQ(at(st->regression.x_matrix, MAX_POOL, 1, 4), 300.0f);
  EXPECT_EQ(at(st->regression.xt_matrix, MAX_VARS, 3, 1), 0.0f);  // only the active rows of the transpose
}

TEST_F(StepwiseTest, DropVariableSlopeDroppedShapeMovesLeft) {
  set_up_three_stations();
  drop_variable(*st, 3);
  EXPECT_EQ(st->regression.n_model_vars, 3);
  EXPECT_EQ(label(1), "log(A)  ");
  EXPECT_EQ(label(2), "log(SH) ");
  EXPECT_FLOAT_EQ(st->regression.x_site[2], 3.0f);
  const int rows[3] = {3, 1, 2};
  for (int c = 1; c <= 3; ++c) {
    EXPECT_EQ(at(st->regression.x_matrix, MAX_POOL, c, 3), 100.0f * rows[c - 1]);
    EXPECT_EQ(at(st->regression.xt_matrix, MAX_VARS, 3, c), 100.0f * rows[c - 1]);
    EXPECT_EQ(at(st->regression.x_matrix, MAX_POOL, c, 2), 1.0f * rows[c - 1]);
  }
}

TEST_F(StepwiseTest, DropVariableLastVariableDroppedNothingMoves) {
  set_up_three_stations();
  drop_variable(*st, 4);
  EXPECT_EQ(st->regression.n_model_vars, 3);
  EXPECT_EQ(label(2), "log(SL) ");
  EXPECT_FLOAT_EQ(st->regression.x_site[2], 1.0f);
  EXPECT_EQ(at(st->regression.x_matrix, MAX_POOL, 1, 3), 30.0f);
  // A second drop leaves the constant and drainage area.
  drop_variable(*st, 3);
  EXPECT_EQ(st->regression.n_model_vars, 2);
  EXPECT_EQ(label(1), "log(A)  ");
}

TEST_F(StepwiseTest, SetupIntervalNextIntervalStartsAgainFromTheFullSet) {
  set_up_three_stations();
  drop_variable(*st, 3);
  st->regression.t_index = 3;
  setup_interval(*st, *db);
  EXPECT_EQ(st->regression.n_model_vars, 4);
  EXPECT_EQ(label(2), "log(SL) ");
  EXPECT_EQ(at(st->regression.x_matrix, MAX_POOL, 1, 3), 30.0f);
}

}  // namespace
