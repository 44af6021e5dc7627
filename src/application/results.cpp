/*
 * Turns a site's outcome into CSV rows, a JSON object or a plain text table, and gathers the
 * warnings that go with them. Each of the three first tests for an error or an absent result and
 * then gives a short form, so the code after that test may use the result freely. Computed 32-bit
 * values pass through real9 or real9_value in CSV and JSON, which makes both carry the same nine
 * digits, while JSON inputs use the shortest digits. CSV rows attach each interval's warnings to
 * its own row; JSON and the table take one combined list from shown_warnings.
 */
#include "application/results.h"

#include <charconv>

#include "application/diagnostics.h"

#include "application/gaged_sites.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <cstdlib>

#include "core/constants.h"
#include "numerics/via_double.h"
#include "text/csv.h"
#include "text/textfmt.h"

using namespace kelvor::detail;

namespace kelvor::app {

namespace {

// The %g format drops trailing zeros, so 90 gives "90" and 97.5 gives "97.5", and the names read
// "lower90" or "upper97.5".
std::string level_name(float level) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%g", static_cast<double>(level));
  return buf;
}

const char* area_unit(Units u) { return kelvor::area_label(u); }
const char* flow_unit(Units u) { return kelvor::discharge_label(u); }

}  // namespace

// These names are what a SiteWarning carries as its code. "hint" is not among them, since it comes
// from a flag on the interval and is written out where it is used.
const char* warning_code_name(kelvor::WarningCode code) {
  switch (code) {
    case kelvor::WarningCode::fit: return "fit";
    case kelvor::WarningCode::outside_extent: return "outside_extent";
    case kelvor::WarningCode::outside_range: return "outside_range";
    case kelvor::WarningCode::gage: return "gage";
  }
  return "warning";
}

// Gives one interval's warnings in a fixed order: hint, range, then those of its fit, each opening
// with the recurrence interval so it can stand apart from its row. Pass `with_hint` as false when
// run_hint is to say it once for the whole run, or the hint appears twice.
std::vector<SiteWarning> interval_warnings(const kelvor::IntervalResult& t, bool with_hint) {
  std::vector<SiteWarning> w;
  if (with_hint && t.hint)
    w.push_back({"hint", std::to_string(t.T) + "-year: the percent error exceeds 55; `kelvor cv` shows which options "
                                               "predict best over the gaged stations"});
  if (t.outside_range)
    w.push_back({warning_code_name(kelvor::WarningCode::outside_range),
                 std::to_string(t.T) +
                     "-year: estimation is outside the range of the pooled stations' data (the site's sampling "
                     "variance exceeds the largest of the pool); another criterion may do better"});
  for (const kelvor::Warning& d : t.warnings)
    w.push_back({warning_code_name(d.code), std::to_string(t.T) + "-year fit: " + d.message});
  return w;
}

// Collects the intervals whose hint is set into a single message, or gives nothing when none is.
std::optional<SiteWarning> run_hint(const kelvor::Result& r) {
  std::vector<int> ts;
  for (const kelvor::IntervalResult& t : r.intervals)
    if (t.hint) ts.push_back(t.T);
  if (ts.empty()) return std::nullopt;
  std::string years;
  // The separator goes before each number but the first: 50, 100 and 500 give "50, 100 and 500",
  // and two numbers are joined by " and " alone.
  for (std::size_t k = 0; k < ts.size(); ++k)
    years += (k == 0 ? "" : k + 1 == ts.size() ? " and " : ", ") + std::to_string(ts[k]);
  // Said once: a smaller error from a run with other options is no evidence
  // that those options estimate better, and inviting that search per line
  // would undo the validation.
  return SiteWarning{"hint", "the percent error (the standard error of prediction at this site) exceeds 55 at " +
                                 years +
                                 " years: the estimate is uncertain here. A smaller figure from other options is no "
                                 "better estimate; `kelvor cv` shows which options predict best over the gaged "
                                 "stations"};
}

