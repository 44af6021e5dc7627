/*
 * Turns a site's outcome into the inputs of the plot library and returns the drawn curve, map or
 * HTML report as text. Two databases run through it: the caller's gives the map its full set of
 * stations, while the pool's row numbers belong to the database the estimate ran on, which
 * pool_database supplies. The report is built from the same curve and map inputs as the separate
 * pictures. The outcome must hold a result, as it is dereferenced without a check.
 */
#include "application/pictures.h"

#include "application/diagnostics.h"

#include <algorithm>
#include <map>

#include "application/gaged_sites.h"
#include "core/constants.h"
#include "kelvor/version.h"
#include "numerics/via_double.h"
#include "plot/frequency_curve.h"
#include "plot/html_report.h"
#include "plot/pool_map.h"

using namespace kelvor::detail;

namespace kelvor::app {

namespace {

std::string station_text(long long s) { return std::to_string(s); }

double d(float v) { return static_cast<double>(v); }

// db must be the database that the row numbers in r.pool refer to.
plot::CurveInput curve_of(const kelvor::Result& r, const kelvor::Database& db) {
  plot::CurveInput c;
  c.site_id = r.site.name;
  c.units = r.units;
  for (const kelvor::IntervalResult& t : r.intervals) {
    plot::CurvePoint p{t.T, d(t.estimate), {}};
    for (const kelvor::Limit& l : t.limits) p.limits.push_back({d(l.level), d(l.lower), d(l.upper)});
    c.points.push_back(p);
  }
  for (const kelvor::PoolStation& p : r.pool) {
    plot::StationCurve s{station_text(p.station), {}};
    // The quantiles sit in consecutive columns from COL_Q2 on, stored as log10 and raised back
    // here.
    for (int k = 0; k < kelvor::N_INTERVALS; ++k) s.quantiles.push_back(d(pow10_via_double(db.value(p.row, COL_Q2 + k))));
    c.stations.push_back(s);
  }
  for (const kelvor::Warning& w : kelvor::curve_warnings(r)) c.warnings.push_back(w.message);
  // Bands of the widest two levels asked for.
  c.band_levels.clear();
  // Sorts a copy through reverse iterators, which gives descending order: 0.5, 0.95, 0.9 becomes
  // 0.95, 0.9, 0.5, and the first two are kept. A single level gives a single band.
  std::vector<float> levels = r.options.levels;
  std::sort(levels.rbegin(), levels.rend());
  for (std::size_t k = 0; k < levels.size() && k < 2; ++k) c.band_levels.push_back(d(levels[k]));
  return c;
}

plot::MapInput map_of(const kelvor::Result& r, const kelvor::Database& db, const kelvor::Database& pool_db) {
  plot::MapInput m;
  m.site_id = r.site.name;
  m.site_lat = d(r.site.lat);
  m.site_lon_west = d(r.site.lon_west);
  m.units = r.units;
  // Database rows count from 1, so the loop includes size() itself.
  for (int s = 1; s <= db.size(); ++s)
    m.database.push_back({station_text(db.station_number(s)), d(db.value(s, COL_LAT)), d(db.value(s, COL_LONG))});
  // Ranks follow the order of r.pool, the first station getting 1.
  int rank = 0;
  for (const kelvor::PoolStation& p : r.pool)
    m.pool.push_back({station_text(p.station), d(pool_db.value(p.row, COL_LAT)), d(pool_db.value(p.row, COL_LONG)),
                      d(pow10_via_double(pool_db.value(p.row, COL_CDA))), ++rank});
  return m;
}

plot::ReportInput report_of(const SiteOutcome& o, const kelvor::Database& db, const kelvor::Database& pool_db,
                            const std::vector<std::pair<std::string, std::string>>& options) {
  const kelvor::Result& r = *o.result;
  plot::ReportInput in;
  in.site_id = r.site.name;
  in.site_lat = d(r.site.lat);
  in.site_lon_west = d(r.site.lon_west);
  in.area = d(r.site.area);
  in.shape = d(r.site.shape);
  in.slope = d(r.site.slope);
  in.units = r.units;
  in.options = options;
  // The keys carry the trailing blanks of the fit's labels, padded to eight characters; without
  // them the lookup would miss. A label not listed here is shown unchanged.
  const std::map<std::string, std::string> names = {
      {"log(A)  ", "log10(A)"}, {"log(SL) ", "log10(SL)"}, {"log(SH) ", "log10(SH)"}};
  for (const kelvor::IntervalResult& t : r.intervals) {
    plot::EstimateRow row{t.T, d(t.estimate), d(t.percent_error), {}};
    for (const kelvor::Limit& l : t.limits) row.limits.push_back({d(l.level), d(l.lower), d(l.upper)});
    in.estimates.push_back(row);
    // Each interval must have its final fit, since the pointer is not tested.
    const kelvor::FinalFit& fin = *t.final_fit;
    plot::Equation eq{t.T, d(fin.fit.constant()), {}, d(fin.equation_percent)};
    // Starts at 1 because the constant, coefficient 0, has already gone into the equation through
    // constant().
    for (std::size_t k = 1; k < fin.fit.coefficients.size(); ++k) {
      const kelvor::Coefficient& c = fin.fit.coefficients[k];
      auto it = names.find(c.label);
      eq.terms.push_back({it != names.end() ? it->second : c.label, d(c.beta)});
    }
    in.equations.push_back(eq);
  }
  for (const SiteWarning& w : shown_warnings(o)) in.warnings.push_back(w.message);
  int rank = 0;
  for (const kelvor::PoolStation& p : r.pool)
    in.pool.push_back({++rank, station_text(p.station), d(p.similarity), d(p.distance),
                       d(pool_db.value(p.row, COL_LAT)), d(pool_db.value(p.row, COL_LONG)),
                       d(pool_db.value(p.row, COL_YEARS)), d(pow10_via_double(pool_db.value(p.row, COL_CDA)))});
  // The curve has to be filled before the gaged additions, which work on both it and the report.
  in.curve = curve_of(r, pool_db);
  add_gaged_pictures(o, in.curve, &in);
  if (o.diagnostics) add_diagnostics_tables(o, in);
  in.map = map_of(r, db, pool_db);
  in.generator = std::string("kelvor ") + kelvor::version();
  return in;
}


// The pool's rows are those of the database the estimate ran on: the
// caller's, exclusions or not, and at a gage the database without it.
kelvor::Database pool_database(const SiteOutcome& o, const kelvor::Database& db) {
  // Only an estimate at a gage drops a station; one transferred from a nearby gage still reads the
  // caller's database.
  return o.gage ? db.without({o.gage->gage}) : db;
}

}  // namespace

// Builds the label and value pairs that a report lists, in display order. Lines on exclusions,
// forced stations and gages appear only when they apply.
ShownOptions report_options(const SiteOutcome& o, const std::string& exclude_text, const std::string& data) {
  const kelvor::Result& r = *o.result;
  ShownOptions shown = {
      {"Units", r.units == Units::metric ? "metric" : "English"},
      {"Stations pooled", std::to_string(r.options.stations)},
      {"Criterion", criterion_text(r.options.criterion)},
      {"Regressors", r.n_regressors == 2 ? "drainage area" : "drainage area, slope, shape"},
      {"Variables", r.options.variables == kelvor::Variables::same ? "one set for all T" : "stepwise for each T"},
      {"Data folder", data}};
  // The option's list decides whether the line appears, but the caller's text is what it shows.
  if (!r.options.exclude.empty()) shown.push_back({"Left out", exclude_text});
  if (!r.options.include.empty()) {
    std::string in;
    // The comma goes before every number but the first, so 101 and 205 give "101,205".
    for (long long s : r.options.include) in += (in.empty() ? "" : ",") + std::to_string(s);
    shown.push_back({"Forced into the pool", in});
  }
  auto weights = [](kelvor::Weighting w) {
    return std::string(w == kelvor::Weighting::covariance ? "covariance-aware" : "independent") + " weights";
  };
  if (o.gage) shown.push_back({"At gage", std::to_string(o.gage->gage) + ", " + weights(o.gage->weighting)});
  if (o.transfer)
    shown.push_back({"Near gage", std::to_string(o.transfer->near_gage) + ", " + weights(o.transfer->gage.weighting)});
  return shown;
}

std::string curve_svg(const SiteOutcome& o, const kelvor::Database& db) {
  plot::CurveInput curve = curve_of(*o.result, pool_database(o, db));
  // There is no report to fill here, hence the null; the additions go to the curve alone.
  add_gaged_pictures(o, curve, nullptr);
  return plot::frequency_curve_svg(curve);
}

std::string map_svg(const SiteOutcome& o, const kelvor::Database& db) {
  // Both databases are needed: db for the background stations, the other for the pool's rows.
  return plot::pool_map_svg(map_of(*o.result, db, pool_database(o, db)));
}

// The options are shown as passed in; report_options makes a list of this type.
std::string report_html(const SiteOutcome& o, const kelvor::Database& db, const ShownOptions& options) {
  return plot::html_report(report_of(o, db, pool_database(o, db), options));
}

}  // namespace kelvor::app
