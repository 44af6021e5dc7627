// The estimate as the interactive program runs it: the same work as
// kelvor::estimate, with the console lines of every warning and of the stop
// kept for the program's transcript.
#pragma once

#include <optional>
#include <vector>

#include "engine/ranked_site.h"
#include "kelvor/engine.h"
#include "text/diagnostics.h"

namespace kelvor::detail::engine {

struct ConsoleDetail {
  std::vector<std::vector<Diagnostic>> interval_warnings;  // per interval of the result
  std::optional<StopInfo> stop;                            // the stop of the run, as raised
};

// `check_site`: the position, units and range checks of the library (the
// interactive program has its own dialogue rules and keeps them).
// `ranked`: a ranking from rank_site to reuse, as estimate_ranked takes it.
// `lanes`: the intervals fitted side by side (0: as many as the kernel path
// inverts together; 1: one after another), the same bits either way.
kelvor::Result run_estimate(const kelvor::Database& db, const kelvor::Site& site, const kelvor::Options& options,
                            bool check_site, ConsoleDetail* detail, const RankedSite* ranked = nullptr,
                            int lanes = 0);

// The public error of a stop: its code from the stage that raised it.
kelvor::Error public_error(const StopInfo& stop);
// The public warning of a fit's diagnostic.
kelvor::Warning public_warning(const Diagnostic& d);

}  // namespace kelvor::detail::engine