// The outcome's own warnings come first, then the intervals', then the one hint. A failed outcome
// has no intervals to read, so it returns early with its own warnings.
std::vector<SiteWarning> shown_warnings(const SiteOutcome& o) {
  std::vector<SiteWarning> w = o.warnings;
  if (!o.error.empty() || !o.result) return w;
  for (const kelvor::IntervalResult& t : o.result->intervals)
    for (SiteWarning& s : interval_warnings(t, false)) w.push_back(std::move(s));
  if (auto h = run_hint(*o.result)) w.push_back(std::move(*h));
  return w;
}

// An empty list gives an empty string, which leaves the CSV's warning cell empty.
std::string joined_messages(const std::vector<SiteWarning>& warnings) {
  std::string s;
  for (const SiteWarning& w : warnings) s += (s.empty() ? "" : "; ") + w.message;
  return s;
}

std::string criterion_text(int c) {
  switch (c) {
    case 1: return "1 (proximity, drainage area within 1.5 log10 cycles)";
    case 2: return "2 (similarity of drainage area, shape, slope and distance)";
    case 3: return "3 (similarity of drainage area and distance)";
    // An unlisted criterion is shown as its bare number rather than refused.
    default: return std::to_string(c);
  }
}

namespace {

double json_real(float v) { return real9_value(v); }

// Widening a float directly would expose its binary tail: 0.1f would become 0.10000000149. Reading
// back its shortest digits gives 0.1. Non-finite values skip the text step, and the JSON library
// writes them as null.
double json_input(float v) {
  if (!std::isfinite(v)) return static_cast<double>(v);
  return std::stod(shortest(v));
}



}  // namespace

namespace {
std::string real9_or_empty(std::optional<float> v) { return v ? real9(*v) : std::string(); }
nlohmann::json json_or_null(std::optional<float> v) {
  return v ? nlohmann::json(json_real(*v)) : nlohmann::json(nullptr);
}
// An absent coefficient takes the same width as a number, so the columns stay aligned: width 10
// gives nine spaces and a dash. The width must be at least 1, because w - 1 is cast to an unsigned
// size.
std::string fixed_or_dash(std::optional<float> v, int w, int d) {
  return v ? format_f(*v, w, d) : std::string(static_cast<std::size_t>(w - 1), ' ') + "-";
}
}  // namespace

std::string shortest(float v) { return shortest_real(v); }

std::string real9(float v) {
  // A NaN's sign bit is the arithmetic's accident (operand order, vector
  // path): printed, it would make the same result read differently by machine.
  if (std::isnan(v)) return "nan";
  char buf[48];
  std::snprintf(buf, sizeof buf, "%.9g", static_cast<double>(v));
  return buf;
}

// Gives JSON the number that the CSV prints: 0.1f becomes 0.100000001 as a double. Non-finite
// values are returned unchanged, before any digits are made.
double real9_value(float v) {
  if (!std::isfinite(v)) return static_cast<double>(v);
  // The same 9 correctly rounded digits as real9's %.9g, read back as
  // strtod would, without the cost of printf and a locale.
  char buf[48];
  const std::to_chars_result w = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, 9);
  double d = 0.0;
  std::from_chars(buf, w.ptr, d);
  return d;
}

// Puts the run's warnings before those about the curve across recurrence intervals. The advice on
// --variables same is added to the latter unless the run already used that setting. Warnings held
// by single intervals are not included; interval_warnings gives those.
std::vector<SiteWarning> warnings_of(const kelvor::Result& r) {
  std::vector<SiteWarning> w;
  for (const kelvor::Warning& x : r.warnings) w.push_back({warning_code_name(x.code), x.message});
  for (const kelvor::Warning& c : kelvor::curve_warnings(r))
    w.push_back({warning_code_name(c.code),
                 c.message + (r.options.variables == kelvor::Variables::same
                                  ? std::string()
                                  : std::string(" (--variables same fits one set of variables for all T)"))});
  return w;
}

