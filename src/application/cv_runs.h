// A leave-one-out validation run for a front end: the grid, the noise of the
// comparison and the truth of generated data in, the outcome out, and its
// serialisations (the summary table a person reads, the summary and residual
// CSV, the SVG of RMSE and coverage against pool size).
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "kelvor/engine.h"
#include "validation/cross_validation.h"

namespace kelvor::app {

struct CvRequest {
  kelvor::detail::validation::Grid grid;
  int threads = 0;  // 0: one per core
  kelvor::detail::validation::Bootstrap bootstrap;
  kelvor::detail::validation::Truth truth;  // empty: no truth known
  // The regional skew's MSE for the at-site values' own variance; empty:
  // derived from the database.
  std::optional<double> regional_skew_mse;
};

// Drops from the grid the pool sizes the database cannot hold with one
// station left out; the note says which (empty when none was dropped).
std::string drop_unfit_pool_sizes(const kelvor::Database& db, kelvor::detail::validation::Grid& grid);

// Runs the request on the database, with the truth attached when given.
kelvor::detail::validation::Outcome run_cv(const kelvor::Database& db, const CvRequest& request,
                                   const kelvor::detail::validation::ProgressFn& progress = {});

// The estimates that stopped, over every configuration.
std::size_t cv_failed_estimates(const kelvor::detail::validation::Outcome& o);

// The truth table of generated data: columns station and true_log_q2 ..
// true_log_q100. Throws CsvError naming the file, line and column.
kelvor::detail::validation::Truth read_cv_truth(const std::string& path);

// The summary a person reads: the recommendation, the rule, the pooled and
// per-T tables; `note` (dropped pool sizes) under the title.
std::string cv_summary_text(const kelvor::detail::validation::Outcome& o, Units units, const std::string& note);
// The table against the truth, named by the truth file's `path`.
std::string cv_truth_text(const kelvor::detail::validation::Outcome& o, const std::string& path);
// One CSV row per configuration and T (T "all": pooled).
std::string cv_summary_csv(const kelvor::detail::validation::Outcome& o);
// One CSV row per station, configuration and T, handed to `write` in pieces
// (a file, or memory: no front end needs the whole text at once).
void write_cv_residuals(const std::function<void(std::string_view)>& write,
                        const kelvor::detail::validation::Outcome& o);
// RMSE and the widened limits' coverage against pool size, one panel per T.
std::string cv_svg(const kelvor::detail::validation::Outcome& o, Units units);

}  // namespace kelvor::app
