/*
 * Draws groups of small line charts as one SVG picture, with one x range shared by all panels and
 * one y range per group. line_panels_svg first takes the axes from panels_layout and then draws
 * the legend and each panel by the same group and panel index, so both functions must walk the
 * input alike. The list from series_names ties the rest together: it sets the legend's height in
 * the layout, its entries in the drawing and the style of each line, so a name looks the same in
 * every panel.
 */
#include "plot/line_panels.h"

#include <algorithm>
#include <cmath>

#include "plot/svg.h"

namespace kelvor::detail::plot {

namespace {

constexpr double WIDTH = 780.0;
constexpr double TOP = 54.0;            // title
constexpr double LEGEND_H = 30.0;
constexpr double GROUP_HEAD = 26.0;     // heading of a group
constexpr double PANEL_H = 150.0;       // plot area of a panel
constexpr double PANEL_TITLE = 18.0;
constexpr double PANEL_BELOW = 36.0;    // tick labels and the x label
// LEFT has to hold the tick numbers and the turned y label, which is centred 38 units left of the
// plot area.
constexpr double LEFT = 70.0, RIGHT = 760.0, GAP = 26.0;

// Keep each colour in the seven-character form with a hash sign, because the point markers cut it
// out of the style string by position.
const char* const PALETTE[] = {"#0b3d75", "#d95f02", "#1b9e77", "#7570b3", "#e7298a", "#66a61e", "#a6761d", "#666666"};
// The dash changes after each run of eight colours, the empty one meaning a solid line, which
// gives 32 distinct styles before they repeat.
const char* const DASHES[] = {"", "6 3", "2 2", "8 3 2 3"};

const char* CSS =
    "text{font-family:'DejaVu Sans','Liberation Sans',Arial,Helvetica,sans-serif;fill:#222}"
    ".title{font-size:17px;font-weight:bold}.heading{font-size:13px;font-weight:bold}"
    ".panel-title{font-size:12px;font-weight:bold}.tick{font-size:10px}.axis-label{font-size:11px}"
    ".legend{font-size:11.5px}.grid{stroke:#e6e6e6;stroke-width:1}.frame{fill:none;stroke:#444;stroke-width:1}"
    ".reference{stroke:#c0392b;stroke-width:1;stroke-dasharray:5 3}.series{fill:none;stroke-width:1.8}";

// Starts inside out, so the first finite value sets both ends and a span that took none still
// reports empty. NaN and infinities are ignored, which keeps gaps in the data from spoiling an
// axis.
struct Span {
  double lo = HUGE_VAL, hi = -HUGE_VAL;
  void take(double v) {
    if (std::isfinite(v)) lo = std::min(lo, v), hi = std::max(hi, v);
  }
  bool empty() const { return !(lo <= hi); }
};

// Finds the fewest decimals, up to six, that write the step exactly, so that all labels of an axis
// match: a step of 0.25 becomes whole at 25 and gives two decimals.
std::string tick_text(double v, double step) {
  int decimals = 0;
  while (decimals < 6 && std::fabs(step * std::pow(10.0, decimals) - std::round(step * std::pow(10.0, decimals))) > 1e-6)
    ++decimals;
  return fixed(v, decimals);
}

// Names are kept in order of first appearance, and that position picks the colour and dash;
// reordering the input therefore recolours the lines.
std::vector<std::string> series_names(const PanelsInput& in) {
  std::vector<std::string> names;
  for (const PanelGroup& g : in.groups)
    for (const Panel& p : g.panels)
      for (const Series& s : p.series)
        if (std::find(names.begin(), names.end(), s.name) == names.end()) names.push_back(s.name);
  return names;
}

// Where each legend entry starts: left to right under the title, a new row
// whenever the next entry would pass the right margin.
constexpr double LEGEND_ROW = 18.0;
std::vector<Point> legend_places(const std::vector<std::string>& names) {
  std::vector<Point> at;
  double lx = LEFT, ly = TOP;
  for (const std::string& n : names) {
    // The 42 units are 30 up to the start of the text and 12 of space after it. Seven units per
    // byte only estimate the text's width.
    const double w = 42.0 + 7.0 * static_cast<double>(n.size());
    // The trailing 12 units may pass the margin. Names of ten letters take 112 units, so six fit
    // in a row and the seventh wraps. Asking for lx > LEFT keeps an overlong name from leaving an
    // empty row before it.
    if (lx > LEFT && lx + w - 12.0 > RIGHT) {
      lx = LEFT;
      ly += LEGEND_ROW;
    }
    at.push_back({lx, ly});
    lx += w;
  }
  return at;
}

// Height of the legend rows after the first, whose room is already in LEGEND_H: three rows add 36.
double legend_extra(const std::vector<std::string>& names) {
  const std::vector<Point> at = legend_places(names);
  return at.empty() ? 0.0 : at.back().y - TOP;
}

// Neighbouring plot areas stand GAP + 40 apart to make room for the right one's y label and ticks.
// Two columns give (690 - 66) / 2 = 312 units each. panels_layout must step by the same distance.
double panel_width(const PanelsInput& in) {
  const int cols = std::max(1, in.columns);
  return (RIGHT - LEFT - (cols - 1) * (GAP + 40.0)) / cols;
}

}  // namespace

PanelsLayout panels_layout(const PanelsInput& in) {
  PanelsLayout L;
  L.width = WIDTH;
  const int cols = std::max(1, in.columns);
  const double pw = panel_width(in);
  Span xs;
  for (const PanelGroup& g : in.groups)
    for (const Panel& p : g.panels)
      for (const Series& s : p.series)
        for (double v : s.x) xs.take(v);
  if (xs.empty()) xs.lo = 0.0, xs.hi = 1.0;
  // A single x value would leave an axis without extent, so 5 becomes the range 4 to 6.
  if (xs.hi == xs.lo) xs.lo -= 1.0, xs.hi += 1.0;

  double y = TOP + LEGEND_H + legend_extra(series_names(in));
  for (const PanelGroup& g : in.groups) {
    y += GROUP_HEAD;
    Span ys;
    for (const Panel& p : g.panels)
      for (const Series& s : p.series)
        for (double v : s.y) ys.take(v);
    // Taken into the span before the ticks are chosen, so that the reference counts towards the
    // automatic range.
    if (g.reference) ys.take(*g.reference);
    if (ys.empty()) ys.lo = 0.0, ys.hi = 1.0;
    std::vector<double> t = linear_ticks(ys.lo, ys.hi, 4);
    // A limit set on the group wins over the outermost tick.
    double ylo = g.y_min ? *g.y_min : t.front();
    double yhi = g.y_max ? *g.y_max : t.back();
    // A set limit can lie beyond the data: y_min = 5 with a top tick of 3 gives 5 to 6 instead of
    // an inverted axis.
    if (yhi <= ylo) yhi = ylo + 1.0;
    std::vector<PanelLayout> row;
    for (size_t i = 0; i < g.panels.size(); ++i) {
      // Panels fill row by row: with two columns, index 3 lands in row 1, column 1.
      const int r = static_cast<int>(i) / cols, c = static_cast<int>(i) % cols;
      const double x0 = LEFT + c * (pw + GAP + 40.0);
      const double top = y + r * (PANEL_TITLE + PANEL_H + PANEL_BELOW) + PANEL_TITLE;
      row.push_back({LinearAxis{xs.lo, xs.hi, x0, x0 + pw}, LinearAxis{ylo, yhi, top + PANEL_H, top}});
    }
    // Pushed for an empty group as well, so that the indices of L.panels stay those of in.groups.
    L.panels.push_back(row);
    // Rounds up, so five panels in two columns take three rows of 204 units.
    const int rows = (static_cast<int>(g.panels.size()) + cols - 1) / cols;
    y += rows * (PANEL_TITLE + PANEL_H + PANEL_BELOW);
  }
  L.height = y + 8.0;
  return L;
}

std::string line_panels_svg(const PanelsInput& in) {
  const PanelsLayout L = panels_layout(in);
  const std::vector<std::string> names = series_names(in);
  const auto style_of = [&](const std::string& name) {
    const size_t k = std::find(names.begin(), names.end(), name) - names.begin();
    std::string st = std::string("stroke:") + PALETTE[k % 8];
    const char* dash = DASHES[(k / 8) % 4];
    if (*dash) st += std::string(";stroke-dasharray:") + dash;
    return st;
  };

  Svg svg(L.width, L.height, {Attr("class", "kelvor-panels"), Attr("role", "img"), Attr("aria-label", in.title)});
  svg.style(CSS, "kelvor-panels");
  svg.leaf("rect", {Attr("x", 0.0), Attr("y", 0.0), Attr("width", L.width), Attr("height", L.height),
                    Attr("fill", "#ffffff")});
  svg.text(LEFT, 26.0, in.title, {Attr("class", "title")});

  // Legend under the title, in as many rows as the width needs.
  svg.open("g", {Attr("class", "legend")});
  const std::vector<Point> places = legend_places(names);
  for (std::size_t k = 0; k < names.size(); ++k) {
    const double lx = places[k].x, ly = places[k].y;
    svg.leaf("line", {Attr("class", "series"), Attr("style", style_of(names[k])), Attr("x1", lx),
                      Attr("x2", lx + 24.0), Attr("y1", ly), Attr("y2", ly)});
    svg.text(lx + 30.0, ly + 4.0, names[k], {Attr("class", "legend")});
  }
  svg.close();

  for (size_t gi = 0; gi < in.groups.size(); ++gi) {
    const PanelGroup& g = in.groups[gi];
    // Must come before the next line, which reads the group's first panel.
    if (g.panels.empty()) continue;
    const PanelLayout& first = L.panels[gi][0];
    svg.text(LEFT, first.y.p_hi - PANEL_TITLE - 10.0, g.heading, {Attr("class", "heading")});
    for (size_t pi = 0; pi < g.panels.size(); ++pi) {
      const Panel& p = g.panels[pi];
      const PanelLayout& A = L.panels[gi][pi];
      svg.open("g", {Attr("class", "panel"), Attr("data-group", g.heading), Attr("data-title", p.title)});
      svg.text(A.x.p_lo, A.y.p_hi - 5.0, p.title, {Attr("class", "panel-title")});
      const std::vector<double> yt = linear_ticks(A.y.lo, A.y.hi, 4);
      const double ystep = yt.size() > 1 ? yt[1] - yt[0] : 1.0;
      for (double v : yt) {
        // Ticks can fall outside the axis, for instance when y_min or y_max cuts it short; the
        // small tolerance keeps one that misses the edge by rounding alone.
        if (v < A.y.lo - 1e-9 || v > A.y.hi + 1e-9) continue;
        const double y = A.y.position(v);
        svg.leaf("line", {Attr("class", "grid"), Attr("x1", A.x.p_lo), Attr("x2", A.x.p_hi), Attr("y1", y), Attr("y2", y)});
        svg.text(A.x.p_lo - 5.0, y + 3.5, tick_text(v, ystep), {Attr("class", "tick"), Attr("text-anchor", "end")});
      }
      const std::vector<double> xt = linear_ticks(A.x.lo, A.x.hi, 4);
      const double xstep = xt.size() > 1 ? xt[1] - xt[0] : 1.0;
      for (double v : xt) {
        if (v < A.x.lo - 1e-9 || v > A.x.hi + 1e-9) continue;
        const double x = A.x.position(v);
        svg.leaf("line", {Attr("class", "grid"), Attr("x1", x), Attr("x2", x), Attr("y1", A.y.p_hi), Attr("y2", A.y.p_lo)});
        svg.text(x, A.y.p_lo + 13.0, tick_text(v, xstep), {Attr("class", "tick"), Attr("text-anchor", "middle")});
      }
      // Drawn before the series so that the data lines lie on top of it.
      if (g.reference) {
        const double y = A.y.position(*g.reference);
        svg.leaf("line", {Attr("class", "reference"), Attr("data-value", fixed(*g.reference, 4)), Attr("x1", A.x.p_lo),
                          Attr("x2", A.x.p_hi), Attr("y1", y), Attr("y2", y)});
      }
      svg.leaf("rect", {Attr("class", "frame"), Attr("x", A.x.p_lo), Attr("y", A.y.p_hi),
                        Attr("width", A.x.p_hi - A.x.p_lo), Attr("height", A.y.p_lo - A.y.p_hi)});
      svg.text((A.x.p_lo + A.x.p_hi) / 2.0, A.y.p_lo + 28.0, in.x_label,
               {Attr("class", "axis-label"), Attr("text-anchor", "middle")});
      // The label is turned about its own anchor; a plain rotation would swing it around the
      // picture's origin.
      const double ym = (A.y.p_lo + A.y.p_hi) / 2.0, xl = A.x.p_lo - 38.0;
      svg.text(xl, ym, g.y_label,
               {Attr("class", "axis-label"), Attr("text-anchor", "middle"),
                Attr("transform", "rotate(-90 " + fixed(xl, 2) + " " + fixed(ym, 2) + ")")});
      for (const Series& s : p.series) {
        // A gap in the data (a non-finite value) starts a new piece of line.
        std::vector<std::vector<Point>> pieces(1);
        // If x and y differ in length, the surplus values are left out.
        const size_t n = std::min(s.x.size(), s.y.size());
        for (size_t i = 0; i < n; ++i) {
          if (!std::isfinite(s.x[i]) || !std::isfinite(s.y[i])) {
            // Several gaps in a row open just one new piece: 1, 2, NaN, NaN, 4 gives the pieces 1,
            // 2 and 4.
            if (!pieces.back().empty()) pieces.emplace_back();
            continue;
          }
          pieces.back().push_back({A.x.position(s.x[i]), A.y.position(s.y[i])});
        }
        for (const std::vector<Point>& piece : pieces)
          if (!piece.empty())
            svg.leaf("polyline", {Attr("class", "series"), Attr("data-series", s.name), Attr("style", style_of(s.name)),
                                  Attr("points", points(piece))});
        // Skips the seven characters of the stroke property's name and colon, then takes the seven
        // of the colour, leaving any dash behind.
        const std::string colour = style_of(s.name).substr(7, 7);
        // The circles also make a value between two gaps visible, since a polyline of one point
        // shows no line.
        for (size_t i = 0; i < n; ++i)
          if (std::isfinite(s.x[i]) && std::isfinite(s.y[i]))
            svg.leaf("circle", {Attr("class", "point"), Attr("data-series", s.name), Attr("data-x", fixed(s.x[i], 4)),
                                Attr("data-y", fixed(s.y[i], 4)), Attr("cx", A.x.position(s.x[i])),
                                Attr("cy", A.y.position(s.y[i])), Attr("r", 2.2), Attr("fill", colour)});
      }
      svg.close();
    }
  }
  return svg.finish();
}

}  // namespace kelvor::detail::plot
