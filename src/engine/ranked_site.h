// What an estimate computes before the pool size, the regressors or the
// limits matter: the ranking of the database's stations for one site and one
// selection criterion, and the distance correlations of the first stations of
// that ranking. The pools of every size are prefixes of the one ranking and
// their correlation matrices leading blocks of the largest one, so estimates
// of one site and criterion with different pool sizes can share it (the
// cross-validation makes 14 of them per station and criterion).
#pragma once

#include <cstdint>
#include <vector>

#include "kelvor/engine.h"

namespace kelvor::detail::engine {

struct RankedSite {
  int criterion = 0;
  float dist_mean = 0.0f, dist_sd = 0.0f;
  std::vector<float> distance, similarity;  // by database row
  std::vector<int32_t> rank_index;          // rows, most similar first
  int pool = 0;             // the correlations cover pools up to this size (0: none, each estimate forms its own)
  std::vector<float> rho;   // MAX_POOL x MAX_POOL, ld MAX_POOL, as the run's correlation matrix holds it
};

// The ranking of `db` for `site` under `criterion` (1..3; 2 needs shape and
// slope) and the correlations of the first `largest_pool` ranked stations
// (at most MAX_POOL and the database's size).
RankedSite rank_site(const kelvor::Database& db, const kelvor::Site& site, int criterion, int largest_pool);

// kelvor::estimate with the selection and correlations taken from `ranked`,
// which must come from rank_site on the same database, site and criterion;
// the result is the same to the last bit.
kelvor::Result estimate_ranked(const kelvor::Database& db, const kelvor::Site& site, const kelvor::Options& options,
                               const RankedSite* ranked);

}  // namespace kelvor::detail::engine
