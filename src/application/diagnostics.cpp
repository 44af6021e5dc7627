/*
 * Turns the regression figures of an outcome's final equations into CSV, text, JSON members and
 * report tables. All four writers draw their rows from one walk, each_station, which pairs the
 * fits with the pool by index, so ranks and order agree between the formats. An interval without a
 * final fit yields no rows. No state is kept between calls, but the JSON writer extends interval
 * entries that must already be in the document.
 */
#include "application/diagnostics.h"

#include <cmath>
#include <cstdio>
#include <map>

#include "text/csv.h"

using namespace kelvor::detail;

namespace kelvor::app {

namespace {

// Nine significant digits are enough to tell any two floats apart. NaN and infinity become an
// empty string, which leaves an empty CSV cell.
std::string g9(double v) {
  if (!std::isfinite(v)) return std::string();
  char b[48];
  std::snprintf(b, sizeof b, "%.9g", v);
  return b;
}

// Going through the nine-digit text rounds the widened float: 0.1f is written as 0.100000001 and
// not with the longer digits of its double. Testing for finite first matters, because g9 gives an
// empty string otherwise and std::stod throws on that. The JSON library writes NaN as null.
double json_value(float v) { return std::isfinite(v) ? std::stod(g9(static_cast<double>(v))) : std::nan(""); }

// Calls f(T, rank, pool station, its fit) for every interval with a final
// equation; the fits are in pool order.
template <class F>
void each_station(const SiteOutcome& o, F f) {
  if (!o.result) return;
  const kelvor::Result& r = *o.result;
  for (const kelvor::IntervalResult& t : r.intervals) {
    if (!t.final_fit) continue;
    const std::vector<kelvor::StationFit>& st = t.final_fit->stations;
    // Stopping at the shorter of the two vectors keeps both reads in range. Ranks count from 1, so
    // index 0 is rank 1.
    for (std::size_t i = 0; i < st.size() && i < r.pool.size(); ++i) f(t.T, static_cast<int>(i) + 1, r.pool[i], st[i]);
  }
}

}  // namespace

std::string diagnostics_csv(const SiteOutcome& o) {
  std::string s = "T,rank,station,observed_log,predicted_log,std_residual,leverage,cooks_d,influential\n";
  each_station(o, [&](int T, int rank, const kelvor::PoolStation& p, const kelvor::StationFit& f) {
    s += csv_row({std::to_string(T), std::to_string(rank), std::to_string(p.station), g9(f.observed),
                  g9(f.predicted), g9(f.std_residual), g9(f.leverage), g9(f.cooks_d), f.high ? "1" : "0"});
  });
  return s;
}

std::string diagnostics_text(const SiteOutcome& o) {
  std::string s;
  // No interval has been headed yet. The walk hands over one interval's stations in a run, so a
  // change of T is enough to start a new block, and an interval without stations gets no heading.
  int last = -1;
  each_station(o, [&](int T, int rank, const kelvor::PoolStation& p, const kelvor::StationFit& f) {
    char b[160];
    if (T != last) {
      s += "\nRegression diagnostics, " + std::to_string(T) +
           "-year equation (* influential: leverage above 2p/N or Cook's distance above 4/N):\n"
           " rank  station  observed predicted  std.res leverage  Cook's D\n";
      last = T;
    }
    std::snprintf(b, sizeof b, "%5d %8lld %9.4f %9.4f %8.3f %8.3f %9.3f%s\n", rank, p.station,
                  static_cast<double>(f.observed), static_cast<double>(f.predicted), static_cast<double>(f.std_residual),
                  static_cast<double>(f.leverage), static_cast<double>(f.cooks_d), f.high ? " *" : "");
    s += b;
  });
  return s;
}

void add_diagnostics_json(const SiteOutcome& o, nlohmann::json& j) {
  using nlohmann::json;
  // Indexing a missing member of a non-const JSON object would create it, so a document without
  // intervals is left untouched.
  if (!j.contains("intervals")) return;
  // Rows are collected by T first because the document's entries are matched by their T and not by
  // position.
  std::map<int, json> by_t;
  each_station(o, [&](int T, int rank, const kelvor::PoolStation& p, const kelvor::StationFit& f) {
    by_t[T].push_back({{"rank", rank},
                       {"station", p.station},
                       {"observed_log", json_value(f.observed)},
                       {"predicted_log", json_value(f.predicted)},
                       {"std_residual", json_value(f.std_residual)},
                       {"leverage", json_value(f.leverage)},
                       {"cooks_d", json_value(f.cooks_d)},
                       {"influential", f.high}});
  });
  for (json& t : j["intervals"]) {
    const auto it = by_t.find(t["T"].get<int>());
    // An interval without a final fit gets an empty array, so readers find the member in each
    // entry.
    t["diagnostics"] = it != by_t.end() ? it->second : json::array();
  }
}

void add_diagnostics_tables(const SiteOutcome& o, plot::ReportInput& report) {
  if (!o.result) return;
  // Keeps the unrounded value beside its formatted text; the flag is true for figures and false
  // for the station and mark cells below.
  auto cell = [](double v, const char* fmt) {
    char b[48];
    std::snprintf(b, sizeof b, fmt, v);
    return plot::TableCell{b, v, true};
  };
  for (const kelvor::IntervalResult& t : o.result->intervals) {
    if (!t.final_fit) continue;
    plot::ReportTable table;
    table.id = "diagnostics" + std::to_string(t.T);
    table.title = "Regression diagnostics, " + std::to_string(t.T) + "-year equation";
    const std::size_t n = t.final_fit->stations.size();
    // p and N serve only the limits quoted in the note; the marks come from the fit's own flag.
    // With p = 4 and N = 40 the note gives 2p/N = 0.200 and 4/N = 0.100.
    const double p = static_cast<double>(t.final_fit->fit.coefficients.size());
    char note[256];
    std::snprintf(note, sizeof note,
                  "Influential (marked *): leverage above 2p/N = %.3f or Cook's distance above 4/N = %.3f "
                  "(p = %g coefficients, N = %zu stations).",
                  2.0 * p / static_cast<double>(n), 4.0 / static_cast<double>(n), p, n);
    table.note = note;
    table.header = {"Rank", "Station", "Observed log Q", "Predicted log Q", "Std. residual", "Leverage",
                    "Cook's D", "Influential"};
    // The walk covers all intervals again for each table, so rows of another T are skipped inside
    // the callback.
    each_station(o, [&](int T, int rank, const kelvor::PoolStation& ps, const kelvor::StationFit& f) {
      if (T != t.T) return;
      table.rows.push_back({cell(rank, "%.0f"), plot::TableCell{std::to_string(ps.station), 0.0, false},
                            cell(static_cast<double>(f.observed), "%.4f"),
                            cell(static_cast<double>(f.predicted), "%.4f"),
                            cell(static_cast<double>(f.std_residual), "%.3f"),
                            cell(static_cast<double>(f.leverage), "%.3f"), cell(static_cast<double>(f.cooks_d), "%.3f"),
                            plot::TableCell{f.high ? "*" : "", f.high ? 1.0 : 0.0, false}});
    });
    report.tables.push_back(std::move(table));
  }
}

}  // namespace kelvor::app