// This order is the contract for csv_rows and for ResultTable::append, which both fill cells by
// position. Levels 90 and 95 give 7 + 4 + 12 = 23 columns, with lower90, upper90, lower95 and
// upper95 at indexes 7 to 10; the gaged columns come after these.
std::vector<std::string> csv_columns(const std::vector<float>& levels, bool gaged) {
  std::vector<std::string> h = {"id", "units", "T", "estimate", "se_percent", "var_prediction", "var_sampling"};
  for (float l : levels) {
    h.push_back("lower" + level_name(l));
    h.push_back("upper" + level_name(l));
  }
  for (const char* c : {"gamma2", "constant", "b_area", "b_slope", "b_shape", "n_stations", "criterion",
                        "outside_extent", "outside_range", "hint", "error", "warning"})
    h.push_back(c);
  if (gaged)
    for (const std::string& c : gaged_csv_columns(levels)) h.push_back(c);
  return h;
}

// Use the same levels and `gaged` here as for csv_rows, or the header won't match the rows.
std::string csv_header(const std::vector<float>& levels, bool gaged) { return csv_row(csv_columns(levels, gaged)); }

// A failed outcome gives one row, a result one row per interval, and a result without intervals an
// empty string.
std::string csv_rows(const SiteOutcome& o, const std::vector<float>& levels, bool gaged) {
  // Has to equal the length of csv_columns without the gaged part, since the error and warning
  // cells are found by counting back from it.
  const std::size_t n_fields = 7 + 2 * levels.size() + 12;
  if (!o.error.empty() || !o.result) {
    std::vector<std::string> f(n_fields);
    f[0] = o.id;
    f[n_fields - 2] = o.error;
    f[n_fields - 1] = joined_messages(o.warnings);
    // Growing the vector appends empty strings, so the error and warnings keep their places and
    // the gaged cells after them are blank.
    if (gaged) f.resize(n_fields + gaged_csv_columns(levels).size());
    return csv_row(f);
  }
  const kelvor::Result& r = *o.result;
  std::string out;
  for (const kelvor::IntervalResult& t : r.intervals) {
    const kelvor::Fit& fit = t.final_fit->fit;
    std::vector<std::string> f = {o.id, kelvor::units_name(r.units), std::to_string(t.T), real9(t.estimate), real9(t.percent_error),
                                  real9(t.var_prediction), real9(t.var_sampling)};
    // Writes a pair for each limit the interval holds, so `levels` must be the levels of the run
    // for the cells to stay under their headers.
    for (const kelvor::Limit& l : t.limits) {
      f.push_back(real9(l.lower));
      f.push_back(real9(l.upper));
    }
    f.push_back(real9(fit.gamma2));
    f.push_back(real9(fit.constant()));
    // A regressor may be absent from the final equation. Its cell is then empty, which keeps it
    // apart from a coefficient of zero.
    f.push_back(real9_or_empty(fit.b_area()));
    f.push_back(real9_or_empty(fit.b_slope()));
    f.push_back(real9_or_empty(fit.b_shape()));
    f.push_back(std::to_string(r.pool.size()));
    f.push_back(std::to_string(r.options.criterion));
    f.push_back(r.outside_extent() ? "1" : "0");
    f.push_back(t.outside_range ? "1" : "0");
    f.push_back(t.hint ? "1" : "0");
    // The error cell, empty because the row comes from a result; it still has to be written to
    // keep the warnings in their column.
    f.push_back("");
    // A copy per interval, since the loop below appends warnings that belong to this row alone.
    std::vector<SiteWarning> w = o.warnings;
    for (SiteWarning& s : interval_warnings(t, true)) w.push_back(std::move(s));
    f.push_back(joined_messages(w));
    if (gaged)
      for (std::string& g : gaged_csv_fields(o, t.T, levels)) f.push_back(std::move(g));
    out += csv_row(f);
  }
  return out;
}

