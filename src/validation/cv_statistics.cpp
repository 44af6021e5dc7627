// The summary of the leave-one-out residuals: per configuration and T, on
// all rows and on the common set every configuration estimated, the at-site
// sampling error's share, the paired bootstrap of the differences and the
// one recommendation.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>

#include "parallel/worker_pool.h"
#include "validation/cross_validation.h"

namespace kelvor::detail::validation {

namespace {

// Each residual row is folded into two accumulators, one for its own T and one pooled, and these
// become summary rows once all rows are in. The same pass gathers each station's squared residuals
// on the common set, which the bootstrap resamples to put a standard error on each configuration's
// distance from the pooled best. The order is fixed by what each step reads: the best before the
// bootstrap, its errors before within_noise, and that before the recommendation. A station's rows
// must be adjacent, since a new station is recognised by its number changing.
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr int SLOTS = N_INTERVALS + 1;  // six T, then pooled

// A T outside the table gives N_INTERVALS, the pooled slot. The per-station counts in summarise()
// have no such slot, so residual rows must carry one of the six intervals.
int t_slot(int T) {
  for (int t = 0; t < N_INTERVALS; ++t)
    if (RECURRENCE_INTERVALS[static_cast<std::size_t>(t)] == T) return t;
  return N_INTERVALS;
}

struct Accumulator {
  int n = 0, failed = 0, n_sv = 0, n_sv_undefined = 0, n_common = 0, n_truth = 0;
  double sum = 0.0, sum2 = 0.0, pe = 0.0, sum2_sv = 0.0, sv = 0.0, cov = 0.0, common2 = 0.0, truth2 = 0.0;
  double inside[N_LEVELS] = {}, inside_net[N_LEVELS] = {}, truth_inside[N_LEVELS] = {};
  void add(const ResidualRow& r, bool common) {
    // A failed row is counted and nothing else, so every mean in row() is over estimated rows
    // alone.
    if (!r.ok()) {
      ++failed;
      return;
    }
    ++n;
    const double e = static_cast<double>(r.residual);
    sum += e;
    sum2 += e * e;
    pe += static_cast<double>(r.percent_error);
    for (int k = 0; k < N_LEVELS; ++k) inside[k] += r.inside[k];
    if (r.samp_var_defined()) {
      ++n_sv;
      // Kept apart from sum2 so that the three terms of net_mse are averaged over the same rows.
      sum2_sv += e * e;
      sv += r.samp_var;
      cov += r.cov_prediction;
      for (int k = 0; k < N_LEVELS; ++k) inside_net[k] += r.inside_net[k];
    } else {
      ++n_sv_undefined;
    }
    if (common) {
      ++n_common;
      common2 += e * e;
    }
    if (std::isfinite(r.true_log)) {
      ++n_truth;
      const double et = r.true_log - static_cast<double>(r.predicted_log);
      truth2 += et * et;
      for (int k = 0; k < N_LEVELS; ++k) truth_inside[k] += r.truth_inside[k];
    }
  }
  SummaryRow row(int config, int T) const {
    SummaryRow s;
    s.config = config;
    s.T = T;
    s.n_estimated = n;
    s.n_failed = failed;
    s.n_samp_var = n_sv;
    s.n_samp_var_undefined = n_sv_undefined;
    s.n_common = n_common;
    if (n > 0) {
      const double dn = n;
      s.rmse = std::sqrt(sum2 / dn);
      s.bias = sum / dn;
      s.rmse_percent = percent_standard_error(s.rmse);
      s.mean_percent_error = pe / dn;
      for (int k = 0; k < N_LEVELS; ++k) s.inside[k] = inside[k] / dn;
    } else {
      // Without estimates the errors become NaN rather than a perfect-looking 0; the inside shares
      // keep their initial 0.
      s.rmse = s.bias = s.rmse_percent = s.mean_percent_error = NaN;
    }
    if (n_sv > 0) {
      const double d = n_sv;
      s.mean_samp_var = sv / d;
      s.mean_cov = cov / d;
      // With a mean squared residual of 0.040, sampling variance 0.015 and covariance 0.002 this
      // gives 0.040 - 0.015 + 0.004 = 0.029, root 0.170. A sampling variance of 0.050 would give
      // -0.006, and the root is NaN.
      s.net_mse = sum2_sv / d - s.mean_samp_var + 2.0 * s.mean_cov;
      s.net_rmse = s.net_mse >= 0.0 ? std::sqrt(s.net_mse) : NaN;
      for (int k = 0; k < N_LEVELS; ++k) s.inside_net[k] = inside_net[k] / d;
    } else {
      s.mean_samp_var = s.mean_cov = s.net_mse = s.net_rmse = NaN;
    }
    s.rmse_common = n_common > 0 ? std::sqrt(common2 / n_common) : NaN;
    s.n_truth = n_truth;
    s.rmse_truth = n_truth > 0 ? std::sqrt(truth2 / n_truth) : NaN;
    for (int k = 0; k < N_LEVELS; ++k) s.truth_inside[k] = n_truth > 0 ? truth_inside[k] / n_truth : NaN;
    return s;
  }
};

uint64_t splitmix64(uint64_t& x) {
  x += 0x9E3779B97F4A7C15ULL;
  uint64_t z = x;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31);
}

// Smaller RMSE, ties to the smaller pool, then to the grid's order.
bool better(const Outcome& o, const SummaryRow& a, const SummaryRow* b) {
  if (b == nullptr) return true;
  if (a.rmse_common != b->rmse_common) return a.rmse_common < b->rmse_common;
  return o.configurations[static_cast<std::size_t>(a.config)].stations <
         o.configurations[static_cast<std::size_t>(b->config)].stations;
}

}  // namespace

