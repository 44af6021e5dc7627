#include "validation/pairs.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "parallel/worker_pool.h"

namespace kelvor::detail::validation {

namespace {

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

// The rows of one held station estimated by the transfer from `gage`.
std::vector<PairRow> held_out(const Database& db, std::size_t pair, long long held, long long gage,
                              const GageOptions& options, const Truth& truth) {
  std::vector<PairRow> rows;
  const int row = db.row_of(held);
  const Database reduced = db.without({held});
  const Site site = site_of_station(db, row);
  const TransferResult tr = transfer_from_gage(reduced, site, gage, options);
  const auto t_of = truth.find(held);
  for (int t = 0; t < N_INTERVALS; ++t) {
    PairRow r;
    r.pair = pair;
    r.held = held;
    r.gage = gage;
    r.T = RECURRENCE_INTERVALS[static_cast<std::size_t>(t)];
    r.area_ratio = tr.area_ratio;
    r.at_site_log = static_cast<double>(db.value(row, LOG_Q2 + t));
    if (t_of != truth.end()) r.true_log = t_of->second[static_cast<std::size_t>(t)];
    if (tr.error) {
      r.error = tr.error->stage + ": " + tr.error->message;
    } else {
      const IntervalResult* in = nullptr;
      for (const IntervalResult& i : tr.regional.intervals)
        if (i.T == r.T && i.final_fit) in = &i;
      const TransferInterval* ti = nullptr;
      for (const TransferInterval& i : tr.intervals)
        if (i.T == r.T) ti = &i;
      if (in == nullptr || ti == nullptr) {
        r.error = "no estimate";
      } else {
        r.regional_log = static_cast<double>(in->log_estimate);
        r.applied = ti->applied;
        r.gage_log_ratio = ti->applied ? std::log10(ti->gage_ratio) : NaN;
        r.transferred_log = std::log10(ti->transferred);
        if (!std::isfinite(r.transferred_log) || !std::isfinite(r.regional_log)) r.error = "no number";
      }
    }
    rows.push_back(std::move(r));
  }
  return rows;
}

void summarise_pairs(PairsOutcome& o, int threads) {
  const std::size_t np = o.pairs.size();
  for (int k = 0; k <= N_INTERVALS; ++k) {
    const int T = k < N_INTERVALS ? RECURRENCE_INTERVALS[static_cast<std::size_t>(k)] : 0;
    PairSummary s;
    s.T = T;
    // Per pair: squared errors of transfer (0) and regional (1), and counts,
    // against the at-site values and against the truth.
    std::vector<double> sq(np * 2, 0.0), sq_truth(np * 2, 0.0);
    std::vector<int> counts(np, 0), counts_truth(np, 0);
    double st = 0, sr = 0, stt = 0, srt = 0;
    for (const PairRow& r : o.rows) {
      if ((T != 0 && r.T != T) || !r.ok() || !r.applied) continue;
      const double et = r.transferred_log - r.at_site_log, er = r.regional_log - r.at_site_log;
      sq[r.pair * 2] += et * et;
      sq[r.pair * 2 + 1] += er * er;
      ++counts[r.pair];
      st += et * et;
      sr += er * er;
      ++s.n;
      if (std::isfinite(r.true_log)) {
        const double ut = r.transferred_log - r.true_log, ur = r.regional_log - r.true_log;
        sq_truth[r.pair * 2] += ut * ut;
        sq_truth[r.pair * 2 + 1] += ur * ur;
        ++counts_truth[r.pair];
        stt += ut * ut;
        srt += ur * ur;
        ++s.n_truth;
      }
    }
    s.rmse_transfer = s.n ? std::sqrt(st / s.n) : NaN;
    s.rmse_regional = s.n ? std::sqrt(sr / s.n) : NaN;
    s.se_difference = s.n ? paired_bootstrap_se(sq, counts, 2, 1, o.bootstrap, threads)[0] : NaN;
    s.rmse_transfer_truth = s.n_truth ? std::sqrt(stt / s.n_truth) : NaN;
    s.rmse_regional_truth = s.n_truth ? std::sqrt(srt / s.n_truth) : NaN;
    s.se_difference_truth = s.n_truth ? paired_bootstrap_se(sq_truth, counts_truth, 2, 1, o.bootstrap, threads)[0] : NaN;
    o.summary.push_back(s);
  }
  double xy = 0, xx = 0, xyt = 0, xxt = 0;
  for (const PairRow& r : o.rows) {
    if (!r.ok() || !r.applied) continue;
    const double x = std::max(0.0, 1.0 - 2.0 * std::fabs(r.area_ratio - 1.0)) * r.gage_log_ratio;
    xy += x * (r.at_site_log - r.regional_log);
    xx += x * x;
    if (std::isfinite(r.true_log)) {
      xyt += x * (r.true_log - r.regional_log);
      xxt += x * x;
    }
  }
  if (xx > 0.0) o.best_weight = xy / xx;
  if (xxt > 0.0) o.best_weight_truth = xyt / xxt;
  const PairSummary& p = o.summary.back();
  const bool truth = p.n_truth > 0;
  const double d = truth ? p.rmse_transfer_truth - p.rmse_regional_truth : p.rmse_transfer - p.rmse_regional;
  const double se = truth ? p.se_difference_truth : p.se_difference;
  if (p.n == 0 || !std::isfinite(d))
    o.verdict = PairsOutcome::Verdict::none;
  else if (d < -2.0 * se)
    o.verdict = PairsOutcome::Verdict::better;
  else if (d > 2.0 * se)
    o.verdict = PairsOutcome::Verdict::worse;
  else
    o.verdict = PairsOutcome::Verdict::no_different;
}

std::string fixed4(double v) {
  char b[32];
  std::snprintf(b, sizeof b, "%.4f", v);
  return b;
}

}  // namespace

std::string check_pairs(const Database& db, const std::vector<StationPair>& pairs) {
  for (const StationPair& p : pairs) {
    const std::string where = p.line ? "line " + std::to_string(p.line) + ": " : std::string();
    for (long long s : {p.upstream, p.downstream})
      if (db.row_of(s) == 0) return where + "station " + std::to_string(s) + " is not in the database";
    if (p.upstream == p.downstream) return where + "a pair of station " + std::to_string(p.upstream) + " with itself";
  }
  return std::string();
}

PairsOutcome validate_pairs(const Database& db, const std::vector<StationPair>& pairs, const GageOptions& options,
                            int threads, const Truth& truth, const Bootstrap& bootstrap) {
  PairsOutcome o;
  o.pairs = pairs;
  o.bootstrap = bootstrap;
  const std::size_t n = pairs.size();
  std::vector<std::vector<PairRow>> per(n);
  {
    parallel::WorkerPool pool(parallel::thread_count(threads, n));
    parallel::for_each_index(pool, n, [&](std::size_t i) {
      const StationPair& p = pairs[i];
      per[i] = held_out(db, i, p.upstream, p.downstream, options, truth);
      std::vector<PairRow> down = held_out(db, i, p.downstream, p.upstream, options, truth);
      per[i].insert(per[i].end(), down.begin(), down.end());
    });
  }
  for (std::vector<PairRow>& v : per)
    for (PairRow& r : v) o.rows.push_back(std::move(r));
  summarise_pairs(o, threads);
  return o;
}

std::string verdict_line(const PairsOutcome& o) {
  if (o.summary.empty() || o.verdict == PairsOutcome::Verdict::none)
    return "pairs: no pair allowed the transfer (area ratios outside 0.5..1.5 or no estimate)";
  const PairSummary& p = o.summary.back();
  const bool truth = p.n_truth > 0;
  const double a = truth ? p.rmse_transfer_truth : p.rmse_transfer;
  const double b = truth ? p.rmse_regional_truth : p.rmse_regional;
  const double se = truth ? p.se_difference_truth : p.se_difference;
  const char* what = o.verdict == PairsOutcome::Verdict::better   ? "support the transfer"
                     : o.verdict == PairsOutcome::Verdict::worse ? "do not support the transfer: it is worse than"
                                                                 : "do not support the transfer: it is no better than";
  std::string s = "pairs: the " + std::to_string(o.pairs.size()) + " pairs " + what;
  if (o.verdict == PairsOutcome::Verdict::better) s += ", better than";
  s += " the regional estimate (RMSE " + fixed4(a) + " against " + fixed4(b) + " log10 " +
       (truth ? "against the truth" : "against the at-site values") + ", difference " + fixed4(a - b) +
       ", paired SE " + fixed4(se) + ", " + std::to_string(p.n) + " station-intervals); their least-squares "
       "transfer weight is " + fixed4(truth ? o.best_weight_truth : o.best_weight);
  return s;
}

}  // namespace kelvor::detail::validation
