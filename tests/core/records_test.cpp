// A run state starts as a run expects it: zeros and NUL texts except the
// initialised labels and quantiles, whatever another run state holds.
#include "core/records.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

using namespace kelvor::detail;

// The first state is filled with other values and stays alive while the second is built, so
// storage shared between them would show up in the checks.
TEST(Records, InitialValuesOfEveryNewState) {
  auto used = std::make_unique<RunState>();
  used->regression.beta[0] = 3.0f;
  used->regression.gamma2 = 1.0f;
  used->labels.model_label[0][0] = 'x';
  used->labels.t_label[0][0] = 'x';
  used->selection.rank_index[MAX_ROWS - 1] = 7;
  used->log.warn("decomp", "m", {"l"});
  auto st_owner = std::make_unique<RunState>();
  const RunState& st = *st_owner;

  // Standard normal quantiles at 1 - 1/T: T = 2 gives 0.5 and so 0, T = 100 gives 0.99 and so
  // 2.32635. The comparison is exact.
  const float z[N_INTERVALS] = {0.0f, 0.84162f, 1.28155f, 1.75069f, 2.05375f, 2.32635f};
  const char* t_labels[N_INTERVALS] = {"   2-   ", "   5-   ", "  10-   ", "  25-   ", "  50-   ", " 100-   "};
  for (int t = 0; t < N_INTERVALS; ++t) {
    EXPECT_EQ(st.regression.z_quantile[t], z[t]);
    // The length is passed because the label is compared at its full fixed width, trailing blanks
    // included.
    EXPECT_EQ(std::string(st.labels.t_label[t], LABEL_LEN), t_labels[t]);
    // stoi skips the leading blanks and stops at the dash, so "  25-   " gives 25.
    EXPECT_EQ(std::stoi(t_labels[t]), kelvor::RECURRENCE_INTERVALS[static_cast<std::size_t>(t)]);
  }
  const char* var_labels[N_LABELS] = {"log(A)  ", "log(SL) ", "log(SH) ", "log(MAP)",
                                      "log(I24)", "C-fact2 ", "C-fact25", "C-fct100"};
  for (int v = 0; v < N_LABELS; ++v) {
    EXPECT_EQ(std::string(st.labels.var_label[v], LABEL_LEN), var_labels[v]);
    // Unset labels hold NULs, not blanks.
    EXPECT_EQ(std::string(st.labels.model_label[v], LABEL_LEN), std::string(LABEL_LEN, '\0'));
  }
  EXPECT_EQ(st.regression.beta[0], 0.0f);
  EXPECT_EQ(st.regression.gamma2, 0.0f);
  EXPECT_EQ(st.regression.n_model_vars, 0);
  EXPECT_EQ(st.selection.rank_index[MAX_ROWS - 1], 0);
  EXPECT_TRUE(st.log.entries.empty());
}

// Element (i, j) lies at (i - 1) + (j - 1) * 3 here, so (2, 2) is m[4]; the assignment through
// at() must reach the array itself.
TEST(Records, ColumnMajorAccessFromOne) {
  float m[3 * 2] = {1, 2, 3, 4, 5, 6};  // 3 x 2, leading dimension 3
  EXPECT_EQ(at(m, 3, 1, 1), 1.0f);
  EXPECT_EQ(at(m, 3, 3, 1), 3.0f);
  EXPECT_EQ(at(m, 3, 1, 2), 4.0f);
  at(m, 3, 2, 2) = 9.0f;
  EXPECT_EQ(m[4], 9.0f);
}