std::vector<double> paired_bootstrap_se(const std::vector<double>& sq, const std::vector<int>& counts,
                                        std::size_t n_configs, std::size_t against, const Bootstrap& b,
                                        int threads) {
  const std::size_t ns = counts.size();
  std::vector<double> se(n_configs, 0.0);
  // The variance below divides by resamples - 1, so at least two are needed. With zeros returned,
  // only the pooled best itself can be within noise.
  if (ns == 0 || b.resamples < 2) return se;
  const std::size_t nb = static_cast<std::size_t>(b.resamples);
  std::vector<double> delta(nb * n_configs, 0.0);
  auto resample = [&](std::size_t r) {
    // Each resample its own stream, so the draws do not depend on the threads.
    uint64_t state = b.seed ^ (0xD1B54A32D192ED03ULL * (r + 1));
    std::vector<int> times(ns, 0);
    for (std::size_t k = 0; k < ns; ++k) {
      // The high half of the 128-bit product maps the draw to 0..ns-1: with ns = 10, a draw of
      // 2^63 gives 5.
      const unsigned __int128 x = static_cast<unsigned __int128>(splitmix64(state)) * ns;
      ++times[static_cast<std::size_t>(x >> 64)];
    }
    double n = 0.0;
    std::vector<double> sum(n_configs, 0.0);
    for (std::size_t s = 0; s < ns; ++s) {
      if (times[s] == 0) continue;
      // The divisor counts intervals, not stations: a station drawn twice with six common
      // intervals adds 12.
      n += static_cast<double>(times[s]) * counts[s];
      for (std::size_t c = 0; c < n_configs; ++c) sum[c] += times[s] * sq[s * n_configs + c];
    }
    if (n == 0.0) return;
    // All configurations are measured on the same draw, so variation they share largely cancels.
    // The reference's own difference is exactly 0 each time, and so is its standard error.
    const double ref = std::sqrt(sum[against] / n);
    for (std::size_t c = 0; c < n_configs; ++c) delta[r * n_configs + c] = std::sqrt(sum[c] / n) - ref;
  };
  {
    parallel::WorkerPool pool(parallel::thread_count(threads, nb));
    parallel::for_each_index(pool, nb, resample);
  }
  for (std::size_t c = 0; c < n_configs; ++c) {
    double m = 0.0;
    for (std::size_t r = 0; r < nb; ++r) m += delta[r * n_configs + c];
    m /= static_cast<double>(nb);
    double v = 0.0;
    for (std::size_t r = 0; r < nb; ++r) v += (delta[r * n_configs + c] - m) * (delta[r * n_configs + c] - m);
    se[c] = std::sqrt(v / static_cast<double>(nb - 1));
  }
  return se;
}

