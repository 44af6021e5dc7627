/*
 * Reads pairs of stations from a CSV file, formats the outcome of their validation as a text table
 * or CSV, and gives batch rows a one-line verdict. read_pairs stops at the first bad row it meets,
 * so what it returns holds distinct pairs of stations present in the database. The verdict class
 * keeps such a list for its lifetime and stores one verdict per set of options: the mutex guards
 * the map of entries, while a once_flag in each entry guards the slow validation.
 */
#include "application/pairs_runs.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>

#include "application/gaged_sites.h"
#include "application/site_input.h"
#include "text/csv.h"

using namespace kelvor::detail;

namespace kelvor::app {

namespace kv = kelvor::detail::validation;

namespace {

// A value that is not finite becomes empty text, which leaves a blank CSV cell instead of "nan" or
// "inf".
std::string num(double v, const char* fmt) {
  if (!std::isfinite(v)) return std::string();
  char b[64];
  std::snprintf(b, sizeof b, fmt, v);
  return b;
}

// The database holds the log10 of the area, so a stored 2.0 gives 100. The station must be known
// to have a row; read_pairs checks that before calling.
double area_of(const kelvor::Database& db, long long station) {
  return std::pow(10.0, static_cast<double>(db.value(db.row_of(station), kelvor::LOG_AREA)));
}

}  // namespace

std::vector<kv::StationPair> read_pairs(const std::string& path, const kelvor::Database& db) {
  const CsvTable t = read_csv(read_text_file(path), path);
  const std::size_t up = require_column(t, "upstream"), down = require_column(t, "downstream");
  const std::optional<std::size_t> ratio = find_column(t, "area_ratio");
  std::vector<kv::StationPair> pairs;
  std::map<std::pair<long long, long long>, std::size_t> seen;  // pair, either order -> its line
  if (t.rows.size() > MAX_PAIRS)
    throw CsvError(path + ": " + std::to_string(t.rows.size()) + " pairs, more than the " +
                       std::to_string(MAX_PAIRS) + " a validation takes",
                   path, 0, "");
  for (const CsvRow& r : t.rows) {
    kv::StationPair p;
    p.line = r.line;
    // Ties each column to the field it fills, so both stations pass the same checks and an error
    // points at the right column. A row of 0 means the station is not held.
    for (auto [col, out] : {std::pair{up, &p.upstream}, std::pair{down, &p.downstream}}) {
      if (auto e = parse_station(field_text(r, col), *out)) throw csv_error_at(t, r, col, e->message);
      if (db.row_of(*out) == 0)
        throw csv_error_at(t, r, col, "station " + std::to_string(*out) + " is not in the database");
    }
    if (p.upstream == p.downstream) throw csv_error_at(t, r, "a pair of station " + std::to_string(p.upstream) + " with itself");
    // A blank cell skips the comparison, even when the file has the column.
    if (ratio && !field_text(r, *ratio).empty()) {
      const double given = field_double(t, r, *ratio);
      const double held = area_of(db, p.upstream) / area_of(db, p.downstream);
      // The deviation is relative to the database's ratio: against 0.50, a given 0.54 passes
      // (0.08) and 0.56 is refused (0.12). The negated test also refuses NaN.
      if (!(given > 0.0) || std::fabs(given / held - 1.0) > 0.10)
        throw csv_error_at(t, r, *ratio,
                           "area ratio " + num(given, "%g") + " given, the database's areas give " + num(held, "%.4g") +
                               ": are the station numbers right?");
    }
    // Ordering the two numbers makes 12,7 and 7,12 the same key, 7,12. minmax returns references
    // into p, which outlives their use; the map stores copies.
    const auto key = std::minmax(p.upstream, p.downstream);
    // emplace leaves an existing entry as it is, so the message names the line where the pair
    // first stood.
    if (const auto [it, fresh] = seen.emplace(key, r.line); !fresh)
      throw csv_error_at(t, r, "the pair repeats that of line " + std::to_string(it->second) +
                                   ": it would count twice");
    pairs.push_back(p);
  }
  // Reached by a file with a header and no rows.
  if (pairs.empty()) throw CsvError(path + ": no pair of stations", path, 0, "");
  return pairs;
}

// A non-empty truth_path switches on both the extra heading and the four extra columns, which must
// stay in step.
std::string pairs_summary_text(const kv::PairsOutcome& o, const std::string& truth_path) {
  std::string s = "Transfer near a gage against the regional estimate, " + std::to_string(o.pairs.size()) +
                  " pairs, each station held out in turn (n = station-intervals with the area ratio in 0.5..1.5;\n"
                  "rmse of log10 estimates against the held station's at-site values; diff = transfer minus\n"
                  "regional, SE its paired bootstrap standard error over pairs";
  s += truth_path.empty() ? "):\n" : "; _true: against the true QT of " + truth_path + "):\n";
  s += "    T      n rmse_transfer rmse_regional     diff      SE";
  if (!truth_path.empty()) s += "  rmse_transfer_true rmse_regional_true diff_true SE_true";
  s += "\n";
  for (const kv::PairSummary& p : o.summary) {
    char line[256];
    // A T of 0 is printed as "all". A negative difference favours the transfer: 0.1500 against
    // 0.1800 shows -0.0300. The temporary string behind c_str() lives until the call ends.
    std::snprintf(line, sizeof line, "%5s %6d %13.4f %13.4f %+8.4f %7.4f", p.T ? std::to_string(p.T).c_str() : "all",
                  p.n, p.rmse_transfer, p.rmse_regional, p.rmse_transfer - p.rmse_regional, p.se_difference);
    s += line;
    if (!truth_path.empty()) {
      std::snprintf(line, sizeof line, "  %18.4f %18.4f %+9.4f %7.4f", p.rmse_transfer_truth, p.rmse_regional_truth,
                    p.rmse_transfer_truth - p.rmse_regional_truth, p.se_difference_truth);
      s += line;
    }
    s += "\n";
  }
  s += kv::verdict_line(o) + "\n";
  return s;
}

// Unlike the text table, this has the truth columns in every case; their cells are blank where the
// values are not finite.
std::string pairs_summary_csv(const kv::PairsOutcome& o) {
  std::string s =
      "T,n,rmse_transfer_log,rmse_regional_log,difference,se_difference,n_truth,rmse_transfer_truth_log,"
      "rmse_regional_truth_log,difference_truth,se_difference_truth\n";
  for (const kv::PairSummary& p : o.summary)
    s += csv_row({p.T ? std::to_string(p.T) : std::string("all"), std::to_string(p.n), num(p.rmse_transfer, "%.9g"),
                  num(p.rmse_regional, "%.9g"), num(p.rmse_transfer - p.rmse_regional, "%.9g"),
                  num(p.se_difference, "%.9g"), std::to_string(p.n_truth), num(p.rmse_transfer_truth, "%.9g"),
                  num(p.rmse_regional_truth, "%.9g"), num(p.rmse_transfer_truth - p.rmse_regional_truth, "%.9g"),
                  num(p.se_difference_truth, "%.9g")});
  return s;
}

// A row that is not ok keeps its stations, at-site value and error text, but its three estimate
// cells stay blank.
std::string pairs_rows_csv(const kv::PairsOutcome& o) {
  std::string s =
      "held,gage,T,area_ratio,applied,at_site_log,regional_log,gage_log_ratio,transferred_log,true_log,error\n";
  for (const kv::PairRow& r : o.rows)
    s += csv_row({std::to_string(r.held), std::to_string(r.gage), std::to_string(r.T), num(r.area_ratio, "%.9g"),
                  r.applied ? "1" : "0", num(r.at_site_log, "%.9g"),
                  r.ok() ? num(r.regional_log, "%.9g") : "", r.ok() ? num(r.gage_log_ratio, "%.9g") : "",
                  r.ok() ? num(r.transferred_log, "%.9g") : "", num(r.true_log, "%.9g"), r.error});
  return s;
}

PairsVerdicts::PairsVerdicts(std::vector<kv::StationPair> pairs) : pairs_(std::move(pairs)) {}

std::string PairsVerdicts::of(const SiteRequest& req, const kelvor::Database& db) {
  // Of db only the units enter the key, so calls on one object must pass the same data for those
  // units. An infinite skew error is spelled "inf" because num() would leave it empty.
  const kelvor::GageOptions go = gage_options_of(req);
  // Everything the validation reads; exact digits of the reals.
  std::string key = std::to_string(static_cast<int>(db.units())) + "/" + std::to_string(go.regional.stations) + "/" +
                    std::to_string(go.regional.criterion) + "/" + std::to_string(go.regional.area_only) + "/" +
                    std::to_string(static_cast<int>(go.regional.variables)) + "/" +
                    std::to_string(static_cast<int>(go.weighting)) + "/" +
                    std::to_string(static_cast<int>(go.transfer_rule)) + "/" + num(go.transfer_weight, "%a") + "/" +
                    (go.regional_skew_mse ? num(*go.regional_skew_mse, "%a") + (std::isinf(*go.regional_skew_mse) ? "inf" : "")
                                          : std::string("derived"));
  // The comma after each number keeps lists apart: 1 and 23 give "1,23,", 12 and 3 give "12,3,".
  // The same stations in another order make a separate entry and are validated again.
  for (const auto* list : {&go.regional.exclude, &go.regional.include}) {
    key += "/";
    for (long long s : *list) key += std::to_string(s) + ",";
  }
  key += "/";
  for (float l : go.regional.levels) key += num(l, "%a") + ",";
  // The entry is taken under the lock but validated after its release, so rows with other options
  // are not held up.
  std::shared_ptr<Entry> e;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    std::shared_ptr<Entry>& slot = done_[key];
    if (!slot) slot = std::make_shared<Entry>();
    e = slot;
  }
  // One worker validates; the batch's other workers go on with their rows
  // or wait here for the same options.
  std::call_once(e->once, [&] { e->verdict = kv::verdict_line(kv::validate_pairs(db, pairs_, go, 1)); });
  // call_once returns after the verdict is written, so reading it needs no lock. If the validation
  // throws, the flag stays unset and the next row with these options tries again.
  return e->verdict;
}

}  // namespace kelvor::app
