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
  st.YY2.n_stations = n;
  st.YY2.n_model_vars = p;
  float xs[MAX_POOL], years[MAX_POOL];
  for (int c = 1; c <= n; ++c) {
    xs[c - 1] = r.next() * 100.0f;
    years[c - 1] = 10.0f + r.next() * 60.0f;
    float la = 0.5f + r.next() * 3.0f, sl = 0.2f + r.next() * 1.5f, sh = 0.1f + r.next();
    at(st.XX1.x_matrix, MAX_POOL, c, 1) = 1.0f;
    at(st.XX1.x_matrix, MAX_POOL, c, 2) = la;
    at(st.XX1.x_matrix, MAX_POOL, c, 3) = sl;
    at(st.XX1.x_matrix, MAX_POOL, c, 4) = sh;
    for (int v = 1; v <= p; ++v) at(st.XX1.xt_matrix, MAX_VARS, v, c) = at(st.XX1.x_matrix, MAX_POOL, c, v);
    st.XY1.y_vector[c - 1] = 2.0f + 0.7f * la + 0.3f * sl + 0.05f * sh + (r.next() - 0.5f) * 0.6f;
  }
  const float sd2 = 0.09f;
  for (int i = 1; i <= n; ++i)
    for (int j = 1; j <= i; ++j) {
      float d = std::fabs(xs[i - 1] - xs[j - 1]);
      float rho = i == j ? 1.0f : static_cast<float>(std::pow(0.983, d / (0.0025f * d + 1.0f)));
      float m = std::fmin(years[i - 1], years[j - 1]) * 0.8f;
      if (i == j) m = years[i - 1];
      float c = rho * sd2 * m / years[i - 1] / years[j - 1];
      at(st.XX1.lambda_matrix, MAX_POOL, i, j) = c;
      at(st.XX1.lambda_matrix, MAX_POOL, j, i) = c;
      if (i == j) st.ZZ.samp_var[i - 1] = c;
    }
  st.YY2.mean_sd_squared = sd2;
}

// The inverse by the new kernels (argument 0) or the old ones (argument 1).
void BM_invert_50(benchmark::State& state) {
  auto owned = std::make_unique<RunState>();
  RunState& st = *owned;
  make_pool(st);
  std::vector<float> a_store(MAX_POOL * MAX_POOL), a_inv_store(MAX_POOL * MAX_POOL);
  float* a = a_store.data();
  float* a_inv = a_inv_store.data();
  for (int k = 0; k < MAX_POOL * MAX_POOL; ++k) a[k] = st.XX1.lambda_matrix[k];
  for (int i = 1; i <= MAX_POOL; ++i) at(a, MAX_POOL, i, i) += 0.05f;
  float det = 0.0f;
  const bool old_kernels = state.range(0) == 1;
  for (auto _ : state) {
    if (old_kernels)
      kernels_reference::invert(50, MAX_POOL, det, a_inv, a, st.kernels, st.log);
    else
      invert(50, MAX_POOL, det, a_inv, a, st.kernels, st.log);
    benchmark::DoNotOptimize(a_inv[0]);
  }
}
BENCHMARK(BM_invert_50)->Arg(0)->Arg(1);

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
    benchmark::DoNotOptimize(st.YY2.gamma2);
  }
}
BENCHMARK(BM_secant_50x4);

}  // namespace
