/*
 * Runs a request at a gage or near one and presents its figures as CSV cells, JSON members, curve
 * series, report tables and text. run_gaged_request checks the request, calls the engine and fills
 * an outcome with the regional result plus either the gage's or the transfer's figures. The
 * writers only read that outcome and test which of the two parts it holds. Figures are matched to
 * intervals by T throughout, and the CSV header and cell functions must keep the same column
 * order.
 */
#include "application/gaged_sites.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "application/errors.h"

using namespace kelvor::detail;

namespace kelvor::app {

namespace {

// A figure that is NaN or infinite becomes an empty CSV cell; others keep nine significant digits.
std::string g9(double v) {
  if (!std::isfinite(v)) return "";
  char buf[48];
  std::snprintf(buf, sizeof buf, "%.9g", v);
  return buf;
}

// Rounds to the same nine digits as the CSV, so both formats show equal figures. A non-finite
// value is passed through, since std::stod would throw on the empty text g9 gives for it; the JSON
// library writes it as null.
double json_number(double v) { return std::isfinite(v) ? std::stod(g9(v)) : v; }

// %g drops trailing zeros, so 90 gives "90" and 97.5 gives "97.5". The result becomes part of
// column names such as weighted_lower97.5, so changing the format renames CSV columns.
std::string level_name(float level) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%g", static_cast<double>(level));
  return buf;
}

// Plain ASCII spelling for the text output; the report tables build their own with a superscript
// three.
const char* flow_unit(Units u) { return u == Units::metric ? "m3/s" : "ft3/s"; }
const char* length_unit(Units u) { return u == Units::metric ? "km" : "mi"; }

std::string weighting_words(kelvor::Weighting w) {
  return w == kelvor::Weighting::covariance ? "covariance-aware" : "independent";
}

// Returns a pointer into g, valid only while g lives, or null when it has no interval of that T;
// gaged_csv_fields turns null into empty cells.
const kelvor::GageInterval* gage_interval(const kelvor::GageResult& g, int T) {
  for (const kelvor::GageInterval& i : g.intervals)
    if (i.T == T) return &i;
  return nullptr;
}

const kelvor::TransferInterval* transfer_interval(const kelvor::TransferResult& tr, int T) {
  for (const kelvor::TransferInterval& i : tr.intervals)
    if (i.T == T) return &i;
  return nullptr;
}

// The site of a gage request: the database's row, with what the request gives in its place.
kelvor::Site gage_site(const SiteRequest& req, const kelvor::Database& db, int row, bool& given) {
  // The station's own row supplies whatever the request leaves out, so a request may replace just
  // the area, say, and keep the rest.
  kelvor::Site s = kelvor::site_of_station(db, row);
  if (!req.id.empty()) s.name = req.id;
  // Tells the caller whether a characteristic was replaced. A new name alone does not count,
  // because it changes nothing the estimate is computed from.
  given = req.lat_given || req.lon_given || req.area_given || req.shape_given || req.slope_given;
  if (req.lat_given) s.lat = req.lat;
  if (req.lon_given) s.lon_west = req.lon_west;
  if (req.area_given) s.area = req.area;
  if (req.shape_given) s.shape = req.shape;
  if (req.slope_given) s.slope = req.slope;
  return s;
}

// Refusals of the request (no such gage, no record, options the database
// cannot serve) are usage errors; a stop of a fit is a failure of the work.
Status status_of(const kelvor::Error& e) {
  using kelvor::ErrorCode;
  // The stage "gage" counts as a refusal whatever its code; for other stages the code decides.
  const bool refused = e.stage == "gage" || e.code == ErrorCode::options || e.code == ErrorCode::units ||
                       e.code == ErrorCode::position || e.code == ErrorCode::site || e.code == ErrorCode::selection;
  return refused ? Status::refused : Status::failed;
}

}  // namespace

// Leaves the site unset: run_gaged_request adds it only when the request replaces a characteristic
// of the gage.
kelvor::GageOptions gage_options_of(const SiteRequest& req) {
  kelvor::GageOptions go;
  go.regional = options_of(req);
  go.weighting = req.weighting;
  go.regional_skew_mse = req.regional_skew_mse;
  go.transfer_rule = req.transfer_rule;
  go.transfer_weight = req.transfer_weight;
  return go;
}

