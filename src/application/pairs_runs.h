// `cv --pairs`: the transfer near a gage validated on pairs of stations a
// user knows to lie on one stream. The pairs file is CSV with the columns
// upstream and downstream (station numbers) and, optionally, area_ratio (the
// upstream station's drainage area over the downstream one's as the user
// knows it: a pair whose database areas disagree with it by more than 10 %
// is refused, as its numbers are likely wrong).
#pragma once

#include <cstddef>
#include <string>
#include <vector>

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

}  // namespace kelvor::app
