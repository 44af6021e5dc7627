// `cv --pairs`: the transfer near a gage validated on pairs of stations a
// user knows to lie on one stream. The pairs file is CSV with the columns
// upstream and downstream (station numbers) and, optionally, area_ratio (the
// upstream station's drainage area over the downstream one's as the user
// knows it: a pair whose database areas disagree with it by more than 10 %
// is refused, as its numbers are likely wrong).
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "application/site_input.h"
#include "kelvor/engine.h"
#include "validation/pairs.h"

namespace kelvor::app {

// Pairs a validation takes: each costs two transfers (a few milliseconds).
constexpr std::size_t MAX_PAIRS = 10000;

// Throws CsvError (naming the file and line) for a malformed file, a missing
// column, a number that is no station, a station the database does not hold,
// a pair of one station, an area ratio the database contradicts, or a file
// with no pair.
std::vector<kelvor::detail::validation::StationPair> read_pairs(const std::string& path, const kelvor::Database& db);

// The summary per T as text, and as CSV; the rows as CSV.
std::string pairs_summary_text(const kelvor::detail::validation::PairsOutcome& o, const std::string& truth_path);
std::string pairs_summary_csv(const kelvor::detail::validation::PairsOutcome& o);
std::string pairs_rows_csv(const kelvor::detail::validation::PairsOutcome& o);

// The one-line verdict of a batch's near-gage rows: the pairs validated once
// for each set of options the rows ask for (most batches share one), with
// the rule and options of the row as `estimate --near-gage --pairs` takes
// them. Safe from any worker thread; a second row of the same options waits
// for the first validation rather than repeating it.
class PairsVerdicts {
 public:
  explicit PairsVerdicts(std::vector<kelvor::detail::validation::StationPair> pairs);
  std::string of(const SiteRequest& req, const kelvor::Database& db);

 private:
  struct Entry {
    std::once_flag once;
    std::string verdict;
  };
  std::vector<kelvor::detail::validation::StationPair> pairs_;
  std::mutex mutex_;
  std::map<std::string, std::shared_ptr<Entry>> done_;
};

}  // namespace kelvor::app