// Checks run from the cheapest to the engine call, and the first one that fails ends the request.
// The outcome then carries the message, status, code and stage but no result, and the writers for
// pictures and text produce nothing for it.
SiteOutcome run_gaged_request(const SiteRequest& req, const kelvor::Database& db) {
  SiteOutcome o;
  o.id = req.id;
  o.lat_shown = req.lat_shown;
  o.lon_shown = req.lon_shown;
  // A refusal of the request itself: the options are at fault.
  auto refuse = [&](std::string message, Status st = Status::refused) {
    o.error = std::move(message);
    o.status = st;
    // Fills in the options code only when none is set, so that a code and stage stored by stopped
    // survive. The outcome is returned by value, which lets a caller end the request with "return
    // refuse(...)".
    if (o.error_code.empty()) {
      o.error_code = kelvor::code_name(kelvor::ErrorCode::options);
      o.error_stage = "options";
    }
    return o;
  };
  // A stop of the engine: its own code and stage.
  auto stopped = [&](std::string message, const kelvor::Error& e) {
    // Code and stage must be stored before refuse is called, or it would label the engine's stop
    // as an options error.
    o.error_code = kelvor::code_name(e.code);
    o.error_stage = e.stage;
    return refuse(std::move(message), status_of(e));
  };
  // Zero means not given for both numbers.
  if (req.gage && req.near_gage) return refuse("give a gage or a near gage, not both");
  // Written as a negated comparison so that NaN is refused as well as zero and negative values;
  // the slope test below works the same way.
  if (req.shape_given && !(req.shape > 0.0f)) return refuse("the basin-shape factor must be above zero");
  if (req.slope_given && !(req.slope > 0.0f)) return refuse("the stream slope must be above zero");
  kelvor::GageOptions go = gage_options_of(req);

  if (req.gage) {
    const int row = db.row_of(req.gage);
    // row_of answers 0 for a number the database does not hold, so 0 must not go on to gage_site
    // as a row.
    if (row == 0) return refuse("gage " + std::to_string(req.gage) + " is not a station of the database");
    bool given = false;
    kelvor::Site site = gage_site(req, db, row, given);
    // Without an id of its own the outcome is named after the station.
    if (o.id.empty()) o.id = site.name;
    // The engine gets a site only if the request changed one of its characteristics. The option
    // check below uses the merged site in either case.
    if (given) go.site = site;
    if (auto bad = kelvor::check_options(db, site, go.regional)) return stopped(bad->message, *bad);
    kelvor::GageResult g = kelvor::estimate_at_gage(db, req.gage, go);
    if (g.error) {
      // Messages from these three stages are passed on as they are. For another stage the text
      // names it, since the message alone would not tell where the run stopped: "... at the gage
      // stopped (stage): message".
      const std::string& stage = g.error->stage;
      const std::string what = stage == "gage" || stage == "include" || stage == "regional estimate"
                                   ? g.error->message
                                   : "the regional estimate at the gage stopped (" + stage + "): " + g.error->message;
      return stopped(what, *g.error);
    }
    // Warnings of the regional estimate come first, then those of the weighting at the gage.
    o.warnings = warnings_of(g.regional);
    for (const kelvor::Warning& w : g.warnings) o.warnings.push_back({warning_code_name(w.code), w.message});
    // The regional result is copied before g is moved into the outcome; the reverse order would
    // read a moved-from object. The ordinary writers can then use o.result as for any site.
    o.result = g.regional;
    o.gage = std::move(g);
    return o;
  }

  // Here no database row fills the gaps as it does at a gage: the site is a different place, so
  // its position and area must come from the request.
  if (!req.lat_given || !req.lon_given || !req.area_given)
    return refuse("a site near a gage needs its own latitude, longitude and drainage area");
  // The general request check applies to this branch only, because a request at a gage may rightly
  // lack values that the station's row supplies.
  if (auto p = request_problem(req)) return refuse(*p);
  const kelvor::Site site = site_of(req);
  if (auto bad = kelvor::check_options(db, site, go.regional)) return stopped(bad->message, *bad);
  kelvor::TransferResult tr = kelvor::transfer_from_gage(db, site, req.near_gage, go);
  if (tr.error) {
    // As at a gage, messages of the listed stages stand alone and others are prefixed with the
    // stage.
    const std::string what = tr.error->stage == "gage" || tr.error->stage == "near-gage" || tr.error->stage == "regional estimate" ? tr.error->message
                                                       : "the estimate stopped (" + tr.error->stage +
                                                             "): " + tr.error->message;
    return stopped(what, *tr.error);
  }
  o.warnings = warnings_of(tr.regional);
  for (const kelvor::Warning& w : tr.warnings) o.warnings.push_back({warning_code_name(w.code), w.message});
  // The transfer rests on an estimate at the gage, whose warnings are kept too. The prefix
  // separates them from warnings about the site itself.
  for (const kelvor::Warning& w : tr.gage.warnings)
    o.warnings.push_back({warning_code_name(w.code), "at the gage: " + w.message});
  // Copied first, because tr is moved into the outcome on the next line.
  o.result = tr.regional;
  o.transfer = std::move(tr);
  return o;
}