void summarise(Outcome& out, int threads) {
  const std::size_t nc = out.configurations.size();
  out.summary.clear();
  out.best.clear();
  out.recommended = -1;

  // Stations in the order of the rows; per station and T, how many
  // configurations estimated it.
  std::vector<std::size_t> station_of_row(out.residuals.size());
  std::vector<std::array<std::size_t, N_INTERVALS>> estimated;
  for (std::size_t i = 0; i < out.residuals.size(); ++i) {
    if (i == 0 || out.residuals[i].station != out.residuals[i - 1].station) estimated.push_back({});
    station_of_row[i] = estimated.size() - 1;
    const ResidualRow& r = out.residuals[i];
    if (r.ok()) ++estimated.back()[static_cast<std::size_t>(t_slot(r.T))];
  }
  auto common = [&](std::size_t i) {
    const ResidualRow& r = out.residuals[i];
    // With 84 configurations, one failed or absent row at T = 100 takes that station's T = 100 out
    // of the common set for all of them; its other intervals are judged separately.
    return r.ok() && estimated[station_of_row[i]][static_cast<std::size_t>(t_slot(r.T))] == nc;
  };

  const std::size_t ns = estimated.size();
  std::vector<Accumulator> acc(nc * SLOTS);
  std::vector<double> sq(ns * nc, 0.0);
  std::vector<int> counts(ns, 0);
  std::vector<int> falling(nc, 0);
  std::vector<char> falling_seen(ns * nc, 0);
  for (std::size_t i = 0; i < out.residuals.size(); ++i) {
    const ResidualRow& r = out.residuals[i];
    const std::size_t c = static_cast<std::size_t>(r.config), s = station_of_row[i];
    const bool in_common = common(i);
    acc[c * SLOTS + static_cast<std::size_t>(t_slot(r.T))].add(r, in_common);
    acc[c * SLOTS + N_INTERVALS].add(r, in_common);
    if (in_common) {
      sq[s * nc + c] += static_cast<double>(r.residual) * static_cast<double>(r.residual);
      // A common interval has a row for every configuration, so counting it at the first one alone
      // counts it once.
      if (c == 0) ++counts[s];
    }
    // The flag is repeated on a station's six rows, but the summary counts stations.
    if (r.ok() && r.curve_falls && !falling_seen[s * nc + c]) {
      falling_seen[s * nc + c] = 1;
      ++falling[c];
    }
  }
  for (std::size_t c = 0; c < nc; ++c)
    for (int t = 0; t < SLOTS; ++t) {
      out.summary.push_back(acc[c * SLOTS + static_cast<std::size_t>(t)].row(
          static_cast<int>(c), t < N_INTERVALS ? RECURRENCE_INTERVALS[static_cast<std::size_t>(t)] : 0));
      if (t == N_INTERVALS) out.summary.back().n_curves_falling = falling[c];
    }

  // Best per T and pooled, on the common set.
  for (int t = 0; t < SLOTS; ++t) {
    Best b;
    b.T = t < N_INTERVALS ? RECURRENCE_INTERVALS[static_cast<std::size_t>(t)] : 0;
    const SummaryRow* best = nullptr;
    for (const SummaryRow& s : out.summary)
      if (s.T == b.T && s.n_common > 0 && better(out, s, best)) best = &s;
    if (best != nullptr) {
      b.config = best->config;
      b.rmse = best->rmse_common;
    }
    out.best.push_back(b);
  }
  const int pooled_best = out.best.back().config;
  // Nothing is common to all configurations: recommended stays -1 and the comparison fields keep
  // their defaults.
  if (pooled_best < 0) return;

  const std::vector<double> se =
      paired_bootstrap_se(sq, counts, nc, static_cast<std::size_t>(pooled_best), out.bootstrap, threads);
  const double best_rmse = out.best.back().rmse;
  for (SummaryRow& s : out.summary) {
    if (s.T != 0) continue;
    const std::size_t c = static_cast<std::size_t>(s.config);
    s.delta_best = s.rmse_common - best_rmse;
    s.se_delta = se[c];
    // The best is named outright because its difference and error are both 0, and 0 < 0 is false.
    // For another, a difference of 0.003 with an error of 0.002 is within noise, as 0.003 < 0.004.
    s.within_noise = s.n_common > 0 && (s.config == pooled_best || std::fabs(s.delta_best) < 2.0 * s.se_delta);
  }

  // One configuration for all T.
  bool any_clean = false;
  for (const SummaryRow& s : out.summary)
    if (s.T == 0 && s.within_noise && s.n_failed == 0) any_clean = true;
  const SummaryRow* rec = nullptr;
  for (const SummaryRow& s : out.summary) {
    // Failures rule a configuration out only if some candidate within noise has none; otherwise
    // nothing would be left to recommend.
    if (s.T != 0 || !s.within_noise || (any_clean && s.n_failed > 0)) continue;
    if (rec == nullptr || s.n_curves_falling < rec->n_curves_falling ||
        (s.n_curves_falling == rec->n_curves_falling && better(out, s, rec)))
      rec = &s;
  }
  if (rec != nullptr) out.recommended = rec->config;
}

}  // namespace kelvor::detail::validation
