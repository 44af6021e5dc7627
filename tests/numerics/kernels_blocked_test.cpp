// The register-blocked kernels, on each vector path, against the kernels they
// replaced (numerics/kernels_reference), bit for bit: on the covariance
// matrices real pools of the bundled database give the fit, and on random
// positive-definite and spoiled matrices of every order from 3 to 50. Any
// NaN matches any NaN (the sign of a NaN is the compiler's); everything else
// must match to the last bit, the entries a kernel leaves alone included.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <limits>
#include <memory>
#include <string>
#include <algorithm>
#include <type_traits>
#include <vector>

#include "core/constants.h"
#include "core/records.h"
#include "database/station_data.h"
#include "gls/covariance.h"
#include "gls/stepwise.h"
#include "numerics/kernels.h"
#include "numerics/kernels_reference.h"
#include "numerics/matrix.h"
#include "selection/selection.h"
#include "support/float_bits.h"

using namespace kelvor::detail;

namespace {

constexpr int LD = MAX_POOL;

float poison() {
  const uint32_t bits = 0x5a5a5a5au;
  float f;
  std::memcpy(&f, &bits, sizeof f);
  return f;
}

// Work storage of the new kernels with a NaN in every entry: their vector
// registers run past the matrix into it, and no bit of a result may follow
// what lies there (the engine zeroes it, which would hide such a read).
template <class Work>
std::unique_ptr<Work> nan_work() {
  std::unique_ptr<Work> w = std::make_unique<Work>();
  KernelWork& k = [&]() -> KernelWork& {
    if constexpr (std::is_same_v<Work, LaneWork>) {
      std::fill(std::begin(w->w), std::end(w->w), std::numeric_limits<float>::quiet_NaN());
      std::fill(std::begin(w->bn), std::end(w->bn), std::numeric_limits<float>::quiet_NaN());
      return w->single;
    } else {
      return *w;
    }
  }();
  std::fill(std::begin(k.b), std::end(k.b), std::numeric_limits<float>::quiet_NaN());
  std::fill(std::begin(k.b_inverse_t), std::end(k.b_inverse_t), std::numeric_limits<float>::quiet_NaN());
  return w;
}

// The leading n x n block of m (leading dimension LD) with leading dimension ndim.
std::vector<float> packed(const float* m, int n, int ndim) {
  std::vector<float> out(static_cast<size_t>(ndim) * static_cast<size_t>(n), poison());
  for (int j = 1; j <= n; ++j)
    for (int i = 1; i <= n; ++i) out[static_cast<size_t>((j - 1) * ndim + (i - 1))] = at(m, LD, i, j);
  return out;
}

std::string warnings_of(const DiagnosticLog& log) {
  std::string out;
  for (const Diagnostic& d : log.entries)
    for (const std::string& line : d.console_lines) out += line + "\n";
  return out;
}

// Factor, inverse (or the same stop) and the three products of the fit with
// the inverse on the right, new kernels against old, for the symmetric
// leading n x n block of m. `left` holds p rows (ld MAX_VARS) for X' L^-1.
struct Comparison {
  std::unique_ptr<KernelWork> work_new = nan_work<KernelWork>();
  std::unique_ptr<KernelWork> work_old = std::make_unique<KernelWork>();
  float b_new[LD * LD], b_old[LD * LD], inv_new[LD * LD], inv_old[LD * LD];
  float prod_new[MAX_VARS * LD], prod_old[MAX_VARS * LD];