// Yields 11 fixed columns, four per level and 4 for a transfer: with two levels, 11 + 8 + 4 = 23.
// gaged_csv_fields must change together with this list, or cells land under the wrong heading.
std::vector<std::string> gaged_csv_columns(const std::vector<float>& levels) {
  std::vector<std::string> h = {"gage",         "at_site",        "at_site_var", "regional",
                                "regional_var", "cov_regional_at_site", "weight_at_site", "weighted",
                                "weighted_var", "weighted_independent", "erl_years"};
  // All weighted limits come before the at-site ones, lower and upper side by side for a level.
  for (float l : levels) {
    h.push_back("weighted_lower" + level_name(l));
    h.push_back("weighted_upper" + level_name(l));
  }
  for (float l : levels) {
    h.push_back("at_site_lower" + level_name(l));
    h.push_back("at_site_upper" + level_name(l));
  }
  for (const char* c : {"near_gage", "area_ratio", "gage_ratio", "transferred"}) h.push_back(c);
  return h;
}

// Returns as many cells as gaged_csv_columns has names for the same levels, whatever the outcome
// holds, so rows of ordinary, gaged and transferred sites can share one table.
std::vector<std::string> gaged_csv_fields(const SiteOutcome& o, int T, const std::vector<float>& levels) {
  std::vector<std::string> f;
  const kelvor::GageInterval* g = o.gage ? gage_interval(*o.gage, T) : nullptr;
  if (g) {
    f = {std::to_string(o.gage->gage), g9(g->at_site), g9(g->at_site_var), g9(g->regional),
         g9(g->regional_var), g9(g->cov_regional_at_site), g9(g->weight_at_site), g9(g->weighted),
         g9(g->weighted_var), g9(g->weighted_independent), g9(g->erl_years)};
    // The k-th limit is taken to belong to the k-th level; the level stored in the limit is not
    // compared. A missing limit still adds two empty cells, which keeps later columns in place.
    for (std::size_t k = 0; k < levels.size(); ++k) {
      f.push_back(k < g->limits.size() ? g9(static_cast<double>(g->limits[k].lower)) : "");
      f.push_back(k < g->limits.size() ? g9(static_cast<double>(g->limits[k].upper)) : "");
    }
    for (std::size_t k = 0; k < levels.size(); ++k) {
      f.push_back(k < g->at_site_limits.size() ? g9(static_cast<double>(g->at_site_limits[k].lower)) : "");
      f.push_back(k < g->at_site_limits.size() ? g9(static_cast<double>(g->at_site_limits[k].upper)) : "");
    }
  } else {
    // The 11 fixed cells and four per level, as in the header. For two levels that makes 19 blanks
    // before the transfer's four.
    f.assign(11 + 4 * levels.size(), "");
    // The gage number is known even when this T has no figures, so it is still shown.
    if (o.gage) f[0] = std::to_string(o.gage->gage);
  }
  const kelvor::TransferInterval* t = o.transfer ? transfer_interval(*o.transfer, T) : nullptr;
  if (t) {
    for (const std::string& v : {std::to_string(o.transfer->near_gage), g9(o.transfer->area_ratio), g9(t->gage_ratio),
                                 g9(t->transferred)})
      f.push_back(v);
  } else {
    // One blank for each of the four transfer columns.
    for (int k = 0; k < 4; ++k) f.push_back("");
  }
  return f;
}