// Builds the whole object for one site. A failure holds just id, error and warnings, so a reader
// should look at "error" before using other keys; on success that key is present and null.
nlohmann::json json_of(const SiteOutcome& o) {
  using nlohmann::json;
  json j;
  // The JSON library throws when it writes a string that isn't valid UTF-8, so texts that can come
  // from outside are passed through valid_utf8 first.
  j["id"] = valid_utf8(o.id);
  std::vector<std::string> warnings;
  for (const SiteWarning& w : shown_warnings(o)) warnings.push_back(valid_utf8(w.message));
  if (!o.error.empty() || !o.result) {
    j["error"] = valid_utf8(o.error);
    j["warnings"] = warnings;
    return j;
  }
  const kelvor::Result& r = *o.result;
  j["units"] = kelvor::units_name(r.units);
  // Inputs go back as typed (the shortest digits that give the same 32-bit
  // value), not with the rounding noise of 9 digits.
  j["site"] = {{"lat", json_input(r.site.lat)},
               {"lon", -json_input(r.site.lon_west)},
               {"area", json_input(r.site.area)},
               {"shape", r.site.shape > 0.0f ? json(json_input(r.site.shape)) : json(nullptr)},
               {"slope", r.site.slope > 0.0f ? json(json_input(r.site.slope)) : json(nullptr)}};
  // Made as an array from the start, because a default json value is null and an empty list would
  // then show as null instead of [].
  json exclude = json::array();
  for (long long s : r.options.exclude) exclude.push_back(s);
  json include = json::array();
  for (long long s : r.options.include) include.push_back(s);
  j["options"] = {{"stations", r.options.stations},
                  {"criterion", r.options.criterion},
                  {"area_only", r.n_regressors == 2},
                  {"variables", r.options.variables == kelvor::Variables::same ? "same" : "stepwise"},
                  {"exclude", exclude},
                  {"include", include}};
  json intervals = json::array();
  for (const kelvor::IntervalResult& t : r.intervals) {
    const kelvor::Fit& fit = t.final_fit->fit;
    json limits = json::array();
    for (const kelvor::Limit& l : t.limits)
      limits.push_back({{"level", json_input(l.level)}, {"lower", json_real(l.lower)}, {"upper", json_real(l.upper)}});
    json coefficients = json::array();
    for (const kelvor::Coefficient& c : fit.coefficients) {
      // Works on a copy, so the blanks that pad the label's end are dropped from the output and
      // the result itself stays as it was.
      std::string label = c.label;
      while (!label.empty() && label.back() == ' ') label.pop_back();
      coefficients.push_back({{"variable", label},
                              {"beta", json_real(c.beta)},
                              {"std_error", json_real(c.std_error)},
                              {"t", json_real(c.t_ratio)}});
    }
    intervals.push_back({{"T", t.T},
                         {"estimate", json_real(t.estimate)},
                         {"se_percent", json_real(t.percent_error)},
                         {"var_prediction", json_real(t.var_prediction)},
                         {"var_sampling", json_real(t.var_sampling)},
                         {"limits", limits},
                         {"gamma2", json_real(fit.gamma2)},
                         {"constant", json_real(fit.constant())},
                         {"b_area", json_or_null(fit.b_area())},
                         {"b_slope", json_or_null(fit.b_slope())},
                         {"b_shape", json_or_null(fit.b_shape())},
                         {"coefficients", coefficients},
                         {"steps", static_cast<int>(t.steps.size())},
                         {"outside_range", t.outside_range},
                         {"hint", t.hint}});
  }
  j["intervals"] = intervals;
  j["outside_extent"] = r.outside_extent();
  // Called for each result, with or without gage data, while the diagnostics are added under a
  // check that they exist.
  add_gaged_json(o, j);
  if (o.diagnostics) add_diagnostics_json(o, j);
  json pool = json::array();
  // Ranks count from 1 in the order of r.pool; nothing is sorted here.
  int rank = 0;
  for (const kelvor::PoolStation& p : r.pool)
    pool.push_back({{"rank", ++rank},
                    {"station", p.station},
                    {"distance", json_real(p.distance)},
                    {"similarity", json_real(p.similarity)}});
  j["n_stations"] = static_cast<int>(r.pool.size());
  j["pool"] = pool;
  j["warnings"] = warnings;
  j["error"] = nullptr;
  return j;
}