  void run(const KernelPath& path, int n, const float* m, const float* left, int p, const std::string& what) {
    DiagnosticLog log_new, log_old;
    std::memset(b_new, 0x5a, sizeof b_new);
    std::memset(b_old, 0x5a, sizeof b_old);
    decomp(path, n, LD, m, b_new, log_new);
    kernels_reference::decomp(n, LD, m, b_old, log_old);
    ASSERT_TRUE(same(b_new, b_old, LD * LD)) << "factor, " << what;
    ASSERT_EQ(warnings_of(log_new), warnings_of(log_old)) << what;

    std::memset(inv_new, 0x5a, sizeof inv_new);
    std::memset(inv_old, 0x5a, sizeof inv_old);
    std::string stop_new, stop_old;
    float det_new = 0.0f, det_old = 0.0f;
    log_new.entries.clear();
    log_old.entries.clear();
    try {
      invert(path, n, LD, det_new, inv_new, m, *work_new, log_new);
    } catch (const StopError& e) {
      stop_new = e.info.message;
    }
    try {
      kernels_reference::invert(n, LD, det_old, inv_old, m, *work_old, log_old);
    } catch (const StopError& e) {
      stop_old = e.info.message;
    }
    ASSERT_EQ(stop_new, stop_old) << what;
    if (!stop_new.empty()) return;
    ASSERT_TRUE(same(&det_new, &det_old, 1)) << "determinant, " << what;
    ASSERT_TRUE(same(inv_new, inv_old, LD * LD)) << "inverse, " << what;

    // X' L^-1 (p rows), then one row, as e' L^-1: the inverse read by columns.
    for (int rows : {p, 1}) {
      std::memset(prod_new, 0x5a, sizeof prod_new);
      std::memset(prod_old, 0x5a, sizeof prod_old);
      mltply_symmetric(path, prod_new, left, inv_new, rows, n, MAX_VARS, MAX_VARS, LD);
      kernels_reference::mltply(prod_old, left, inv_old, rows, n, n, MAX_VARS, MAX_VARS, LD);
      ASSERT_TRUE(same(prod_new, prod_old, MAX_VARS * LD)) << rows << " rows times the inverse, " << what;
    }
  }
};

// Matrices of one order inverted side by side (invert_lanes, a different
// matrix in each lane) against the old invert one by one, lane by lane: the
// determinant, every entry of a_inv (those past n included), the warnings'
// texts, and the stop, whose a_inv stays unwritten and whose exception is
// invert's own. Each matrix has its own leading dimension.
struct LaneComparison {
  std::unique_ptr<LaneWork> work = nan_work<LaneWork>();
  std::unique_ptr<KernelWork> work_old = std::make_unique<KernelWork>();
  std::vector<float> inv_new[MAX_LANES], inv_old[MAX_LANES];
  int stops[3] = {};  // lanes stopped on the running product, on the determinant; lanes warned
  int lanes_run = 0;

  static std::string stop_text(const StopError& e) {
    std::string out = e.info.stage + ": " + e.info.message + "\n";
    for (const std::string& line : e.info.console_lines) out += line + "\n";
    return out;
  }

  // The old invert on each matrix, then invert_lanes and the lane kernel
  // itself (whatever the count) against it.
  void run(const KernelPath& path, int n, const std::vector<float>* const* mats, const int* ndims, int count,
           const std::string& what) {
    ASSERT_LE(count, lane_count(path));
    // One call may take one leading dimension only: the lanes share the first's.
    const int ndim = ndims[0];
    float det_old[MAX_LANES];
    std::string warned_old[MAX_LANES], stop_old[MAX_LANES];
    for (int l = 0; l < count; ++l) {
      DiagnosticLog log_old;
      inv_old[l].assign(mats[l]->size(), poison());
      det_old[l] = -7.0f;
      try {
        kernels_reference::invert(n, ndim, det_old[l], inv_old[l].data(), mats[l]->data(), *work_old, log_old);
      } catch (const StopError& e) {
        stop_old[l] = stop_text(e);
      }
      warned_old[l] = warnings_of(log_old);
      if (stop_old[l].find("diagonal") != std::string::npos) ++stops[0];
      if (stop_old[l].find("determinant") != std::string::npos) ++stops[1];
      if (!log_old.entries.empty()) ++stops[2];
      ++lanes_run;
    }
    for (bool together : {false, true}) {
      if (together && n < 3) continue;
      LaneMatrix lanes[MAX_LANES];
      DiagnosticLog logs[MAX_LANES];
      for (int l = 0; l < count; ++l) {
        inv_new[l].assign(mats[l]->size(), poison());
        lanes[l].a = mats[l]->data();
        lanes[l].a_inv = inv_new[l].data();
        lanes[l].log = &logs[l];
        lanes[l].det = -7.0f;
      }
      if (together)
        invert_lanes_together(path, n, ndim, lanes, count, *work);
      else
        invert_lanes(path, n, ndim, lanes, count, *work);
      for (int l = 0; l < count; ++l) {
        const std::string lane = what + (together ? ", side by side" : "") + ", lane " + std::to_string(l) +
                                 " of " + std::to_string(count);
        ASSERT_EQ(warnings_of(logs[l]), warned_old[l]) << lane;
        std::string stop_new;
        if (lanes[l].stop) {
          try {
            std::rethrow_exception(lanes[l].stop);
          } catch (const StopError& e) {
            stop_new = stop_text(e);
          }
        }
        ASSERT_EQ(stop_new, stop_old[l]) << lane;
        ASSERT_TRUE(same(&lanes[l].det, &det_old[l], 1)) << "determinant, " << lane;
        ASSERT_TRUE(same(inv_new[l].data(), inv_old[l].data(), static_cast<int>(inv_old[l].size())))
            << "inverse, " << lane;
      }
    }
  }

