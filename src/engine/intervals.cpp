#include "engine/intervals.h"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

#include "core/constants.h"
#include "engine/console_run.h"
#include "engine/final_equation.h"
#include "gls/covariance.h"
#include "gls/gls_fit.h"
#include "gls/stepwise.h"
#include "numerics/kernels.h"

namespace kelvor::detail::engine {

namespace {

// The pool is the same for every interval, so its correlations are formed once.
void pool_correlations(RunState& st, const RankedSite* shared_rho) {
  const int n = st.pool.n_stations;
  if (shared_rho != nullptr) {
    for (int j = 1; j <= n; ++j)  // the leading block of the largest pool's
      std::copy_n(&shared_rho->rho[static_cast<std::size_t>((j - 1) * MAX_POOL)], n,
                  &st.pool.rho_matrix[(j - 1) * MAX_POOL]);
  } else {
    dist_correlation(n, st.pool.corr_theta, st.pool.corr_alpha, st.pool.lat, st.pool.lon_west, st.pool.rho_matrix);
  }
}

// Hands each fit of the stepwise procedure to the interval's result.
std::function<void(int32_t)> fitted_into(const RunState& st, const std::vector<float>& levels,
                                         kelvor::IntervalResult& interval) {
  return [&st, &levels, &interval](int32_t step) {
    if (step > FINAL_STEP_ABOVE)
      final_equation(st, levels, interval);
    else
      interval.steps.push_back(fit_of(st, step));
  };
}

void start_intervals(IntervalFits& out) {
  out.intervals.clear();
  out.warnings.clear();
  out.intervals.reserve(N_INTERVALS);
  out.warnings.reserve(N_INTERVALS);
}

void keep_warnings(IntervalFits& out, kelvor::IntervalResult& interval, std::vector<Diagnostic> log) {
  for (const Diagnostic& d : log) interval.warnings.push_back(public_warning(d));
  out.warnings.push_back(std::move(log));
}

// One interval after another in `st`: the order every other is held to.
void fit_in_order(RunState& st, const StationData& data, const std::vector<float>& levels,
                  const RankedSite* shared_rho, IntervalFits& out) {
  for (st.regression.t_index = 1; st.regression.t_index <= N_INTERVALS; ++st.regression.t_index) {
    out.intervals.emplace_back();
    kelvor::IntervalResult& interval = out.intervals.back();
    interval.T = RECURRENCE_INTERVALS[static_cast<std::size_t>(st.regression.t_index - 1)];
    st.log.entries.clear();
    try {
      setup_interval(st, data);
      if (st.regression.t_index == 1) pool_correlations(st, shared_rho);
      build_covariance(st, data);
      stepwise(st, fitted_into(st, levels, interval));
    } catch (...) {
      keep_warnings(out, interval, std::move(st.log.entries));
      st.log.entries.clear();
      throw;
    }
    keep_warnings(out, interval, std::move(st.log.entries));
    st.log.entries.clear();
  }
}

struct Lane {
  RunState* st = nullptr;
  int t = 0;  // the interval being fitted, 1..N_INTERVALS; 0 when the lane is free
  std::optional<Stepwise> elimination;
  std::function<void(int32_t)> fitted;
};

void fit_in_lanes(RunState& st, const StationData& data, const std::vector<float>& levels,
                  const RankedSite* shared_rho, int n_lanes, IntervalFits& out) {
  const KernelPath& path = *st.kernels.path;
  const int n = st.pool.n_stations;
  std::vector<kelvor::IntervalResult> intervals(N_INTERVALS);
  std::vector<Diagnostic> logs[N_INTERVALS];
  std::exception_ptr failure[N_INTERVALS];
  for (int t = 1; t <= N_INTERVALS; ++t)
    intervals[static_cast<std::size_t>(t - 1)].T = RECURRENCE_INTERVALS[static_cast<std::size_t>(t - 1)];

  std::vector<std::unique_ptr<RunState>> own_states;  // of the lanes after the first
  Lane lanes[MAX_LANES];
  lanes[0].st = &st;
  int next = 1;                      // the first interval not yet started
  int stopped = N_INTERVALS + 1;     // the lowest interval that ended by an exception

  auto end_interval = [&](Lane& lane) {
    logs[lane.t - 1] = std::move(lane.st->log.entries);
    lane.st->log.entries.clear();
    lane.elimination.reset();
    lane.t = 0;
  };
  // Interval t ended by an exception: the intervals after it are of no use.
  auto fail = [&](Lane& lane) {
    failure[lane.t - 1] = std::current_exception();
    stopped = std::min(stopped, lane.t);
    end_interval(lane);
    for (int l = 0; l < n_lanes; ++l)
      if (lanes[l].t > stopped) end_interval(lanes[l]);
  };
  // A free lane takes the next interval, set up and ready for its first trial.
  auto start = [&](Lane& lane) {
    while (lane.t == 0 && next <= N_INTERVALS && next < stopped) {
      if (lane.st == nullptr) {  // interval 1 has formed the correlations in st
        own_states.push_back(std::make_unique<RunState>(st, RunState::Lane{}));
        lane.st = own_states.back().get();
      }
      RunState& s = *lane.st;
      lane.t = next++;
      s.regression.t_index = lane.t;
      s.log.entries.clear();
      try {
        setup_interval(s, data);
        if (lane.t == 1) pool_correlations(s, shared_rho);
        build_covariance(s, data, st.pool.rho_matrix);
        lane.elimination.emplace(s);
        lane.fitted = fitted_into(s, levels, intervals[static_cast<std::size_t>(lane.t - 1)]);
      } catch (...) {
        fail(lane);
      }
    }
  };

  for (int l = 0; l < n_lanes; ++l) start(lanes[l]);
  // Large: one per estimate, on the heap. The lane kernel writes its arrays
  // before it reads them; the one-by-one inverse's work is zeroed, as a
  // RunState's is, since its vector lanes run past the matrix into it.
  std::unique_ptr<LaneWork> work(new LaneWork);
  work->single = KernelWork{};
  work->path = &path;
  LaneMatrix batch[MAX_LANES];
  int member[MAX_LANES];
  while (true) {
    int count = 0;
    for (int l = 0; l < n_lanes; ++l) {
      Lane& lane = lanes[l];
      if (lane.t == 0) continue;
      try {
        wls_diagonal(*lane.st, lane.elimination->search().trial());
      } catch (...) {
        fail(lane);
        continue;
      }
      batch[count] = LaneMatrix{};
      batch[count].a = lane.st->regression.lambda_matrix;
      batch[count].a_inv = lane.st->regression.lambda_inverse;
      batch[count].log = &lane.st->log;
      member[count++] = l;
    }
    if (count == 0) break;
    invert_lanes(path, n, MAX_POOL, batch, count, *work);
    for (int k = 0; k < count; ++k) {
      Lane& lane = lanes[member[k]];
      if (lane.t == 0) continue;  // dropped by a lower interval's stop in this round
      try {
        if (batch[k].stop) std::rethrow_exception(batch[k].stop);
        SecantSearch& search = lane.elimination->search();
        // The small inverses of every lane share the first's work: one
        // lane at a time, and memory the other lanes never need stays untouched.
        search.give(wls_after_inverse(*lane.st, st.kernels));
        if (!search.done()) continue;
        lane.elimination->finish_search(lane.fitted);
        if (lane.elimination->done()) end_interval(lane);
      } catch (...) {
        fail(lane);
      }
    }
    for (int l = 0; l < n_lanes; ++l) start(lanes[l]);
  }

  const int kept = std::min(stopped, N_INTERVALS);
  for (int t = 1; t <= kept; ++t) {
    out.intervals.push_back(std::move(intervals[static_cast<std::size_t>(t - 1)]));
    keep_warnings(out, out.intervals.back(), std::move(logs[t - 1]));
  }
  if (stopped <= N_INTERVALS) std::rethrow_exception(failure[stopped - 1]);
}

}  // namespace

void fit_intervals(RunState& st, const StationData& data, const std::vector<float>& levels,
                   const RankedSite* shared_rho, int lanes, IntervalFits& out) {
  start_intervals(out);
  lanes = std::min({lanes, lane_count(*st.kernels.path), N_INTERVALS});
  if (lanes <= 1)
    fit_in_order(st, data, levels, shared_rho, out);
  else
    fit_in_lanes(st, data, levels, shared_rho, lanes, out);
}

}  // namespace kelvor::detail::engine
