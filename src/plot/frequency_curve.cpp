/*
 * Draws a flood-frequency curve as one SVG text, with discharge on a log axis against exceedance
 * probability on a normal-probability axis. A first pass over the input finds the discharge span
 * and fixes the two axes in a CurveLayout; the drawing pass then takes its data positions from
 * those axes. SVG paints in document order, so grid, bands, station lines, estimates and series
 * are written from back to front. The legend comes last because it lists only the bands that were
 * really drawn. Values that are not positive have no place on the log axis and are left out in
 * both passes.
 */
#include "plot/frequency_curve.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "kelvor/constants.h"
#include "plot/labels.h"
#include "plot/svg.h"

namespace kelvor::detail::plot {

namespace {

constexpr double WIDTH = 780.0, HEIGHT = 478.0;
// Characters of the title that fit beside the left margin at 17 px bold
// (about 11.5 px a capital); a longer site name is cut with an ellipsis.
constexpr std::size_t TITLE_CHARS = static_cast<std::size_t>((WIDTH - 84.0 - 16.0) / 11.5);
// RIGHT leaves 180 px of the width for the legend, and BOTTOM leaves 68 px for two rows of tick
// labels and the axis title. The title width above repeats LEFT as the literal 84, so the two must
// change together.
constexpr double LEFT = 84.0, RIGHT = 600.0, TOP = 62.0, BOTTOM = 410.0;
// The x span reaches a little past the 50- and 1-percent ticks.
constexpr double AEP_LO = 0.65, AEP_HI = 0.006;


// Bands get no fill here because a stylesheet rule would override the fill attribute that each
// polygon carries. Series colours hang on the class "s-" plus the series name of the enclosing
// group, so a new series name needs its own stroke rules here.
const char* CSS =
    "text{font-family:'DejaVu Sans','Liberation Sans',Arial,Helvetica,sans-serif;fill:#222}"
    ".title{font-size:17px;font-weight:bold}.subtitle{font-size:12px;fill:#555}"
    ".curve-warning{font-size:12px;font-weight:bold;fill:#a11d1d}"
    ".tick{font-size:11px}.tick2{font-size:10px;fill:#666}.axis-label{font-size:12.5px}"
    ".legend{font-size:11.5px}"
    ".grid{stroke:#e3e3e3;stroke-width:1}.grid-major{stroke:#cfcfcf;stroke-width:1}"
    ".frame{fill:none;stroke:#444;stroke-width:1}"
    ".band,.band-key{stroke:none}"
    ".station,.station-key{fill:none;stroke:#7d7d7d;stroke-opacity:.45;stroke-width:1}"
    ".estimate-line,.estimate-line-key{fill:none;stroke:#0b3d75;stroke-width:2.2}"
    ".estimate,.estimate-key{fill:#fff;stroke:#0b3d75;stroke-width:2}"
    ".series-line{fill:none;stroke-width:1.6;stroke-dasharray:5 3}.whisker{stroke-width:1.4}"
    ".series-point{stroke-width:1.6;fill:#fff}"
    ".s-at-site .series-line,.s-at-site .whisker,.s-at-site .series-point{stroke:#b35806}"
    ".s-weighted .series-line,.s-weighted .whisker,.s-weighted .series-point{stroke:#1b7837}"
    ".s-weighted .series-point{fill:#1b7837}"
    ".s-transferred .series-line,.s-transferred .whisker,.s-transferred .series-point{stroke:#762a83}";

// Each series sits a few pixels beside the T it belongs to, so that the
// whiskers of several series at one T do not hide each other.
constexpr double SERIES_STEP = 5.0;

// A grid label: "5", "50", "2,000", never "5.00".
std::string tick_text(double v) {
  std::string s = discharge_text(v);
  // Zeros are trimmed only after a decimal point; without this test "50" would become "5".
  if (s.find('.') != std::string::npos) {
    while (s.back() == '0') s.pop_back();
    if (s.back() == '.') s.pop_back();
  }
  return s;
}

std::string level_name(double level) {
  // 90 -> "90", 67 -> "67", 99.5 -> "99.5"
  return std::fabs(level - std::round(level)) < 1e-6 ? fixed(level, 0) : fixed(level, 1);
}

// Class names for a band: 90 gives "band band90" and 99.5 gives "band band99_5". The point is
// replaced because a CSS selector would read it as the start of another class.
std::string band_class(double level) {
  std::string n = level_name(level);
  for (char& c : n)
    if (c == '.') c = '_';
  return "band band" + n;
}

// The fill of a band by its level, for any level: a ramp from dark blue
// (narrow limits) to near white (wide ones), through the colours of the 50-,
// 67- and 90-percent bands, so that nested bands always stay apart.
std::string band_fill(double level) {
  // One colour of the ramp, as red, green and blue from 0 to 255, and the level at which it
  // applies unmixed.
  struct Stop {
    double level;
    int r, g, b;
  };
  static const Stop RAMP[] = {{0.0, 0x3d, 0x7a, 0xbf}, {50.0, 0x86, 0xb1, 0xde}, {67.0, 0xa9, 0xc8, 0xe8},
                              {90.0, 0xd4, 0xe4, 0xf4}, {100.0, 0xf1, 0xf6, 0xfc}};
  const double l = std::min(100.0, std::max(0.0, level));
  // Finds the pair of stops around l; the bound on k keeps b inside the table. Level 80 stops at k
  // = 3, between 67 and 90, so t = 13/23 = 0.565, red is 169 + 0.565 * 43 = 193, and the whole
  // fill is #c1d8ef.
  std::size_t k = 1;
  while (k + 1 < sizeof RAMP / sizeof RAMP[0] && l > RAMP[k].level) ++k;
  const Stop& a = RAMP[k - 1];
  const Stop& b = RAMP[k];
  const double t = (l - a.level) / (b.level - a.level);
  const auto mix = [t](int x, int y) { return static_cast<int>(std::lround(x + t * (y - x))); };
  // Exactly room for the hash sign, six digits and the terminating zero. Clamping the level keeps
  // t in [0, 1], so no channel needs more than two digits.
  char buf[8];
  std::snprintf(buf, sizeof buf, "#%02x%02x%02x", mix(a.r, b.r), mix(a.g, b.g), mix(a.b, b.b));
  return buf;
}

// Returns the first limit of p whose level matches within 1e-6, or null when there is none. The
// pointer leads into p.limits, so it is good only while p lives and its limits are not changed.
const CurveLimit* find_limit(const CurvePoint& p, double level) {
  for (const CurveLimit& l : p.limits)
    if (std::fabs(l.level - level) < 1e-6) return &l;
  return nullptr;
}

}  // namespace

// Fixes the size and both axes from the data alone, so that a caller can recompute where
// frequency_curve_svg puts each value. Widening the span to 1-2-5 values makes the plot begin and
// end on a grid line.
CurveLayout curve_layout(const CurveInput& in) {
  // The span starts inside out, so the first accepted value sets both ends, and lo stays above hi
  // if none is accepted.
  double lo = HUGE_VAL, hi = -HUGE_VAL;
  const auto take = [&](double v) {
    if (v > 0.0 && std::isfinite(v)) {
      lo = std::min(lo, v);
      hi = std::max(hi, v);
    }
  };
  for (const CurvePoint& p : in.points) {
    take(p.estimate);
    // Only limits at the requested levels count; others are not drawn as bands and would stretch
    // the axis for nothing.
    for (double level : in.band_levels)
      if (const CurveLimit* l = find_limit(p, level)) {
        take(l->lower);
        take(l->upper);
      }
  }
  for (const StationCurve& s : in.stations)
    for (double q : s.quantiles) take(q);
  for (const CurveSeries& s : in.series)
    for (const CurvePoint& p : s.points) {
      take(p.estimate);
      if (const CurveLimit* l = find_limit(p, s.whisker_level)) {
        take(l->lower);
        take(l->upper);
      }
    }
  // With no usable value the plot still gets a decade to show, 1 to 10.
  if (!(lo <= hi)) lo = 1.0, hi = 10.0;
  double ylo = log_floor_125(lo), yhi = log_ceil_125(hi);
  // Data that all equal one round value, say 100, floor and ceil to the same number; the axis then
  // runs from 100 to 1000 instead of having no length.
  if (yhi <= ylo) yhi = ylo * 10.0;
  CurveLayout L;
  L.width = WIDTH;
  L.height = HEIGHT;
  L.x = ProbabilityAxis{AEP_LO, AEP_HI, LEFT, RIGHT};
  // BOTTOM goes with the low end because SVG y coordinates grow downwards.
  L.y = Log10Axis{ylo, yhi, BOTTOM, TOP};
  return L;
}

namespace {
// A warning's statement without its explanation (what follows the first
// colon), so that it fits on the one line above the plot.
std::string headline(const std::string& warning) {
  // The space is part of the search, so a colon inside a time or ratio such as 1:100 does not cut
  // the text. Without a match the whole warning is kept.
  const std::size_t colon = warning.find(": ");
  return colon == std::string::npos ? warning : warning.substr(0, colon);
}
}  // namespace

// Builds the picture group by group; each open needs its matching close before the next group
// starts. The input is only read, and the helper lambdas and pointers below refer into it and into
// L for the length of this call.
std::string frequency_curve_svg(const CurveInput& in) {
  const CurveLayout L = curve_layout(in);
  Svg svg(L.width, L.height, {Attr("class", "kelvor-curve"), Attr("role", "img"),
                              Attr("aria-label", "Flood-frequency curve of " + in.site_id)});
  svg.style(CSS, "kelvor-curve");
  svg.leaf("rect", {Attr("x", 0.0), Attr("y", 0.0), Attr("width", L.width),
                    Attr("height", L.height), Attr("fill", "#ffffff")});

  svg.text_fitted(LEFT, 24.0, "Flood-frequency curve \u2014 " + in.site_id, TITLE_CHARS, {Attr("class", "title")});
  // A warning takes the subtitle's place. Just the first one is spelled out, and "(and more)"
  // tells that others exist.
  if (in.warnings.empty())
    svg.text(LEFT, 43.0,
             in.subtitle.empty() ? "Regional estimates with prediction limits; pooled stations\u2019 own quantiles behind"
                                 : in.subtitle,
             {Attr("class", "subtitle")});
  else
    svg.text(LEFT, 43.0, "Warning: " + headline(in.warnings.front()) + (in.warnings.size() > 1 ? " (and more)" : ""),
             {Attr("class", "curve-warning")});

  // Grid and tick labels.
  svg.open("g", {Attr("class", "axes")});
  const std::vector<double> yt = log_ticks(L.y.lo, L.y.hi);
  // Up to three decades each 1-2-5 line is labelled; over a longer span only the powers of ten
  // are, to keep the labels apart. The small factor lets a ratio of exactly 1000 pass despite
  // rounding.
  const bool label_all = L.y.hi / L.y.lo <= 1000.0 * (1 + 1e-9);
  for (double v : yt) {
    const double y = L.y.position(v);
    // The allowance keeps a log10 just under a whole number from dropping a decade, which would
    // give 1000 a mantissa of 10 and draw it as a minor line. For 200 the mantissa is 2, so it is
    // minor.
    const double mant = v / std::pow(10.0, std::floor(std::log10(v) + 1e-9));
    const bool decade = std::fabs(mant - 1.0) < 1e-6;
    svg.leaf("line", {Attr("class", decade ? "grid-major" : "grid"), Attr("x1", LEFT), Attr("x2", RIGHT),
                      Attr("y1", y), Attr("y2", y)});
    if (label_all || decade)
      svg.text(LEFT - 6.0, y + 4.0, tick_text(v),
               {Attr("class", "tick"), Attr("text-anchor", "end"), Attr("data-value", fixed(v, 6))});
  }
  for (int T : RECURRENCE_INTERVALS) {
    // A T of 50 years becomes aep 0.02, labelled "2%" above "50-yr".
    const double aep = 1.0 / T;
    const double x = L.x.position(aep);
    svg.leaf("line", {Attr("class", "grid-major"), Attr("x1", x), Attr("x2", x), Attr("y1", TOP),
                      Attr("y2", BOTTOM)});
    svg.text(x, BOTTOM + 16.0, fixed(100.0 * aep, 0) + "%",
             {Attr("class", "tick"), Attr("text-anchor", "middle"), Attr("data-aep", fixed(aep, 4))});
    svg.text(x, BOTTOM + 30.0, std::to_string(T) + "-yr", {Attr("class", "tick2"), Attr("text-anchor", "middle")});
  }
  svg.leaf("rect", {Attr("class", "frame"), Attr("x", LEFT), Attr("y", TOP), Attr("width", RIGHT - LEFT),
                    Attr("height", BOTTOM - TOP)});
  svg.text((LEFT + RIGHT) / 2.0, BOTTOM + 52.0,
           "Annual exceedance probability, percent (normal-probability scale) \u00b7 recurrence interval, years",
           {Attr("class", "axis-label"), Attr("text-anchor", "middle")});
  const double ymid = (TOP + BOTTOM) / 2.0;
  svg.text(22.0, ymid, std::string("Peak discharge (") + flow_unit(in.units) + ")",
           {Attr("class", "axis-label"), Attr("text-anchor", "middle"),
            Attr("transform", "rotate(-90 22 " + fixed(ymid, 2) + ")")});
  svg.close();

  std::vector<const CurvePoint*> pts;
  // A point needs T above 0 for the 1/T in px and a positive estimate for the log axis. Bands and
  // estimates both use this filtered list, so they share their x positions.
  for (const CurvePoint& p : in.points)
    if (p.T > 0 && p.estimate > 0.0) pts.push_back(&p);
  const auto px = [&](int T) { return L.x.position(1.0 / T); };

  // Bands, widest first so the narrower one lies on top.
  std::vector<double> drawn_levels;
  svg.open("g", {Attr("class", "bands")});
  // The levels are taken in the order given and not sorted here, so the caller must list the
  // widest first for the narrower ones to stay visible.
  for (double level : in.band_levels) {
    std::vector<Point> upper, lower;
    bool complete = !pts.empty();
    for (const CurvePoint* p : pts) {
      const CurveLimit* l = find_limit(*p, level);
      // One missing or non-positive limit drops the whole band, since a polygon over the remaining
      // points would suggest limits that were not given. Skipped levels stay out of drawn_levels
      // and so out of the legend.
      if (!l || !(l->lower > 0.0) || !(l->upper > 0.0)) {
        complete = false;
        break;
      }
      upper.push_back({px(p->T), L.y.position(l->upper)});
      lower.push_back({px(p->T), L.y.position(l->lower)});
    }
    if (!complete) continue;
    drawn_levels.push_back(level);
    // Runs along the upper limits and back along the lower ones: for points A and B the corners
    // are upper A, upper B, lower B, lower A. With the lower side in forward order the outline
    // would cross itself.
    std::vector<Point> ring = upper;
    ring.insert(ring.end(), lower.rbegin(), lower.rend());
    svg.leaf("polygon", {Attr("class", band_class(level)), Attr("data-level", level_name(level)),
                         Attr("fill", band_fill(level)), Attr("points", points(ring))});
  }
  svg.close();

  svg.open("g", {Attr("class", "stations")});
  for (const StationCurve& s : in.stations) {
    std::vector<Point> line;
    // Quantile i belongs to in.points[i], so this loop must index the unfiltered points and not
    // pts. A shorter quantile list ends the line early, and a skipped value lets its neighbours be
    // joined directly.
    for (size_t i = 0; i < in.points.size() && i < s.quantiles.size(); ++i)
      if (in.points[i].T > 0 && s.quantiles[i] > 0.0)
        line.push_back({px(in.points[i].T), L.y.position(s.quantiles[i])});
    if (line.empty()) continue;
    // Opened rather than written as a leaf so that it can hold a title, which browsers show as a
    // tooltip.
    svg.open("polyline", {Attr("class", "station"), Attr("data-station", s.station), Attr("points", points(line))});
    svg.title("Station " + s.station);
    svg.close();
  }
  svg.close();

  svg.open("g", {Attr("class", "estimates")});
  std::vector<Point> line;
  for (const CurvePoint* p : pts) line.push_back({px(p->T), L.y.position(p->estimate)});
  // The line is written before the circles so that their white fill covers it at each point.
  svg.leaf("polyline", {Attr("class", "estimate-line"), Attr("points", points(line))});
  for (const CurvePoint* p : pts) {
    svg.open("circle", {Attr("class", "estimate"), Attr("data-T", p->T), Attr("data-Q", fixed(p->estimate, 4)),
                        Attr("cx", px(p->T)), Attr("cy", L.y.position(p->estimate)), Attr("r", 4.5)});
    svg.title(std::to_string(p->T) + "-year peak: " + discharge_text(p->estimate) + " " + flow_unit(in.units));
    svg.close();
  }
  svg.close();

  for (std::size_t k = 0; k < in.series.size(); ++k) {
    const CurveSeries& s = in.series[k];
    // Series alternate left and right of the true position and move outwards in pairs: k = 0, 1,
    // 2, 3 give shifts of -5, 5, -10 and 10 px. The regional estimate keeps the unshifted place.
    const double shift = SERIES_STEP * (static_cast<double>(k / 2) + 1.0) * (k % 2 == 0 ? -1.0 : 1.0);
    svg.open("g", {Attr("class", "series s-" + s.name), Attr("data-series", s.name)});
    std::vector<Point> sline;
    for (const CurvePoint& p : s.points)
      if (p.T > 0 && p.estimate > 0.0) sline.push_back({px(p.T) + shift, L.y.position(p.estimate)});
    svg.leaf("polyline", {Attr("class", "series-line"), Attr("points", points(sline))});
    for (const CurvePoint& p : s.points) {
      if (!(p.T > 0 && p.estimate > 0.0)) continue;
      const double x = px(p.T) + shift;
      // Without a usable limit at the whisker level only the bar is left out; the point is still
      // drawn. The bar comes first so that the square lies over it.
      if (const CurveLimit* l = find_limit(p, s.whisker_level); l && l->lower > 0.0 && l->upper > 0.0)
        svg.leaf("line", {Attr("class", "whisker"), Attr("data-T", p.T), Attr("data-lower", fixed(l->lower, 4)),
                          Attr("data-upper", fixed(l->upper, 4)), Attr("x1", x), Attr("x2", x),
                          Attr("y1", L.y.position(l->lower)), Attr("y2", L.y.position(l->upper))});
      const double y = L.y.position(p.estimate);
      // The square is 7 px wide, so 3.5 is taken off to centre it on the point.
      svg.open("rect", {Attr("class", "series-point"), Attr("data-T", p.T), Attr("data-Q", fixed(p.estimate, 4)),
                        Attr("x", x - 3.5), Attr("y", y - 3.5), Attr("width", 7.0), Attr("height", 7.0)});
      svg.title(s.label + ", " + std::to_string(p.T) + "-year: " + discharge_text(p.estimate) + " " +
                flow_unit(in.units));
      svg.close();
    }
    svg.close();
  }

  // Legend, right of the plot area.
  const double lx = RIGHT + 20.0;
  // ly is the centre line of the current legend row. Each entry moves it down by its own height,
  // so optional entries leave no gap.
  double ly = TOP + 8.0;
  svg.open("g", {Attr("class", "legend")});
  svg.leaf("line", {Attr("class", "estimate-line-key"), Attr("x1", lx), Attr("x2", lx + 26.0), Attr("y1", ly),
                    Attr("y2", ly)});
  svg.leaf("circle", {Attr("class", "estimate-key"), Attr("cx", lx + 13.0), Attr("cy", ly), Attr("r", 4.5)});
  svg.text(lx + 34.0, ly + 4.0, "Regional estimate", {Attr("class", "legend")});
  ly += 24.0;
  // Reversed from the drawing order, so that with the widest band drawn first the narrowest is
  // listed first.
  for (auto it = drawn_levels.rbegin(); it != drawn_levels.rend(); ++it) {
    // The swatch's class is not "band": it must not count as one.
    svg.leaf("rect", {Attr("class", "band-key"), Attr("data-level", level_name(*it)), Attr("fill", band_fill(*it)),
                      Attr("x", lx), Attr("y", ly - 7.0), Attr("width", 26.0), Attr("height", 14.0)});
    svg.text(lx + 34.0, ly + 4.0, level_name(*it) + "% prediction limits", {Attr("class", "legend")});
    ly += 24.0;
  }
  if (!in.stations.empty()) {
    svg.leaf("line", {Attr("class", "station-key"), Attr("x1", lx), Attr("x2", lx + 26.0), Attr("y1", ly),
                      Attr("y2", ly), Attr("style", "stroke-opacity:.8")});
    svg.text(lx + 34.0, ly + 4.0, "Pooled station (" + std::to_string(in.stations.size()) + ")",
             {Attr("class", "legend")});
    ly += 24.0;
  }
  for (const CurveSeries& s : in.series) {
    // The group repeats the class of the plotted series so that the same stylesheet rules colour
    // its key.
    svg.open("g", {Attr("class", "s-" + s.name)});
    svg.leaf("line", {Attr("class", "series-line"), Attr("x1", lx), Attr("x2", lx + 26.0), Attr("y1", ly),
                      Attr("y2", ly)});
    svg.leaf("rect", {Attr("class", "series-point"), Attr("x", lx + 9.5), Attr("y", ly - 3.5), Attr("width", 7.0),
                      Attr("height", 7.0)});
    svg.close();
    svg.text(lx + 34.0, ly + 4.0, s.label, {Attr("class", "legend")});
    // A series entry has two text lines, 16 px apart, and takes 40 px in all.
    ly += 16.0;
    svg.text(lx + 34.0, ly + 4.0, "(bar: " + level_name(s.whisker_level) + "% limits)", {Attr("class", "legend")});
    ly += 24.0;
  }
  svg.close();
  return svg.finish();
}

}  // namespace kelvor::detail::plot