  // The matrices in calls of 1, 2, ... lane_count lanes, round and round.
  void run_all(const KernelPath& path, int n, const std::vector<std::vector<float>>& mats, int ndim, int& turn,
               const std::string& what) {
    const int width = lane_count(path);
    for (size_t first = 0; first < mats.size();) {
      const int count = static_cast<int>(std::min<size_t>(1 + turn++ % width, mats.size() - first));
      const std::vector<float>* m[MAX_LANES];
      int nd[MAX_LANES];
      for (int l = 0; l < count; ++l) {
        m[l] = &mats[first + static_cast<size_t>(l)];
        nd[l] = ndim;
      }
      run(path, n, m, nd, count, what + ", matrices " + std::to_string(first) + " on");
      if (::testing::Test::HasFatalFailure()) return;
      first += static_cast<size_t>(count);
    }
  }
};

// Each test runs on the 128-bit path and on the 256-bit one; the latter is
// skipped only on a processor without AVX2 (the suite says so).
class BlockedKernels : public ::testing::TestWithParam<int> {
 protected:
  const KernelPath* path() const { return GetParam() == 128 ? &kernel_path_128() : kernel_path_256(); }
};

// The golden cases' second run relies on this: work storage made while
// KELVOR_KERNELS=128 is set takes the 128-bit path, and without it (or with
// any other value) the widest this processor has.
TEST(KernelPaths, WorkStorageTakesTheWidestPathUnlessTheEnvironmentSays128) {
  const char* was = std::getenv("KELVOR_KERNELS");
  const std::string saved = was != nullptr ? was : "";
  const KernelPath* widest = kernel_path_256() != nullptr ? kernel_path_256() : &kernel_path_128();
  struct Case {
    const char* value;  // null: unset
    const KernelPath* want;
  };
  for (const Case& c : {Case{"128", &kernel_path_128()}, Case{nullptr, widest}, Case{"256", widest},
                        Case{"", widest}}) {
    if (c.value != nullptr)
      setenv("KELVOR_KERNELS", c.value, 1);
    else
      unsetenv("KELVOR_KERNELS");
    auto work = std::make_unique<KernelWork>();
    EXPECT_EQ(work->path, c.want) << (c.value != nullptr ? c.value : "unset");
    EXPECT_EQ(&kernel_path(), c.want) << (c.value != nullptr ? c.value : "unset");
  }
  if (was != nullptr)
    setenv("KELVOR_KERNELS", saved.c_str(), 1);
  else
    unsetenv("KELVOR_KERNELS");
  EXPECT_STREQ(kernel_path_128().name, "128");
  if (kernel_path_256() != nullptr) {
    EXPECT_STREQ(kernel_path_256()->name, "256");
  }
}

TEST_P(BlockedKernels, MatchTheOldOnesOnRealPoolCovariances) {
  const KernelPath* on = path();
  if (on == nullptr) {
    GTEST_SKIP() << "no 256-bit path on this processor";
  }
  int32_t read = 0;
  auto db = load_station_files(std::string(KELVOR_SOURCE_DIR) + "/data", Units::english, read);
  ASSERT_GT(db->n_read, 600);
  auto cmp = std::make_unique<Comparison>();
  auto lanes = std::make_unique<LaneComparison>();
  int cases = 0, turn = 0;
  // Every fifth station's own site, each criterion, a pool size from 20 to
  // 50 that moves with the station, all six intervals, and model-error
  // variances of 0, the regional one and ten times it on the diagonal.
  for (int row = 1; row <= db->n_read; row += 5) {
    for (int criterion = 1; criterion <= 3; ++criterion) {
      auto st = std::make_unique<RunState>();
      st->site.area = std::pow(10.0f, db->value(row, COL_CDA));
      st->site.slope = std::pow(10.0f, db->value(row, COL_SLOPE));
      st->site.shape = std::pow(10.0f, db->value(row, COL_SHAPE));
      st->site.lat = db->value(row, COL_LAT);
      st->site.lon_west = db->value(row, COL_LONG);
      st->selection.units = kelvor::Units::english;
      st->selection.criterion = criterion;
      st->regression.n_regressors = 4;
      st->selection.proximity_bound = PROXIMITY_BOUND;
      st->pool.corr_alpha = CORR_ALPHA;
      st->pool.corr_theta = CORR_THETA;
      st->selection.n_read = db->n_read;
      for (int k = 0; k < 3; ++k) st->selection.char_sd[k] = db->char_sd[k];
      const int n = 20 + (row * 7 + criterion * 11) % 31;
      st->pool.n_stations = n;
      select_stations(*st, *db);
      std::vector<std::vector<float>> batch;  // this pool's matrices, for the lanes
      for (st->regression.t_index = 1; st->regression.t_index <= N_INTERVALS; ++st->regression.t_index) {
        setup_interval(*st, *db);
        if (st->regression.t_index == 1)
          dist_correlation(n, st->pool.corr_theta, st->pool.corr_alpha, st->pool.lat, st->pool.lon_west,
                           st->pool.rho_matrix);
        build_covariance(*st, *db);
        for (float g : {0.0f, st->pool.mean_sd_squared, 10.0f * st->pool.mean_sd_squared}) {
          float* lam = st->regression.lambda_matrix;
          for (int k = 1; k <= n; ++k) at(lam, LD, k, k) = g + st->pool.samp_var[k - 1];
          const std::string what = "station row " + std::to_string(row) + ", criterion " +
                                   std::to_string(criterion) + ", n = " + std::to_string(n) +
                                   ", T index " + std::to_string(st->regression.t_index);
          cmp->run(*on, n, lam, st->regression.xt_matrix, st->regression.n_model_vars, what);
          if (::testing::Test::HasFatalFailure()) return;
          batch.emplace_back(lam, lam + LD * LD);
          ++cases;
        }
      }
      lanes->run_all(*on, n, batch, LD, turn,
                     "station row " + std::to_string(row) + ", criterion " + std::to_string(criterion));
      if (::testing::Test::HasFatalFailure()) return;
    }
  }
  EXPECT_GT(cases, 2000);
  EXPECT_EQ(lanes->lanes_run, cases);
}

TEST_P(BlockedKernels, MatchTheOldOnesOnRandomMatrices) {
  const KernelPath* on = path();
  if (on == nullptr) {
    GTEST_SKIP() << "no 256-bit path on this processor";
  }
  auto cmp = std::make_unique<Comparison>();
  auto lanes = std::make_unique<LaneComparison>();
  std::vector<std::vector<float>> by_order[LD + 1];
  static float a[LD * LD], m[LD * LD], left[MAX_VARS * LD];
  Lcg g{2024};
  int stopped_or_warned = 0;
  // Pool sizes first, then 30 of every smaller order: every remainder of rows
  // and lanes past the last full register of either width.
  for (int it = 0; it < 1500 + 17 * 30; ++it) {
    const int n = it < 1500 ? 20 + g.below(31) : 3 + (it - 1500) / 30;
    const int p = 1 + g.below(MAX_VARS);
    for (int k = 0; k < LD * LD; ++k) a[k] = g.next();
    for (int k = 0; k < MAX_VARS * LD; ++k) left[k] = g.next();
    // A A' / n plus a ridge, its rows scaled over four orders of magnitude;
    // one in six spoiled into an indefinite matrix whose factor warns.
    const bool spoil = g.below(6) == 0;
    float scale[LD];
    for (int i = 0; i < n; ++i) scale[i] = std::pow(10.0f, 2.0f * g.next());
    for (int i = 1; i <= n; ++i)
      for (int j = 1; j <= i; ++j) {
        float s = 0.0f;
        for (int k = 1; k <= n; ++k) s = s + at(a, LD, i, k) * at(a, LD, j, k);
        s = s / static_cast<float>(n);
        if (i == j) s = s + (spoil && i > n / 2 ? -2.0f : 0.05f);
        s = s * scale[i - 1] * scale[j - 1];
        at(m, LD, i, j) = s;
        at(m, LD, j, i) = s;
      }
    cmp->run(*on, n, m, left, p, "random case " + std::to_string(it) + ", n = " + std::to_string(n));
    if (::testing::Test::HasFatalFailure()) return;
    if (spoil) ++stopped_or_warned;
    // For the lanes, by order; odd orders held exactly n x n, so that a
    // read or write past the matrix is an error under the address sanitizer.
    by_order[n].push_back(packed(m, n, n % 2 == 1 ? n : LD));
  }
  EXPECT_GT(stopped_or_warned, 150);
  int turn = 0;
  for (int n = 3; n <= LD; ++n) {
    lanes->run_all(*on, n, by_order[n], n % 2 == 1 ? n : LD, turn, "random, n = " + std::to_string(n));
    if (::testing::Test::HasFatalFailure()) return;
  }
  EXPECT_EQ(lanes->lanes_run, 1500 + 17 * 30);
  EXPECT_GT(lanes->stops[2], 150);
}

// One call whose lanes hold a well-conditioned matrix, one whose first
// diagonal entry is negative (the first check warns, every entry is NaN),
// one with a negative remainder (a row warns, the factor's diagonal holds a
// zero), and two whose determinant guard trips, before the last
// multiplication and at the end: each lane as invert has it, the stops
// unwritten, the others written. Every arrangement of them over the lanes.
TEST_P(BlockedKernels, LanesKeepEachMatrixsWarningsAndStops) {
  const KernelPath* on = path();
  if (on == nullptr) {
    GTEST_SKIP() << "no 256-bit path on this processor";
  }
  auto lanes = std::make_unique<LaneComparison>();
  Lcg g{77};
  for (int n : {3, 4, 7, 12, 33, 50}) {
    // Small off-diagonal entries on a chosen diagonal.
    auto make = [&](float diag, float last) {
      std::vector<float> m(static_cast<size_t>(n * n));
      for (int j = 1; j <= n; ++j)
        for (int i = j; i <= n; ++i) {
          const float v = i == j ? (i == n ? last : diag) : 0.01f * g.next() * diag;
          m[static_cast<size_t>((j - 1) * n + (i - 1))] = v;
          m[static_cast<size_t>((i - 1) * n + (j - 1))] = v;
        }
      return m;
    };
    std::vector<std::vector<float>> kinds;
    kinds.push_back(make(1.5f, 1.5f));
    kinds.push_back(make(1.0f, 1.0f));
    kinds.back()[0] = -1.0f;
    kinds.push_back(make(1.0f, 1.0f));
    kinds.back()[static_cast<size_t>((n / 2) * n + n / 2)] = -0.5f;  // row n/2 + 1
    kinds.push_back(make(1.0e6f, 1.0e6f));                            // roots of 1e3: the running product
    // Roots of 10 but the last of 1e9: only the full product passes the guard
    // (for n = 50, 10^49 already has: that stop comes first).
    kinds.push_back(make(100.0f, 1.0e18f));
    for (int shift = 0; shift < static_cast<int>(kinds.size()); ++shift) {
      for (int count = 1; count <= lane_count(*on); ++count) {
        const std::vector<float>* m[MAX_LANES];
        int nd[MAX_LANES];
        for (int l = 0; l < count; ++l) {
          m[l] = &kinds[static_cast<size_t>((l + shift) % static_cast<int>(kinds.size()))];
          nd[l] = n;
        }
        lanes->run(*on, n, m, nd, count,
                   "n = " + std::to_string(n) + ", first kind " + std::to_string(shift));
        if (::testing::Test::HasFatalFailure()) return;
      }
    }
  }
  EXPECT_GE(lanes->stops[0], 40);
  EXPECT_GE(lanes->stops[1], 15);
  EXPECT_GT(lanes->stops[2], 100);
}

INSTANTIATE_TEST_SUITE_P(Paths, BlockedKernels, ::testing::Values(128, 256),
                         [](const ::testing::TestParamInfo<int>& info) { return "bits" + std::to_string(info.param); });

}  // namespace