// Extends a document whose interval entries are already written. An interval of the gage or
// transfer with no entry of the same T is passed over.
void add_gaged_json(const SiteOutcome& o, nlohmann::json& j) {
  using nlohmann::json;
  // The figures of each T go into that T's interval object, under the CSV's names.
  auto interval_of = [&](int T) -> json* {
    // Iterates by reference so that the returned pointer leads into the document itself. It stays
    // valid while the callers add members to the entry, but would not survive adding elements to
    // the array.
    for (json& i : j["intervals"])
      if (i["T"] == T) return &i;
    return nullptr;
  };
  if (o.gage) {
    const kelvor::GageResult& g = *o.gage;
    // A braced list of name and value pairs becomes a JSON object, and assigning it replaces any
    // earlier "gage" member.
    j["gage"] = {{"station", g.gage},
                 {"record_years", json_number(static_cast<double>(g.years))},
                 {"weighting", weighting_words(g.weighting)},
                 {"curve_mean", json_number(g.curve.mean)},
                 {"curve_sd", json_number(g.curve.sd)},
                 {"curve_skew", json_number(g.curve.skew)},
                 {"skew_mse", json_number(g.skew_mse)},
                 {"variance_skew", json_number(g.variance_skew)}};
    // An infinite regional MSE (station skews alone) has no JSON number: null.
    j["gage"]["regional_skew_mse"] = std::isfinite(g.regional_skew_mse) ? json(json_number(g.regional_skew_mse)) : json();
    for (const kelvor::GageInterval& i : g.intervals) {
      json* t = interval_of(i.T);
      if (!t) continue;
      json limits = json::array();
      // Only the weighted estimate's limits are written here; the at-site limits appear in the CSV
      // and on the curve.
      for (const kelvor::Limit& l : i.limits)
        limits.push_back({{"level", json_number(static_cast<double>(l.level))},
                          {"lower", json_number(static_cast<double>(l.lower))},
                          {"upper", json_number(static_cast<double>(l.upper))}});
      (*t)["at_site"] = json_number(i.at_site);
      (*t)["at_site_var"] = json_number(i.at_site_var);
      (*t)["regional"] = json_number(i.regional);
      (*t)["regional_var"] = json_number(i.regional_var);
      (*t)["cov_regional_at_site"] = json_number(i.cov_regional_at_site);
      (*t)["weight_at_site"] = json_number(i.weight_at_site);
      (*t)["weighted"] = json_number(i.weighted);
      (*t)["weighted_var"] = json_number(i.weighted_var);
      (*t)["weighted_limits"] = limits;
      (*t)["weight_at_site_independent"] = json_number(i.weight_at_site_independent);
      (*t)["weighted_independent"] = json_number(i.weighted_independent);
      (*t)["erl_years"] = json_number(i.erl_years);
      (*t)["fell_back"] = i.fell_back;
    }
  }
  if (o.transfer) {
    const kelvor::TransferResult& tr = *o.transfer;
    // Under the area-ratio rule the weight is reported as 1 whatever tr.weight holds, so readers
    // see the weight that goes with the rule named beside it.
    j["near_gage"] = {{"station", tr.near_gage},
                      {"area_ratio", json_number(tr.area_ratio)},
                      {"distance", json_number(tr.distance)},
                      {"weighting", weighting_words(tr.gage.weighting)},
                      {"rule", tr.rule == kelvor::TransferRule::area_ratio ? "area-ratio" : "weighted"},
                      {"weight", json_number(tr.rule == kelvor::TransferRule::area_ratio ? 1.0 : tr.weight)}};
    // The member is left out when there is no verdict, so its absence is distinct from an empty
    // text.
    if (!o.pairs_verdict.empty()) j["near_gage"]["pairs"] = o.pairs_verdict;
    for (const kelvor::TransferInterval& i : tr.intervals) {
      json* t = interval_of(i.T);
      if (!t) continue;
      (*t)["gage_ratio"] = json_number(i.gage_ratio);
      (*t)["transferred"] = json_number(i.transferred);
      (*t)["transfer_applied"] = i.applied;
    }
  }
}

