// Sites at a gage and near one (a request's `gage` or `near_gage`, the batch
// columns of the same names): running such a request and its figures in
// text, CSV and JSON.
#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "application/results.h"
#include "application/site_input.h"
#include "plot/html_report.h"

namespace kelvor::app {

// The weighting of a run when none is asked for: the library's (chosen by the
// validation against the bundled data's truth, scripts/gage_truth.py).
inline kelvor::Weighting default_weighting() { return kelvor::GageOptions{}.weighting; }

// Runs a request with a gage or a near gage: the outcome holds the regional
// result (of the gage without its record, or of the ungaged site) and the
// gage's or the transfer's own figures; its status as for any request.
SiteOutcome run_gaged_request(const SiteRequest& req, const kelvor::Database& db);
// The engine's options at and near gages for a request.
kelvor::GageOptions gage_options_of(const SiteRequest& req);

// CSV columns after the ordinary ones, for the given limit levels.
std::vector<std::string> gaged_csv_columns(const std::vector<float>& levels);
// Their cells for interval T of an outcome (all empty for other outcomes).
std::vector<std::string> gaged_csv_fields(const SiteOutcome& o, int T, const std::vector<float>& levels);
// The "gage" and "near_gage" members of a site's JSON object.
void add_gaged_json(const SiteOutcome& o, nlohmann::json& j);
// The curve's further series (at a gage: the at-site and the weighted
// estimates with their limits) and, for the HTML report, its table.
void add_gaged_pictures(const SiteOutcome& o, detail::plot::CurveInput& curve,
                        detail::plot::ReportInput* report);

// The text a person reads first: the weighted (or transferred) estimates.
std::string gaged_text(const SiteOutcome& o);

}  // namespace kelvor::app
