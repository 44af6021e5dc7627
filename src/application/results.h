// A site's outcome (its result, warnings with their codes, or its error
// with code, stage and status) and the documents every front end writes of
// it: the batch CSV rows, the JSON object, the text table a person reads.
//
// Reals go out with 9 significant digits: enough to give back the engine's
// 32-bit value exactly, so every figure rounds to what the interactive
// program prints for the same site.
#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "kelvor/engine.h"
#include "kelvor/gaged.h"

namespace kelvor::app {

using kelvor::Units;

// A warning a user must see, with its code for a program to switch on: the
// engine's ("fit", "outside_extent", "outside_range", "gage"), or "hint"
// for the note that the percent error exceeds 55.
struct SiteWarning {
  std::string code;
  std::string message;
};

// The name of an engine warning's code.
const char* warning_code_name(kelvor::WarningCode code);

// How the run of a site ended: done; refused before any work (the request
// or its values are at fault, or the database cannot serve it); or stopped
// by the engine.
enum class Status { ok, refused, failed };

// A finished (or failed) site: its id, the result, and the warnings a user
// must see (outside the stations' extent or area range, outside the pool's
// range, the fits' numerical warnings).
struct SiteOutcome {
  std::string id;
  std::string lat_shown, lon_shown;  // the position as typed ("43:12:30 N"); empty: print the value
  std::optional<kelvor::Result> result;  // at or near a gage: the regional estimate
  std::optional<kelvor::GageResult> gage;          // at a gage: its weighted estimates
  std::optional<kelvor::TransferResult> transfer;  // near a gage: the transfer
  std::vector<SiteWarning> warnings;  // about the site; the intervals' are in `result`
  std::string error;  // what went wrong and where; empty when the estimate succeeded
  Status status = Status::ok;
  // The engine's code of the failure (kelvor::code_name) and the stage that
  // failed, for a caller that switches on them; empty when none is known.
  std::string error_code, error_stage;
  // Near a gage, when pairs on one stream were given: whether they support
  // the transfer (one line); empty otherwise.
  std::string pairs_verdict;
  // The per-station regression diagnostics go into the JSON document, the
  // text and the HTML report (application/diagnostics.h).
  bool diagnostics = false;
};

// Warnings of one interval: outside the pool's range, the fits' own, and
// with `with_hint` the hint that another run may give a smaller error.
std::vector<SiteWarning> interval_warnings(const kelvor::IntervalResult& t, bool with_hint);

// The engine's warnings about the site (outside the stations' extent or range).
std::vector<SiteWarning> warnings_of(const kelvor::Result& r);
// The hint, said once for a run: which intervals' percent error exceeds 55,
// what that means, and that `kelvor cv` (not another run) chooses options.
std::optional<SiteWarning> run_hint(const kelvor::Result& r);
// Every warning of a site as the JSON document, the text table and the
// report list them: the site's, each interval's, then the hint.
std::vector<SiteWarning> shown_warnings(const SiteOutcome& o);
// The messages alone, joined with "; " (a CSV cell).
std::string joined_messages(const std::vector<SiteWarning>& warnings);


// The CSV columns for the given limit levels; `gaged` adds the columns of
// estimates at and near gages. The header is their CSV row.
std::vector<std::string> csv_columns(const std::vector<float>& levels, bool gaged = false);
std::string csv_header(const std::vector<float>& levels, bool gaged = false);
// One row per recurrence interval, or one error row.
std::string csv_rows(const SiteOutcome& o, const std::vector<float>& levels, bool gaged = false);
// One JSON object per site.
nlohmann::json json_of(const SiteOutcome& o);
// The compact table a person reads.
std::string table_text(const SiteOutcome& o);

// A selection criterion with what it selects by: "2 (similarity of ...)".
std::string criterion_text(int criterion);

// A 32-bit real with 9 significant digits; every NaN is "nan".
std::string real9(float v);
// The number real9(v) writes, read back as a double (a typed column holds
// what the CSV shows); v itself when it is not finite.
double real9_value(float v);
// The fewest digits that give back the same 32-bit real: inputs as typed.
std::string shortest(float v);

}  // namespace kelvor::app