namespace {

// Widens the engine's floats to the doubles the plot takes and keeps their order; no limits in
// gives no limits out.
std::vector<plot::CurveLimit> curve_limits(const std::vector<kelvor::Limit>& limits) {
  std::vector<plot::CurveLimit> out;
  for (const kelvor::Limit& l : limits)
    out.push_back({static_cast<double>(l.level), static_cast<double>(l.lower), static_cast<double>(l.upper)});
  return out;
}

// The format must take exactly one double. Integers such as T are converted on the call, which is
// why they are printed with "%.0f" and not "%d".
plot::TableCell number(double v, const char* format) {
  char buf[48];
  std::snprintf(buf, sizeof buf, format, v);
  return plot::TableCell{buf, v, true};
}

}  // namespace

// The curve's series and subtitle are replaced, while tables are appended to the report. A null
// report means only the curve is wanted.
void add_gaged_pictures(const SiteOutcome& o, plot::CurveInput& curve, plot::ReportInput* report) {
  if (!o.result) return;
  const std::vector<float>& levels = o.result->options.levels;
  // The whiskers show the widest level asked for, the one the widest band shows.
  double widest = 0.0;
  // Levels may come in any order, so the largest is searched for; with 90, 50 and 95 the bars are
  // labelled 95%. An empty list leaves 0.
  for (float l : levels) widest = std::max(widest, static_cast<double>(l));
  const std::string level = level_name(static_cast<float>(widest));
  if (o.gage) {
    const kelvor::GageResult& g = *o.gage;
    plot::CurveSeries at{"at-site", "At-site estimate", {}, widest};
    plot::CurveSeries w{"weighted", "Weighted estimate", {}, widest};
    for (const kelvor::GageInterval& i : g.intervals) {
      // Points carry limits of all levels, and the series' widest value says which of them the
      // bars stand for. The at-site series takes at_site_limits, the weighted one limits.
      at.points.push_back({i.T, i.at_site, curve_limits(i.at_site_limits)});
      w.points.push_back({i.T, i.weighted, curve_limits(i.limits)});
    }
    curve.series = {at, w};
    curve.subtitle = "Gage " + std::to_string(g.gage) + ": regional estimates without it (bands), its own and the " +
                     "weighted estimates (bars: " + level + "% limits)";
    if (report) {
      // Retitled because the estimates table in this case holds figures computed without the
      // gage's record, not the ones to use at the gage.
      report->estimates_title = "Regional estimates without gage " + std::to_string(g.gage);
      const std::string flow = o.result->units == Units::metric ? "m\u00b3/s" : "ft\u00b3/s";
      plot::ReportTable t;
      t.id = "gage";
      t.title = "At gage " + std::to_string(g.gage) + " (" + flow + ")";
      char note[256];
      std::snprintf(note, sizeof note,
                    "%g years of record; %s weights; limits of the weighted estimate from its variance Vw, "
                    "the at-site part's wider above than below (normal quantiles).",
                    static_cast<double>(g.years), weighting_words(g.weighting).c_str());
      t.note = note;
      t.header = {"T", "At-site", "Regional", "Weighted", "Independent"};
      // Two headings per level asked for. The rows below take their cells from the interval's
      // limits, so the columns line up only if there is one limit per level in the same order.
      for (float l : levels) {
        t.header.push_back("lower " + level_name(l) + "%");
        t.header.push_back("upper " + level_name(l) + "%");
      }
      // The variances get a table of their own, as they are in log10 units squared and the
      // estimates above are flows.
      plot::ReportTable v;
      v.id = "gage-variances";
      v.title = "Variances at gage " + std::to_string(g.gage) + " (log10 units squared)";
      v.note = "Vs at-site, Vr regional, C their covariance, Vw weighted; the weight is the at-site estimate's; "
               "ERL the years of record the regional estimate is worth (n Vs / Vr).";
      v.header = {"T", "Vs", "Vr", "C", "Vw", "Weight", "Weight (C = 0)", "ERL (years)"};
      for (const kelvor::GageInterval& i : g.intervals) {
        // These five cells follow the fixed headings T to Independent; the limits are added after
        // them.
        std::vector<plot::TableCell> row = {number(i.T, "%.0f"), number(i.at_site, "%.1f"),
                                            number(i.regional, "%.1f"), number(i.weighted, "%.1f"),
                                            number(i.weighted_independent, "%.1f")};
        for (const kelvor::Limit& l : i.limits) {
          row.push_back(number(static_cast<double>(l.lower), "%.1f"));
          row.push_back(number(static_cast<double>(l.upper), "%.1f"));
        }
        t.rows.push_back(row);
        std::vector<plot::TableCell> vrow = {number(i.T, "%.0f")};
        // The order follows the headings Vs, Vr, C and Vw. Five decimals are used because one, as
        // for the flows, would show small variances as zero.
        for (double x : {i.at_site_var, i.regional_var, i.cov_regional_at_site, i.weighted_var})
          vrow.push_back(number(x, "%.5f"));
        vrow.push_back(number(i.weight_at_site, "%.3f"));
        vrow.push_back(number(i.weight_at_site_independent, "%.3f"));
        vrow.push_back(number(i.erl_years, "%.1f"));
        v.rows.push_back(vrow);
      }
      report->tables.push_back(t);
      report->tables.push_back(v);
    }
  }
  if (o.transfer) {
    const kelvor::TransferResult& tr = *o.transfer;
    plot::CurveSeries s{"transferred", "Transferred estimate", {}, widest};
    // The empty limit list leaves the transferred points without bars, as the subtitle says.
    for (const kelvor::TransferInterval& i : tr.intervals) s.points.push_back({i.T, i.transferred, {}});
    // This does not overwrite a gage's series: run_gaged_request fills either the gage or the
    // transfer, since it refuses a request naming both.
    curve.series = {s};
    curve.subtitle = "Regional estimates of the site with their limits; transferred from gage " +
                     std::to_string(tr.near_gage) + " (no limits of its own)";
    if (report) {
      plot::ReportTable t;
      t.id = "transfer";
      t.title = "Transferred from gage " + std::to_string(tr.near_gage) + " (" +
                (o.result->units == Units::metric ? "m\u00b3/s" : "ft\u00b3/s") + ")";
      char note[256];
      std::snprintf(note, sizeof note,
                    "Drainage-area ratio %.3f, %.1f %s from the gage. The transfer has no variance of its own: "
                    "the limits above are the regional estimate's.",
                    tr.area_ratio, tr.distance, length_unit(o.result->units));
      t.note = note;
      t.header = {"T", "Regional", "R (gage weighted / regional)", "Transferred"};
      for (const kelvor::TransferInterval& i : tr.intervals) {
        // The site's own estimate is looked up by T in the regional result, as the transfer's
        // interval is not read for it; 0 is shown if that T is absent.
        double regional = 0.0;
        for (const kelvor::IntervalResult& x : o.result->intervals)
          if (x.T == i.T) regional = static_cast<double>(x.estimate);
        t.rows.push_back({number(i.T, "%.0f"), number(regional, "%.1f"), number(i.gage_ratio, "%.4f"),
                          number(i.transferred, "%.1f")});
      }
      report->tables.push_back(t);
    }
  }
}

