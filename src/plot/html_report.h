// The report of one estimate as a single self-contained HTML page: inline CSS
// and SVG, no script, no external file or font. It prints on one or two A4 or
// Letter pages. Every text that comes from the user or the data is escaped.
//
// Elements tests can find: <table id="estimates"> (one <tr data-T> per
// estimate, cells with data-value), <section id="warnings">, <table id="pool">,
// <figure id="curve"> and <figure id="map"> each holding one <svg>.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "plot/frequency_curve.h"
#include "plot/pool_map.h"

namespace kelvor::detail::plot {

struct EstimateRow {
  int T = 0;
  double estimate = 0.0;       // peak discharge
  double percent_error = 0.0;  // standard error of estimation, percent
  std::vector<CurveLimit> limits;  // same levels, same order, in every row
};

struct EquationTerm {
  std::string variable;  // as the equation prints it, e.g. "log10(A)"
  double beta = 0.0;
};

struct Equation {
  int T = 0;
  double constant = 0.0;
  std::vector<EquationTerm> terms;
  double percent_error = 0.0;  // of the equation, percent; <= 0 not shown
};

struct PoolRow {
  int rank = 0;
  std::string station;
  double similarity = 0.0;
  double distance = 0.0;   // miles or kilometres
  double lat = 0.0;
  double lon_west = 0.0;
  double years = 0.0;      // equivalent years of record
  double area = 0.0;       // drainage area
};

// A further table of figures (at a gage: the at-site, regional and weighted
// estimates and their variances), shown after the estimates.
struct TableCell {
  std::string text;
  double value = 0.0;    // the cell's data-value
  bool numeric = true;   // right-aligned, with a data-value
};

struct ReportTable {
  std::string id;        // the table's id attribute
  std::string title;     // its heading
  std::string note;      // a line under the heading; empty: none
  std::vector<std::string> header;
  std::vector<std::vector<TableCell>> rows;
};

struct ReportInput {
  std::string title = "Flood-frequency estimate";
  std::string site_id;
  double site_lat = 0.0;
  double site_lon_west = 0.0;
  double area = 0.0;
  double shape = 0.0;      // <= 0: unknown
  double slope = 0.0;      // <= 0: unknown
  Units units = Units::english;
  // Options of the run and where the data came from, shown as given.
  std::vector<std::pair<std::string, std::string>> options;
  std::vector<EstimateRow> estimates;
  std::string estimates_title;        // empty: "Estimates"
  std::vector<ReportTable> tables;    // after the estimates, in order
  std::vector<Equation> equations;
  std::vector<std::string> warnings;
  std::vector<PoolRow> pool;
  CurveInput curve;
  MapInput map;
  std::string generator;   // e.g. "kelvor 1.0.0", in the footer
};

std::string html_report(const ReportInput& in);

}  // namespace kelvor::detail::plot
