// Validation of the transfer near a gage on pairs of stations known to lie on
// one stream: each station of a pair in turn is held out as an ungaged site
// (the database without it), estimated by the transfer from the other and
// by the plain regional estimate, and both are held against its own at-site
// values (and its true values, for generated data). A user judges on their
// own data whether the gage's correction helps.
#pragma once

#include <cstddef>
#include <limits>
#include <string>
#include <vector>

#include "kelvor/gaged.h"
#include "validation/cross_validation.h"

namespace kelvor::detail::validation {

struct StationPair {
  long long upstream = 0, downstream = 0;
  std::size_t line = 0;  // of the pairs file, for messages (0: none)
};

// One held-out station, its gage and recurrence interval.
struct PairRow {
  std::size_t pair = 0;    // index into the pairs given
  long long held = 0, gage = 0;
  int T = 0;
  double area_ratio = 0.0;  // held station's area over the gage's
  bool applied = false;     // the ratio allowed the transfer (else transferred = regional)
  double at_site_log = 0.0;
  double regional_log = 0.0;     // the held station's regional estimate, database without it
  double gage_log_ratio = 0.0;   // log10 R, the gage's weighted over its regional estimate
  double transferred_log = 0.0;
  double true_log = std::numeric_limits<double>::quiet_NaN();
  std::string error;  // why this row has no estimate; empty when it has
  bool ok() const { return error.empty(); }
};

struct PairSummary {
  int T = 0;  // 0: the six intervals pooled
  int n = 0;  // rows with the transfer applied and estimated
  double rmse_transfer = 0.0, rmse_regional = 0.0;  // against the at-site values
  double se_difference = 0.0;  // paired bootstrap SE of rmse_transfer - rmse_regional (pairs resampled)
  int n_truth = 0;
  double rmse_transfer_truth = 0.0, rmse_regional_truth = 0.0, se_difference_truth = 0.0;
};

struct PairsOutcome {
  std::vector<StationPair> pairs;
  std::vector<PairRow> rows;          // by pair, held station (upstream first), T
  std::vector<PairSummary> summary;   // T = 2..100, then 0
  Bootstrap bootstrap;
  // Whether the transfer beats the regional estimate pooled: lower RMSE
  // by more than two standard errors (against the truth where known).
  enum class Verdict { better, no_different, worse, none };
  Verdict verdict = Verdict::none;
  // The weighted rule's least-squares c on these pairs: the held stations'
  // residuals (at-site, or true, minus regional) regressed through the
  // origin on the faded log10 R of their gages. NaN without applied rows.
  double best_weight = std::numeric_limits<double>::quiet_NaN();
  double best_weight_truth = std::numeric_limits<double>::quiet_NaN();
};

// Every pair both ways; stations not in the database are refused before any
// work by the caller (check_pairs). `truth` may be empty.
PairsOutcome validate_pairs(const Database& db, const std::vector<StationPair>& pairs, const GageOptions& options,
                            int threads, const Truth& truth = {}, const Bootstrap& bootstrap = {});

// The first problem of a pairs list against a database (a station it does not
// hold, a pair of one station), or empty.
std::string check_pairs(const Database& db, const std::vector<StationPair>& pairs);

// One line a user reads: whether the pairs support the transfer.
std::string verdict_line(const PairsOutcome& o);

}  // namespace kelvor::detail::validation
