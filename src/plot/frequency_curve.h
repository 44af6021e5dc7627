// The frequency curve of one site: the T-year estimates on a normal-probability
// scale of annual exceedance probability against discharge on a log scale, the
// prediction limits as shaded bands and the pooled stations' own quantiles as
// faint lines behind.
//
// Elements tests and style sheets can find:
//   <circle class="estimate" data-T="100" data-Q="..." cx cy>  one per estimate
//   <polyline class="estimate-line">                           the estimates joined
//   <polygon class="band band90"> / "band band67"              one per level drawn
//   <polyline class="station" data-station="...">              one per pooled station
//   <g class="series" data-series="at-site">                   one per further series, holding
//     <polyline class="series-line">, <rect class="series-point" data-T data-Q>
//     and <line class="whisker" data-T data-lower data-upper>
#pragma once

#include <string>
#include <vector>

#include "core/units.h"

#include "plot/axes.h"

namespace kelvor::detail::plot {

struct CurveLimit {
  double level = 0.0;  // two-sided percent: 90, 67, ...
  double lower = 0.0;
  double upper = 0.0;
};

struct CurvePoint {
  int T = 0;              // recurrence interval, years; annual exceedance probability 1/T
  double estimate = 0.0;  // peak discharge in the run's units
  std::vector<CurveLimit> limits;
};

struct StationCurve {
  std::string station;             // station number as printed
  std::vector<double> quantiles;   // one per CurveInput::points entry, same order; <= 0 skipped
};

// A further set of estimates drawn over the regional ones (at a gage: the
// station's own and the weighted estimates), its limits at one level as
// whiskers so that several series stay readable.
struct CurveSeries {
  std::string name;   // "at-site", "weighted": the data-series attribute and the style
  std::string label;  // legend text
  std::vector<CurvePoint> points;  // ascending T; limits at whisker_level
  double whisker_level = 90.0;
};

struct CurveInput {
  std::string site_id;
  std::string subtitle;                  // empty: the regional estimates' own subtitle
  Units units = Units::english;          // m³/s, else ft³/s
  std::vector<CurvePoint> points;        // ascending T (2, 5, 10, 25, 50, 100)
  std::vector<StationCurve> stations;    // the pool, most similar first
  std::vector<double> band_levels = {90.0, 67.0};  // limits drawn as bands, widest first
  std::vector<CurveSeries> series;       // drawn over the estimates, in order
  std::vector<std::string> warnings;     // about the curve as a whole; shown in place of the subtitle
};

// Where the picture puts things: the plot area's axes.
struct CurveLayout {
  double width = 0.0, height = 0.0;
  ProbabilityAxis x;
  Log10Axis y;
};

// The layout frequency_curve_svg uses for this input (the y span covers every
// estimate, limit and station quantile, widened to 1-2-5 values).
CurveLayout curve_layout(const CurveInput& in);

// A standalone SVG document (no XML declaration, so it can also go inline).
std::string frequency_curve_svg(const CurveInput& in);

}  // namespace kelvor::detail::plot
