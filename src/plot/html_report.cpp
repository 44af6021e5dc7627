/*
 * Builds the report page as one string, appended from top to bottom in reading order: head and
 * style, site and options, warnings, estimates, further tables, curve, equations, pool. Titles,
 * names, notes, options and warnings from the input pass through esc, while the stylesheet and the
 * two SVG pictures go in as they are. Numeric cells go through num_cell, which sets the printed
 * text beside a data-value. The limit levels are read from the first estimate before the table
 * head is written, because head and rows must agree on the number of columns.
 */
#include "plot/html_report.h"

#include <cmath>

#include "plot/labels.h"
#include "plot/svg.h"

namespace kelvor::detail::plot {

namespace {

// Sizes in mm and pt so that the page prints the same from any browser; the
// screen view is the printed page on a grey desk.
const char* CSS = R"CSS(
@page { size: A4; margin: 12mm 12mm 14mm 12mm; }
* { box-sizing: border-box; }
html { background: #e9ecef; }
body { margin: 0; font-family: "DejaVu Sans", "Liberation Sans", Arial, Helvetica, sans-serif;
  font-size: 9pt; line-height: 1.35; color: #1d1d1f; }
main { background: #fff; width: 186mm; margin: 6mm auto; padding: 10mm 11mm; box-shadow: 0 1px 4px rgba(0,0,0,.18); }
header { border-bottom: 2pt solid #0b3d75; padding-bottom: 3mm; margin-bottom: 4mm; }
h1 { font-size: 16pt; margin: 0 0 1mm 0; color: #0b3d75; }
h1 .site { color: #1d1d1f; overflow-wrap: anywhere; }
h2 { font-size: 11pt; margin: 5mm 0 2mm 0; color: #0b3d75; border-bottom: .5pt solid #c9d3de; padding-bottom: .8mm; }
.meta { color: #555; font-size: 8pt; }
.columns { display: flex; gap: 6mm; }
.columns > div { flex: 1; min-width: 0; }
dl { display: grid; grid-template-columns: max-content 1fr; gap: .6mm 4mm; margin: 0; }
dt { color: #555; }
dd { margin: 0; overflow-wrap: anywhere; }
table { border-collapse: collapse; width: 100%; font-variant-numeric: tabular-nums; }
th, td { padding: 1mm 1.6mm; border-bottom: .5pt solid #dde3ea; }
th { background: #eef3f8; font-weight: bold; text-align: center; font-size: 8pt; }
td.num { text-align: right; white-space: nowrap; }
td.text { overflow-wrap: anywhere; }
td.id { white-space: nowrap; }
tbody tr:nth-child(even) td { background: #fafbfc; }
table.small { font-size: 7pt; }
table.small td, table.small th { padding: .45mm .5mm; }
/* Headers wrap so that two pool tables of 25 rows fit side by side inside the page. */
table.small th { font-size: 6.8pt; white-space: normal; }
.warnings { border: 1pt solid #c77c02; background: #fff6e0; border-left: 4pt solid #c77c02;
  padding: 2mm 3mm; margin: 3mm 0; }
.warnings h2 { border: none; color: #8a5300; margin: 0 0 1mm 0; }
.warnings ul { margin: 0; padding-left: 5mm; }
.ok { color: #2d6a2d; }
.equations p { margin: .6mm 0; font-family: "DejaVu Sans Mono", "Liberation Mono", monospace; font-size: 8.2pt; }
figure { margin: 3mm 0; break-inside: avoid; page-break-inside: avoid; }
figure svg { width: 100%; height: auto; display: block; }
figcaption { color: #555; font-size: 8pt; margin-top: 1mm; }
section { break-inside: auto; }
.estimates-block, .equations { break-inside: avoid; page-break-inside: avoid; }
.sheet2 { break-before: page; page-break-before: always; }
.pool-tables { display: flex; gap: 2.5mm; align-items: flex-start; }
.pool-tables table { flex: 1; }
footer { margin-top: 5mm; color: #777; font-size: 7.5pt; border-top: .5pt solid #dde3ea; padding-top: 1.5mm; }
@media print {
  html { background: #fff; }
  main { width: auto; margin: 0; padding: 0; box-shadow: none; }
  #curve svg { max-height: 96mm; }
  #map svg { max-height: 78mm; }
  footer { margin-top: 2mm; }
  h2 { margin-top: 3.5mm; }
}
)CSS";

std::string esc(const std::string& s) { return xml_escape(s); }

// The sign of deg is dropped, so the direction is told by the hemisphere letter alone.
std::string dms(double deg, char hemisphere) {
  // Rounded to the second, as the site was typed.
  long total = std::lround(std::fabs(deg) * 3600.0);
  // Splitting the already rounded total lets a carry run up to the degrees: 45.99999 is 165599.964
  // seconds, rounds to 165600 and prints as 46 degrees, 00 minutes, 00 seconds. Rounding the
  // seconds last could print 60.
  const long d = total / 3600, m = (total / 60) % 60, s = total % 60;
  return std::to_string(d) + "\u00b0 " + (m < 10 ? "0" : "") + std::to_string(m) + "\u2032 " + (s < 10 ? "0" : "") +
         std::to_string(s) + "\u2033 " + hemisphere;
}

// A level within a millionth of a whole number loses its decimals: 90 stays 90, while 97.5 keeps
// its one decimal.
std::string level_text(double level) {
  return std::fabs(level - std::round(level)) < 1e-6 ? fixed(level, 0) : fixed(level, 1);
}

// text goes in as markup, so a caller must escape what comes from the input and may pass tags of
// its own, as the bold peak discharge does. value is written separately, to six decimals unless
// told otherwise, so that data-value does not depend on the rounding of the printed figure.
std::string num_cell(const std::string& text, double value, int value_decimals = 6) {
  return "<td class=\"num\" data-value=\"" + fixed(value, value_decimals) + "\">" + text + "</td>";
}

// Returns plain text; html_report escapes the whole line, variable names included, when it writes
// it.
std::string equation_text(const Equation& e) {
  std::string s = "log10(Q" + std::to_string(e.T) + ") = " + fixed(e.constant, 5);
  for (const EquationTerm& t : e.terms) {
    // The sign is a character of its own and the size follows without it, so a coefficient of -0.3
    // reads as a minus and 0.3 rather than a plus and -0.3.
    s += t.beta < 0 ? " \u2212 " : " + ";
    s += fixed(std::fabs(t.beta), 5) + " " + t.variable;
  }
  return s;
}

}  // namespace

std::string html_report(const ReportInput& in) {
  const char* q = flow_unit(in.units);
  std::string h;
  h += "<!DOCTYPE html>\n<html xmlns=\"http://www.w3.org/1999/xhtml\" lang=\"en\">\n<head>\n<meta charset=\"utf-8\"/>\n";
  h += "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\"/>\n";
  h += "<title>" + esc(in.title + " \u2014 " + in.site_id) + "</title>\n";
  // The stylesheet must not go through esc: HTML does not decode entities inside a style element,
  // so an escaped child selector such as the one for .columns would stop matching.
  h += "<style>" + std::string(CSS) + "</style>\n</head>\n<body>\n<main>\n";

  h += "<header>\n<h1>" + esc(in.title) + ": <span class=\"site\" id=\"site-id\">" + esc(in.site_id) + "</span></h1>\n";
  h += "<div class=\"meta\">Region-of-influence generalized-least-squares regression over gaged stations. "
       "Each site has its own equation: do not transfer it to other sites.</div>\n</header>\n";

  // Site and options side by side.
  h += "<div class=\"columns\">\n<div>\n<h2>Site</h2>\n<dl id=\"site\">\n";
  h += "<dt>Identifier</dt><dd>" + esc(in.site_id) + "</dd>\n";
  h += "<dt>Latitude</dt><dd>" + dms(in.site_lat, 'N') + " (" + fixed(in.site_lat, 4) + ")</dd>\n";
  h += "<dt>Longitude</dt><dd>" + dms(in.site_lon_west, 'W') + " (" + fixed(in.site_lon_west, 4) + ")</dd>\n";
  h += "<dt>Drainage area</dt><dd>" + grouped(in.area, 2) + " " + area_unit(in.units) + "</dd>\n";
  // Asking for > 0 rather than testing for <= 0 makes a NaN print as unknown too; the slope below
  // works the same way.
  h += "<dt>Basin-shape factor</dt><dd>" + (in.shape > 0 ? fixed(in.shape, 2) : std::string("unknown")) + "</dd>\n";
  h += "<dt>Stream slope</dt><dd>" +
       (in.slope > 0 ? fixed(in.slope, 2) + (" " + std::string(kelvor::slope_label(in.units))) : std::string("unknown")) + "</dd>\n";
  h += "</dl>\n</div>\n<div>\n<h2>Options</h2>\n<dl id=\"options\">\n";
  for (const auto& [k, v] : in.options) h += "<dt>" + esc(k) + "</dt><dd>" + esc(v) + "</dd>\n";
  h += "</dl>\n</div>\n</div>\n";

  // Warnings always get their box, so that "none" is said as plainly as a warning.
  h += "<section id=\"warnings\" class=\"warnings\">\n<h2>Warnings</h2>\n";
  if (in.warnings.empty()) {
    h += "<p class=\"ok\">None.</p>\n";
  } else {
    h += "<ul>\n";
    for (const std::string& w : in.warnings) h += "<li>" + esc(w) + "</li>\n";
    h += "</ul>\n";
  }
  h += "</section>\n";

  // Estimates.
  std::vector<double> levels;
  // The first row decides which limit columns exist. Without estimates the list stays empty and
  // the table is a head of four columns over an empty body.
  if (!in.estimates.empty())
    for (const CurveLimit& l : in.estimates.front().limits) levels.push_back(l.level);
  h += "<section class=\"estimates-block\">\n<h2>" +
       esc(in.estimates_title.empty() ? std::string("Estimates") : in.estimates_title) + " (" + std::string(q) +
       ")</h2>\n";
  h += "<table id=\"estimates\">\n<thead>\n<tr><th rowspan=\"2\">Recurrence interval</th>"
       "<th rowspan=\"2\">Annual exceedance probability</th><th rowspan=\"2\">Peak discharge</th>"
       "<th rowspan=\"2\">Standard error of prediction at the site (%)</th>";
  for (double l : levels) h += "<th colspan=\"2\">" + level_text(l) + "% prediction limits</th>";
  h += "</tr>\n<tr>";
  // The first four headings span both header rows and each level spans two columns, so this second
  // row holds just the lower and upper pairs.
  for (size_t i = 0; i < levels.size(); ++i) h += "<th>lower</th><th>upper</th>";
  h += "</tr>\n</thead>\n<tbody>\n";
  for (const EstimateRow& r : in.estimates) {
    h += "<tr data-t=\"" + std::to_string(r.T) + "\"><td class=\"num\">" + std::to_string(r.T) + "-year</td>";
    // The cell prints a percentage but data-value holds the probability itself: T = 25 prints 4%
    // with 0.04 behind it. Up to 50 years a decimal appears when T does not divide 100, so T = 15
    // prints 6.7%. T must be above zero, since it is the divisor here.
    h += num_cell(fixed(100.0 / r.T, r.T > 50 ? 0 : (100 % r.T == 0 ? 0 : 1)) + "%", 1.0 / r.T);
    h += num_cell("<strong>" + discharge_text(r.estimate) + "</strong>", r.estimate);
    h += num_cell(fixed(r.percent_error, 2), r.percent_error);
    // Limits meet their columns by position, not by comparing levels, so a row in another order
    // would land under the wrong headings. A shorter row is filled with empty pairs to keep the
    // grid whole, and limits beyond the first row's count are not printed.
    for (size_t i = 0; i < levels.size(); ++i) {
      if (i < r.limits.size()) {
        h += num_cell(discharge_text(r.limits[i].lower), r.limits[i].lower);
        h += num_cell(discharge_text(r.limits[i].upper), r.limits[i].upper);
      } else {
        h += "<td></td><td></td>";
      }
    }
    h += "</tr>\n";
  }
  h += "</tbody>\n</table>\n</section>\n";

  for (const ReportTable& t : in.tables) {
    h += "<section class=\"estimates-block\">\n<h2>" + esc(t.title) + "</h2>\n";
    if (!t.note.empty()) h += "<p class=\"meta\">" + esc(t.note) + "</p>\n";
    // The id must differ from the ones the page sets itself, such as estimates, pool, curve and
    // map, because an id has to be unique within a document.
    h += "<table id=\"" + esc(t.id) + "\" class=\"small\">\n<thead><tr>";
    for (const std::string& c : t.header) h += "<th>" + esc(c) + "</th>";
    h += "</tr></thead>\n<tbody>\n";
    // Rows are written at the length they come in, without padding, so each needs as many cells as
    // the header for the columns to line up.
    for (const std::vector<TableCell>& row : t.rows) {
      h += "<tr>";
      // Eight decimals instead of the usual six keep more digits of small figures in data-value.
      for (const TableCell& c : row)
        h += c.numeric ? num_cell(esc(c.text), c.value, 8) : "<td class=\"text\">" + esc(c.text) + "</td>";
      h += "</tr>\n";
    }
    h += "</tbody>\n</table>\n</section>\n";
  }

  // The print rules cap the pictures' heights through the ids curve and map, so renaming either
  // figure also means changing the stylesheet.
  h += "<figure id=\"curve\">\n" + frequency_curve_svg(in.curve) +
       "<figcaption>Estimates on a normal-probability scale with their prediction limits; faint lines are the "
       "pooled stations\u2019 own T-year peaks.</figcaption>\n</figure>\n";

  // The second printed page: the equations and the pool.
  h += "<div class=\"sheet2\">\n<section class=\"equations\">\n<h2>Final equations</h2>\n";
  // These symbols are fixed text, while the variable names in the equations come from the input; a
  // new kind of term needs its explanation added here.
  h += "<p class=\"meta\">Q in " + std::string(q) + "; A drainage area (" + area_unit(in.units) + "), SL stream slope" +
       (" (" + std::string(kelvor::slope_label(in.units)) + ")") + ", SH basin-shape factor.</p>\n";
  for (const Equation& e : in.equations) {
    h += "<p data-t=\"" + std::to_string(e.T) + "\">" + esc(equation_text(e));
    // The equation's figure is an average over its pool, not the site's (the estimates table).
    if (e.percent_error > 0) h += " &#160;(standard error of the equation " + fixed(e.percent_error, 2) + "%)";
    h += "</p>\n";
  }
  h += "</section>\n";

  h += "<section class=\"pool\">\n<h2>Pooled stations</h2>\n";
  h += "<figure id=\"map\">\n" + pool_map_svg(in.map) +
       "<figcaption>Pooled stations by similarity rank and drainage area among the stations of the database."
       "</figcaption>\n</figure>\n";
  // Two tables side by side, so that a pool of 50 fits under the map on one page.
  const std::string head =
      "<thead><tr><th>Rank</th><th>Station</th><th>Similarity</th><th>Dist. (" + std::string(length_unit(in.units)) +
      ")</th><th>Lat.</th><th>Long. W</th><th>Years</th><th>Area (" + area_unit(in.units) + ")</th></tr></thead>\n";
  // Above 12 stations the list is cut in two, rounding up so that two tables always suffice: 25
  // stations give 13 and 12. Rounding down would leave one station over for a third table. Up to
  // 12 stations stay in one table.
  const size_t half = in.pool.size() > 12 ? (in.pool.size() + 1) / 2 : in.pool.size();
  // The id sits on the wrapper because the pool may fill two tables, which could not share it.
  h += "<div id=\"pool\" class=\"pool-tables\">\n";
  // The part == 0 clause writes the first table even for an empty pool, which then shows its
  // headings and no rows. With 25 stations, parts 0 and 1 start at rows 0 and 13, and part 2 would
  // start at 26 and ends the loop.
  for (size_t part = 0; part * half < in.pool.size() || part == 0; ++part) {
    h += "<table class=\"small\">\n" + head + "<tbody>\n";
    for (size_t i = part * half; i < in.pool.size() && i < (part + 1) * half; ++i) {
      const PoolRow& r = in.pool[i];
      h += "<tr><td class=\"num\">" + std::to_string(r.rank) + "</td><td class=\"id\">" + esc(r.station) + "</td>";
      // Positions to the hundredth of a degree (about a kilometre) and areas
      // to three or four figures: what a reader compares, in a table that
      // must fit beside its twin.
      h += num_cell(fixed(r.similarity, 3), r.similarity) + num_cell(fixed(r.distance, 1), r.distance);
      h += num_cell(fixed(r.lat, 2), r.lat) + num_cell(fixed(r.lon_west, 2), r.lon_west);
      h += num_cell(fixed(r.years, 0), r.years) + num_cell(grouped(r.area, r.area < 100.0 ? 1 : 0), r.area);
      h += "</tr>\n";
    }
    h += "</tbody>\n</table>\n";
    if (half == 0) break;
  }
  h += "</div>\n</section>\n</div>\n";

  h += "<footer>";
  if (!in.generator.empty()) h += "Written by " + esc(in.generator) + ". ";
  h += "Discharges in " + std::string(q) + ".</footer>\n</main>\n</body>\n</html>\n";
  return h;
}

}  // namespace kelvor::detail::plot