// Gives the text report in order: site, gage figures, pool, estimates, equations, diagnostics,
// warnings. A failed outcome gives a single line with its error and leaves its warnings out.
std::string table_text(const SiteOutcome& o) {
  std::string out;
  char buf[512];
  if (!o.error.empty() || !o.result) {
    out += "site " + o.id + ": " + o.error + "\n";
    return out;
  }
  const kelvor::Result& r = *o.result;
  const Units u = r.units;
  // Coordinates already worded for display take precedence over the numbers, each on its own, so
  // one may be shown as given and the other from the result.
  const std::string lat = !o.lat_shown.empty() ? o.lat_shown : shortest(r.site.lat) + " N";
  const std::string lon = !o.lon_shown.empty() ? o.lon_shown : shortest(r.site.lon_west) + " W";
  out += "Site " + o.id + ": " + lat + ", " + lon + ", drainage area " + shortest(r.site.area) + " " + area_unit(u);
  if (r.site.shape_and_slope_known())
    out += ", shape " + shortest(r.site.shape) + ", slope " + shortest(r.site.slope) + " " +
           kelvor::slope_label(u);
  out += "\n";
  if (o.gage || o.transfer) out += "\n" + gaged_text(o);
  // The note on one set for all T is limited to runs with slope and shape, as drainage area alone
  // leaves no choice of variables.
  out += "Pool of " + std::to_string(r.pool.size()) + " stations by criterion " + criterion_text(r.options.criterion) +
         "; regressors: " + (r.n_regressors == 2 ? "drainage area" : "drainage area, slope, shape") +
         (r.n_regressors == 4 && r.options.variables == kelvor::Variables::same ? ", one set for all T" : "") +
         "\n\n";
  // The widths 5, 12 and 7 here, and 11 for each limit, repeat those of the rows below; change
  // them together or the headings drift from their numbers.
  std::snprintf(buf, sizeof buf, "%5s %12s %7s", "T", "estimate", "SE %");
  out += buf;
  // Headings come from the run's levels but the rows print each interval's limits, so the two line
  // up as long as both have the same length and order.
  const std::vector<float>& levels = r.options.levels;
  for (float l : levels) {
    std::string lo = "lower" + level_name(l), hi = "upper" + level_name(l);
    std::snprintf(buf, sizeof buf, " %11s %11s", lo.c_str(), hi.c_str());
    out += buf;
  }
  out += std::string("   (") + flow_unit(u) + ")\n";
  for (const kelvor::IntervalResult& t : r.intervals) {
    out += format_i(t.T, 5) + " " + format_f(t.estimate, 12, 2) + " " + format_f(t.percent_error, 7, 2);
    for (const kelvor::Limit& l : t.limits) out += " " + format_f(l.lower, 11, 1) + " " + format_f(l.upper, 11, 1);
    out += "\n";
  }
  out += "\nFinal equations: log10 Q = constant + b_area log10 A + b_slope log10 SL + b_shape log10 SH\n";
  // Same rule as for the first table: widths of 5 and then 10 match the rows, including the dash
  // that stands in for an absent coefficient.
  std::snprintf(buf, sizeof buf, "%5s %10s %10s %10s %10s %10s\n", "T", "constant", "b_area", "b_slope", "b_shape",
                "gamma2");
  out += buf;
  for (const kelvor::IntervalResult& t : r.intervals) {
    const kelvor::Fit& fit = t.final_fit->fit;
    out += format_i(t.T, 5) + " " + format_f(fit.constant(), 10, 5) + " " +
           fixed_or_dash(fit.b_area(), 10, 5) + " " + fixed_or_dash(fit.b_slope(), 10, 5) +
           " " + fixed_or_dash(fit.b_shape(), 10, 5) + " " + format_f(fit.gamma2, 10, 5) + "\n";
  }
  if (o.diagnostics) out += diagnostics_text(o);
  for (const SiteWarning& w : shown_warnings(o)) out += "warning: " + w.message + "\n";
  return out;
}

}  // namespace kelvor::app
