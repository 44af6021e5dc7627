// The final equation's per-station regression diagnostics (standardized
// residual, leverage, Cook's distance and the influence flag the engine
// computes for its regression report), for a reviewer of the pool: as CSV,
// in the JSON document, and as tables of the HTML report.
#pragma once

#include <nlohmann/json.hpp>

#include <string>

#include "application/results.h"
#include "plot/html_report.h"

namespace kelvor::app {

// The CSV: one row per interval and pool station (pool order), columns
// T, rank, station, observed_log, predicted_log, std_residual, leverage,
// cooks_d, influential (1 where the leverage exceeds 2p/N or Cook's distance
// 4/N); an outcome without a result gives the header only.
std::string diagnostics_csv(const SiteOutcome& o);

// Adds "diagnostics" (an array of the same per station) to each entry of
// j["intervals"].
void add_diagnostics_json(const SiteOutcome& o, nlohmann::json& j);

// The same as text, one block per interval.
std::string diagnostics_text(const SiteOutcome& o);

// One table per interval, influential stations marked.
void add_diagnostics_tables(const SiteOutcome& o, detail::plot::ReportInput& report);

}  // namespace kelvor::app
