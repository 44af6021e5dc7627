// Cost of the numerical core: one 50 x 50 inverse, one GLS evaluation and one
// root search for the largest pool (N = 50, four variables).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/records.h"
#include "gls/gls_fit.h"
#include "numerics/kernels.h"
#include "numerics/kernels_reference.h"

using namespace kelvor::detail;

namespace {

// Deterministic pseudo-random reals in [0, 1).
struct Lcg {
  uint64_t s;
  float next() {
    s = s * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<float>((s >> 40) & 0xFFFFFF) / 16777216.0f;
  }
};

// A pool of 50 stations with four regressors, a sampling covariance that decays
// with the distance between stations and a regional spread like the bundled data.
void make_pool(RunState& st) {
  const int n = 50, p = 4;
  Lcg r{12345};
  st.pool.n_stations = n;
  st.regression.n_model_vars = p;
  float xs[MAX_POOL], years[MAX_POOL];
  for (int c = 1; c <= n; ++c) {
    xs[c - 1] = r.next() * 100.0f;
    years[c - 1] = 10.0f + r.next() * 60.0f;
    float la = 0.5f + r.next() * 3.0f, sl = 0.2f + r.next() * 1.5f, sh = 0.1f + r.next();
    at(st.regression.x_matrix, MAX_POOL, c, 1) = 1.0f;
    at(st.regression.x_matrix, MAX_POOL, c, 2) = la;
    at(st.regression.x_matrix, MAX_POOL, c, 3) = sl;
    at(st.regression.x_matrix, MAX_POOL, c, 4) = sh;
    for (int v = 1; v <= p; ++v) at(st.regression.xt_matrix, MAX_VARS, v, c) = at(st.regression.x_matrix, MAX_POOL, c, v);
    st.regression.y_vector[c - 1] = 2.0f + 0.7f * la + 0.3f * sl + 0.05f * sh + (r.next() - 0.5f) * 0.6f;
  }
  const float sd2 = 0.09f;
  for (int i = 1; i <= n; ++i)
    for (int j = 1; j <= i; ++j) {
      float d = std::fabs(xs[i - 1] - xs[j - 1]);
      float rho = i == j ? 1.0f : static_cast<float>(std::pow(0.983, d / (0.0025f * d + 1.0f)));
      float m = std::fmin(years[i - 1], years[j - 1]) * 0.8f;
      if (i == j) m = years[i - 1];
      float c = rho * sd2 * m / years[i - 1] / years[j - 1];
      at(st.regression.lambda_matrix, MAX_POOL, i, j) = c;
      at(st.regression.lambda_matrix, MAX_POOL, j, i) = c;
      if (i == j) st.pool.samp_var[i - 1] = c;
    }
  st.pool.mean_sd_squared = sd2;
}

// Multiply-add pairs of one inverse of order n: the factor (each entry's
// terms and its remainder's update), the inverse of the factor and the
// product of that inverse with its transpose.
double invert_macs(int n) {
  double m = 0.0;
  for (int i = 3; i <= n; ++i) m += 1.0;                     // remainders after column 1
  for (int k = 2; k <= n; ++k)
    for (int i = (k + 1 > 3 ? k + 1 : 3); i <= n; ++i) m += (k - 1) + 1.0;
  for (int i = 3; i <= n; ++i)
    for (int j = 1; j <= i - 1; ++j) m += i - j;
  for (int i = 1; i <= n; ++i) m += static_cast<double>(i) * (n - i + 1);
  return m;
}

// The inverse by the process's kernel path (argument 0), the old kernels (1)
// or the 128-bit path (2); "GMAC/s" counts multiply-add pairs.
void BM_invert_50(benchmark::State& state) {
  auto owned = std::make_unique<RunState>();
  RunState& st = *owned;
  make_pool(st);
  std::vector<float> a_store(MAX_POOL * MAX_POOL), a_inv_store(MAX_POOL * MAX_POOL);
  float* a = a_store.data();
  float* a_inv = a_inv_store.data();
  for (int k = 0; k < MAX_POOL * MAX_POOL; ++k) a[k] = st.regression.lambda_matrix[k];
  for (int i = 1; i <= MAX_POOL; ++i) at(a, MAX_POOL, i, i) += 0.05f;
  float det = 0.0f;
  const int64_t which = state.range(0);
  for (auto _ : state) {
    if (which == 1)
      kernels_reference::invert(50, MAX_POOL, det, a_inv, a, st.kernels, st.log);
    else if (which == 2)
      invert(kernel_path_128(), 50, MAX_POOL, det, a_inv, a, st.kernels, st.log);
    else
      invert(50, MAX_POOL, det, a_inv, a, st.kernels, st.log);
    benchmark::DoNotOptimize(a_inv[0]);
  }
  state.counters["GMAC/s"] = benchmark::Counter(invert_macs(50) * 1e-9 * static_cast<double>(state.iterations()),
                                                benchmark::Counter::kIsRate);
}
BENCHMARK(BM_invert_50)->Arg(0)->Arg(1)->Arg(2);

// Matrices of order 50 (the pool above, each lane's diagonal raised by its
// own amount) inverted side by side on the 128-bit path (argument 128) or
// the 256-bit one (256): as many as the path has lanes (BM_invert_lanes_50),
// or `count` of them through invert_lanes, which takes few one by one
// (together 0), or through the lane kernel whatever the count (together 1)
// (BM_invert_lanes_count_50). "GMAC/s" counts the matrices' multiply-add
// pairs, so it reads per matrix as BM_invert_50's does; "ns/matrix" is the
// time a matrix.
void invert_lanes_bench(benchmark::State& state, int path_bits, int count_arg, bool together) {
  const KernelPath* path = path_bits == 256 ? kernel_path_256() : &kernel_path_128();
  if (path == nullptr) {
    state.SkipWithError("no AVX2");
    return;
  }
  const int count = count_arg == 0 ? lane_count(*path) : count_arg;
  if (count > lane_count(*path)) {
    state.SkipWithError("more matrices than lanes");
    return;
  }
  auto owned = std::make_unique<RunState>();
  RunState& st = *owned;
  make_pool(st);
  std::vector<std::vector<float>> a(MAX_LANES), a_inv(MAX_LANES);
  LaneMatrix lanes[MAX_LANES];
  for (int l = 0; l < count; ++l) {
    a[l].assign(st.regression.lambda_matrix, st.regression.lambda_matrix + MAX_POOL * MAX_POOL);
    for (int i = 1; i <= MAX_POOL; ++i) at(a[l].data(), MAX_POOL, i, i) += 0.05f * static_cast<float>(l + 1);
    a_inv[l].assign(MAX_POOL * MAX_POOL, 0.0f);
    lanes[l].a = a[l].data();
    lanes[l].a_inv = a_inv[l].data();
    lanes[l].log = &st.log;
  }
  auto work = std::make_unique<LaneWork>();
  for (auto _ : state) {
    if (together)
      invert_lanes_together(*path, 50, MAX_POOL, lanes, count, *work);
    else
      invert_lanes(*path, 50, MAX_POOL, lanes, count, *work);
    benchmark::DoNotOptimize(a_inv[0][0]);
  }
  const double matrices = static_cast<double>(count) * static_cast<double>(state.iterations());
  state.counters["GMAC/s"] = benchmark::Counter(invert_macs(50) * 1e-9 * matrices, benchmark::Counter::kIsRate);
  state.counters["ns/matrix"] =
      benchmark::Counter(matrices * 1e-9, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
void BM_invert_lanes_50(benchmark::State& state) {
  invert_lanes_bench(state, static_cast<int>(state.range(0)), 0, false);
}
BENCHMARK(BM_invert_lanes_50)->Arg(128)->Arg(256);
void BM_invert_lanes_count_50(benchmark::State& state) {
  invert_lanes_bench(state, static_cast<int>(state.range(0)), static_cast<int>(state.range(1)), state.range(2) != 0);
}
BENCHMARK(BM_invert_lanes_count_50)->ArgsProduct({{128, 256}, {1, 2, 3, 4, 5, 6, 7, 8}, {0, 1}});

// The factor alone, on the process's path (0) or the 128-bit one (2): what
// the inverse costs beyond it is the factor's inverse and binv' binv.
void BM_factor_50(benchmark::State& state) {
  auto owned = std::make_unique<RunState>();
  RunState& st = *owned;
  make_pool(st);
  std::vector<float> a_store(MAX_POOL * MAX_POOL);
  float* a = a_store.data();
  for (int k = 0; k < MAX_POOL * MAX_POOL; ++k) a[k] = st.regression.lambda_matrix[k];
  for (int i = 1; i <= MAX_POOL; ++i) at(a, MAX_POOL, i, i) += 0.05f;
  const KernelPath& path = state.range(0) == 2 ? kernel_path_128() : kernel_path();
  for (auto _ : state) {
    decomp(path, 50, MAX_POOL, a, st.kernels.b, st.log);
    benchmark::DoNotOptimize(st.kernels.b[0]);
  }
}
BENCHMARK(BM_factor_50)->Arg(0)->Arg(2);

// The peak the kernels are held against: independent multiply-then-add pairs
// (no fused multiply-add) on 128-bit (argument 4) or 256-bit (8) registers,
// twelve sums in flight, in "GMAC/s" as above.
template <class V>
__attribute__((noinline)) float peak_pairs(int64_t rounds, float seed) {
  V acc[12], x[12];
  for (int r = 0; r < 12; ++r) {
    acc[r] = V{} + seed * static_cast<float>(r);
    x[r] = V{} + seed / static_cast<float>(r + 2);
  }
  V y = V{} + 0.999f;
  for (int64_t i = 0; i < rounds; ++i) {
#pragma GCC unroll 12
    for (int r = 0; r < 12; ++r) acc[r] = acc[r] + x[r] * y;
    asm volatile("" : "+x"(y));
  }
  V s = acc[0];
  for (int r = 1; r < 12; ++r) s = s + acc[r];
  return s[0];
}
typedef float f4 __attribute__((vector_size(16)));
float peak_128(int64_t rounds, float seed) { return peak_pairs<f4>(rounds, seed); }
#if defined(__x86_64__)
typedef float f8 __attribute__((vector_size(32)));
__attribute__((target("avx2"))) float peak_256(int64_t rounds, float seed) {
  f8 acc[12], x[12];
  for (int r = 0; r < 12; ++r) {
    acc[r] = f8{} + seed * static_cast<float>(r);
    x[r] = f8{} + seed / static_cast<float>(r + 2);
  }
  f8 y = f8{} + 0.999f;
  for (int64_t i = 0; i < rounds; ++i) {
#pragma GCC unroll 12
    for (int r = 0; r < 12; ++r) acc[r] = acc[r] + x[r] * y;
    asm volatile("" : "+x"(y));
  }
  f8 s = acc[0];
  for (int r = 1; r < 12; ++r) s = s + acc[r];
  return s[0];
}
#endif

void BM_peak(benchmark::State& state) {
  const int64_t lanes = state.range(0);
  if (lanes == 8 && kernel_path_256() == nullptr) {
    state.SkipWithError("no AVX2");
    return;
  }
  const int64_t rounds = 1000;
  for (auto _ : state) {
#if defined(__x86_64__)
    benchmark::DoNotOptimize(lanes == 8 ? peak_256(rounds, 1e-7f) : peak_128(rounds, 1e-7f));
#else
    benchmark::DoNotOptimize(peak_128(rounds, 1e-7f));
#endif
  }
  state.counters["GMAC/s"] = benchmark::Counter(
      1e-9 * static_cast<double>(rounds * 12 * lanes) * static_cast<double>(state.iterations()),
      benchmark::Counter::kIsRate);
}
BENCHMARK(BM_peak)->Arg(4)->Arg(8);

void BM_wls_50x4(benchmark::State& state) {
  auto owned = std::make_unique<RunState>();
  RunState& st = *owned;
  make_pool(st);
  for (auto _ : state) benchmark::DoNotOptimize(wls(st, 0.05f));
}
BENCHMARK(BM_wls_50x4);

void BM_secant_50x4(benchmark::State& state) {
  auto owned = std::make_unique<RunState>();
  RunState& st = *owned;
  make_pool(st);
  for (auto _ : state) {
    secant(st, [&st](float g) { return wls(st, g); });
    benchmark::DoNotOptimize(st.regression.gamma2);
  }
}
BENCHMARK(BM_secant_50x4);

}  // namespace