// The text ends on a heading for the regional estimate when there is a gage or a transfer, so the
// regional text has to be printed directly after it.
std::string gaged_text(const SiteOutcome& o) {
  if (!o.result) return "";
  const Units u = o.result->units;
  std::string out;
  // One buffer serves all lines: its content is appended to the output before the next snprintf
  // overwrites it.
  char buf[512];
  if (o.gage) {
    const kelvor::GageResult& g = *o.gage;
    std::snprintf(buf, sizeof buf,
                  "At gage %lld (%g years of record): its own estimates weighted with the regional estimates "
                  "made without it\n(%s weights; limits of the weighted estimates from their variance Vw, the at-site "
                  "part's wider above than below; normal quantiles)\n\n",
                  g.gage, static_cast<double>(g.years), weighting_words(g.weighting).c_str());
    out += buf;
    std::snprintf(buf, sizeof buf, "%5s %12s %12s %12s %12s", "T", "at-site", "regional", "weighted", "independent");
    out += buf;
    // A limit column takes a space and 11 characters here and in the rows below, so both formats
    // must change together. "lower97.5" has 9 characters and fits.
    for (float l : o.result->options.levels) {
      std::string lo = "lower" + level_name(l), hi = "upper" + level_name(l);
      std::snprintf(buf, sizeof buf, " %11s %11s", lo.c_str(), hi.c_str());
      out += buf;
    }
    out += std::string("   (") + flow_unit(u) + ")\n";
    for (const kelvor::GageInterval& i : g.intervals) {
      std::snprintf(buf, sizeof buf, "%5d %12.2f %12.2f %12.2f %12.2f", i.T, i.at_site, i.regional, i.weighted,
                    i.weighted_independent);
      out += buf;
      for (const kelvor::Limit& l : i.limits) {
        std::snprintf(buf, sizeof buf, " %11.1f %11.1f", static_cast<double>(l.lower), static_cast<double>(l.upper));
        out += buf;
      }
      // The mark sends the reader to the outcome's warnings, which this function does not print.
      out += i.fell_back ? "  (independent weights: see the warning)\n" : "\n";
    }
    std::snprintf(buf, sizeof buf, "\n%5s %10s %10s %10s %10s %8s %8s %8s   (variances in log10 units squared)\n",
                  "T", "Vs", "Vr", "C", "Vw", "weight", "indep.", "ERL yrs");
    out += buf;
    // A second pass over the same intervals, so the variances form their own block under the
    // flows.
    for (const kelvor::GageInterval& i : g.intervals) {
      std::snprintf(buf, sizeof buf, "%5d %10.6f %10.6f %10.6f %10.6f %8.4f %8.4f %8.1f\n", i.T, i.at_site_var,
                    i.regional_var, i.cov_regional_at_site, i.weighted_var, i.weight_at_site,
                    i.weight_at_site_independent, i.erl_years);
      out += buf;
    }
    // By the formula in this legend, 40 years of record with Vs = 0.002 and Vr = 0.008 make the
    // regional estimate worth 40 * 0.002 / 0.008 = 10 years.
    out += "weight: of the at-site estimate; indep.: the same with the two taken as independent (C = 0);\n"
           "ERL: the years of record the regional estimate is worth (n Vs / Vr).\n\n"
           "Regional estimate on the database without gage " + std::to_string(g.gage) + ":\n";
  }
  if (o.transfer) {
    const kelvor::TransferResult& tr = *o.transfer;
    std::snprintf(buf, sizeof buf,
                  "Near gage %lld: drainage-area ratio %.3f (site to gage), %.1f %s from the gage.\n",
                  tr.near_gage, tr.area_ratio, tr.distance, length_unit(u));
    out += buf;
    if (tr.rule == kelvor::TransferRule::area_ratio) {
      out += "The gage's weighted-to-regional ratio R is carried to the site's regional estimate\n"
             "(full at the gage's size, none at half or one and a half times it).\n";
    } else {
      // Reading the printed formula: with weight 0.50 and a site of the gage's size, f = 1, so R =
      // 1.21 enters as 1.21^0.5 = 1.1. Where f = 0 the factor is 1 and the regional estimate stays
      // as it is.
      std::snprintf(buf, sizeof buf,
                    "The gage's weighted-to-regional ratio R is carried to the site's regional estimate\n"
                    "as R^(%.2f f), f = 1 at the gage's size and 0 at half or one and a half times it.\n",
                    tr.weight);
      out += buf;
    }
    if (!o.pairs_verdict.empty()) out += o.pairs_verdict + "\n";
    out += "\n";
    std::snprintf(buf, sizeof buf, "%5s %12s %10s %12s   (%s)\n", "T", "regional", "R", "transferred", flow_unit(u));
    out += buf;
    for (const kelvor::TransferInterval& i : tr.intervals) {
      // Points into the outcome's result and stays null if that holds no interval of this T; the
      // row then prints 0.00 for the regional estimate.
      const kelvor::IntervalResult* r = nullptr;
      for (const kelvor::IntervalResult& x : o.result->intervals)
        if (x.T == i.T) r = &x;
      // An interval the transfer did not apply to keeps its row and is marked, so the table still
      // lists all the transfer's intervals.
      std::snprintf(buf, sizeof buf, "%5d %12.2f %10.4f %12.2f%s\n", i.T,
                    r ? static_cast<double>(r->estimate) : 0.0, i.gage_ratio, i.transferred,
                    i.applied ? "" : "  (not transferred)");
      out += buf;
    }
    out += "\nThe transfer has no variance of its own: the limits below are those of the site's "
           "regional estimate.\nRegional estimate of the site:\n";
  }
  return out;
}

}  // namespace kelvor::app
