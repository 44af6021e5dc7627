/*
 * Draws the pooled stations as an SVG map. The finite coordinates of the database, pool and site
 * give a bounding box, from which map_projection fixes one scale and the picture's height; every
 * later position goes through that projection. pool_map_svg then writes the layers from back to
 * front, because SVG paints in document order: background, graticule, database extent, small dots,
 * pooled circles, star, frame, scale bar and legend. Longitudes are degrees west throughout, so
 * the western edge holds the larger number.
 */
#include "plot/pool_map.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "kelvor/constants.h"
#include "plot/axes.h"
#include "plot/labels.h"
#include "plot/svg.h"

namespace kelvor::detail::plot {

namespace {

constexpr double PI = 3.14159265358979323846;
// The 180 px between RIGHT and WIDTH hold the legend, which starts 20 px right of the frame.
constexpr double WIDTH = 780.0;
// Characters of the title that fit beside the left margin at 17 px bold
// (about 11.5 px a capital); a longer site name is cut with an ellipsis.
constexpr std::size_t TITLE_CHARS = static_cast<std::size_t>((WIDTH - 64.0 - 16.0) / 11.5);
constexpr double LEFT = 64.0, RIGHT = 600.0, TOP = 62.0;
// Upper limit only: when the width limits the scale, the plot and the whole picture come out
// shorter.
constexpr double MAX_PLOT_HEIGHT = 420.0;
constexpr double BELOW = 58.0;  // under the plot: tick labels and axis label

// .pooled sets no fill here because a style rule would override the fill attribute that carries
// each circle's rank colour. The legend's star and dot repeat the .site and .db colours as
// attributes, so change them together.
const char* CSS =
    "text{font-family:'DejaVu Sans','Liberation Sans',Arial,Helvetica,sans-serif;fill:#222}"
    ".title{font-size:17px;font-weight:bold}.subtitle{font-size:12px;fill:#555}"
    ".tick{font-size:11px}.axis-label{font-size:12.5px}.legend{font-size:11.5px}"
    ".grid{stroke:#ececec;stroke-width:1}.frame{fill:none;stroke:#444;stroke-width:1}"
    ".extent{fill:#f6f8fb;stroke:#b9c4d0;stroke-width:1;stroke-dasharray:4 3}"
    ".db{fill:#a8a8a8}"
    ".pooled{stroke:#fff;stroke-width:.8;fill-opacity:.92}"
    ".site{fill:#d7301f;stroke:#fff;stroke-width:1.2}"
    ".scale-bar line{stroke:#222;stroke-width:1.5}.scale-bar rect{stroke:#222;stroke-width:1}";

struct Box {
  double west = 0, east = 0, south = 0, north = 0;  // east: smallest lon_west
};

// Over the database alone, or with the pool and the site too.
Box extent_of(const MapInput& in, bool everything = true) {
  // Starts inside out so that the first finite point sets all four sides. If no point is finite,
  // west stays below east, which map_projection uses to recognise an empty box.
  Box b{-HUGE_VAL, HUGE_VAL, HUGE_VAL, -HUGE_VAL};
  const auto take = [&](double lat, double lon) {
    // One NaN or infinity drops the whole point; half a coordinate pair must not stretch the box.
    if (!std::isfinite(lat) || !std::isfinite(lon)) return;
    b.west = std::max(b.west, lon);
    b.east = std::min(b.east, lon);
    b.south = std::min(b.south, lat);
    b.north = std::max(b.north, lat);
  };
  for (const MapStation& s : in.database) take(s.lat, s.lon_west);
  if (!everything) return b;
  for (const PooledStation& s : in.pool) take(s.lat, s.lon_west);
  take(in.site_lat, in.site_lon_west);
  return b;
}

// The dark end of the ramp for rank 1, the light end for the last rank.
std::string rank_colour(int rank, int n) {
  // A pool of one takes the dark end and avoids 0/0. Rank 3 of 5 gives t = 0.5, hence (83, 125,
  // 166) or #537da6. The clamp keeps each channel within two hex digits even when a rank lies
  // outside 1..n.
  const double t = n > 1 ? std::clamp((rank - 1.0) / (n - 1.0), 0.0, 1.0) : 0.0;
  const double dark[3] = {8, 48, 107}, light[3] = {158, 202, 225};
  char buf[16];
  std::snprintf(buf, sizeof buf, "#%02x%02x%02x", static_cast<int>(std::lround(dark[0] + t * (light[0] - dark[0]))),
                static_cast<int>(std::lround(dark[1] + t * (light[1] - dark[1]))),
                static_cast<int>(std::lround(dark[2] + t * (light[2] - dark[2]))));
  return buf;
}

// Ten corners, 36 degrees apart, alternate between the outer and inner radius. The first angle is
// -90 degrees, which points up because y grows downwards.
std::vector<Point> star(double cx, double cy, double r_out) {
  std::vector<Point> p;
  const double r_in = r_out * 0.42;
  for (int k = 0; k < 10; ++k) {
    const double a = -PI / 2.0 + k * PI / 5.0;
    const double r = (k % 2 == 0) ? r_out : r_in;
    p.push_back({cx + r * std::cos(a), cy + r * std::sin(a)});
  }
  return p;
}

std::string degrees_label(double v, char hemisphere) {
  // The tolerance lets a tick such as 97.9999999999 print as a whole degree; 98.5 keeps its
  // decimal.
  const bool whole = std::fabs(v - std::round(v)) < 1e-9;
  return (whole ? fixed(v, 0) : fixed(v, 1)) + "\u00b0" + hemisphere;
}

}  // namespace

// The difference is taken as west minus lon_west so that x grows as the longitude falls towards
// the east.
double MapProjection::x(double lon_west) const {
  return LEFT + (west - lon_west) * px_per_degree_lat * std::cos(mid_lat * PI / 180.0);
}
double MapProjection::y(double lat) const { return TOP + (north - lat) * px_per_degree_lat; }

MapProjection map_projection(const MapInput& in) {
  Box b = extent_of(in);
  // Written as a negated comparison to catch the untouched infinite box; a one-degree square then
  // stands in so that the scale stays finite. A single point has west equal to east and passes.
  if (!(b.west >= b.east)) b = {1.0, 0.0, 0.0, 1.0};
  MapProjection P;
  P.mid_lat = (b.south + b.north) / 2.0;
  // Used as a divisor below, so the mid-latitude has to stay clear of the poles.
  const double c = std::cos(P.mid_lat * PI / 180.0);
  // A margin of 4 percent of the larger span (at least 0.05 degrees) keeps the
  // outermost dots off the frame.
  const double span = std::max({(b.west - b.east) * c, b.north - b.south, 0.1});
  // In degrees of latitude; dividing by c turns it into degrees of longitude with the same width
  // in pixels. The 0.05 floor applies up to a span of 1.25 degrees and also keeps dlon and dlat
  // above zero for a lone point.
  const double pad = std::max(0.04 * span, 0.05);
  const double dlon = (b.west - b.east) + 2.0 * pad / c;
  const double dlat = (b.north - b.south) + 2.0 * pad;
  // The smaller scale wins so that both directions fit. A lone point has a padded box of 0.1 by
  // 0.1 degrees after the cosine, so the scale is min(5360, 4200) = 4200 px per degree.
  P.px_per_degree_lat = std::min((RIGHT - LEFT) / (dlon * c), MAX_PLOT_HEIGHT / dlat);
  // Centre the data in the width when the height limits the scale.
  const double used_w = dlon * c * P.px_per_degree_lat;
  // Half the unused width, converted back to degrees, moves the left edge further west. In the
  // lone-point case 420 of 536 px are used, leaving 58 px on either side.
  P.west = b.west + pad / c + ((RIGHT - LEFT) - used_w) / 2.0 / (c * P.px_per_degree_lat);
  P.north = b.north + pad;
  P.width = WIDTH;
  P.height = TOP + dlat * P.px_per_degree_lat + BELOW;
  return P;
}

std::string pool_map_svg(const MapInput& in) {
  const MapProjection P = map_projection(in);
  // Undoes the sum in map_projection, so both must use the same BELOW.
  const double bottom = P.height - BELOW;
  const double c = std::cos(P.mid_lat * PI / 180.0);
  // The projection solved backwards for the frame's right and lower edges, which lie beyond the
  // data by the padding and any centring.
  const double east = P.west - (RIGHT - LEFT) / (P.px_per_degree_lat * c);
  const double south = P.north - (bottom - TOP) / P.px_per_degree_lat;

  Svg svg(P.width, P.height, {Attr("class", "kelvor-map"), Attr("role", "img"),
                              Attr("aria-label", "Map of the pooled stations of " + in.site_id)});
  // The scope has to match the root's class above, or none of the rules would apply.
  svg.style(CSS, "kelvor-map");
  svg.leaf("rect", {Attr("x", 0.0), Attr("y", 0.0), Attr("width", P.width), Attr("height", P.height),
                    Attr("fill", "#ffffff")});
  svg.text_fitted(LEFT, 24.0, "Pooled stations \u2014 " + in.site_id, TITLE_CHARS, {Attr("class", "title")});
  svg.text(LEFT, 43.0,
           std::to_string(in.pool.size()) + " of " + std::to_string(in.database.size()) +
               " stations pooled; darker is more similar, larger is a larger drainage area",
           {Attr("class", "subtitle")});

  // Graticule with labels in whole (or half) degrees.
  svg.open("g", {Attr("class", "axes")});
  // East comes first because it is the smaller number in degrees west.
  for (double lon : linear_ticks(east, P.west, 6)) {
    if (lon < east - 1e-9 || lon > P.west + 1e-9) continue;
    const double x = P.x(lon);
    svg.leaf("line", {Attr("class", "grid"), Attr("x1", x), Attr("x2", x), Attr("y1", TOP), Attr("y2", bottom)});
    svg.text(x, bottom + 16.0, degrees_label(lon, 'W'), {Attr("class", "tick"), Attr("text-anchor", "middle")});
  }
  for (double lat : linear_ticks(south, P.north, 5)) {
    if (lat < south - 1e-9 || lat > P.north + 1e-9) continue;
    const double y = P.y(lat);
    svg.leaf("line", {Attr("class", "grid"), Attr("x1", LEFT), Attr("x2", RIGHT), Attr("y1", y), Attr("y2", y)});
    svg.text(LEFT - 6.0, y + 4.0, degrees_label(lat, 'N'), {Attr("class", "tick"), Attr("text-anchor", "end")});
  }
  svg.text((LEFT + RIGHT) / 2.0, bottom + 40.0, "Longitude (degrees west)",
           {Attr("class", "axis-label"), Attr("text-anchor", "middle")});
  const double ymid = (TOP + bottom) / 2.0;
  // The rotation turns about the text's own anchor, so 16 and ymid must agree with the position
  // given.
  svg.text(16.0, ymid, "Latitude (degrees north)",
           {Attr("class", "axis-label"), Attr("text-anchor", "middle"),
            Attr("transform", "rotate(-90 16 " + fixed(ymid, 2) + ")")});
  svg.close();

  // Measured without pool and site, so either may lie outside this rectangle.
  const Box db = extent_of(in, false);
  if (!in.database.empty()) {
    // Opened rather than written as a leaf because the tooltip has to be a child element.
    svg.open("rect", {Attr("class", "extent"), Attr("x", P.x(db.west)), Attr("y", P.y(db.north)),
                      Attr("width", P.x(db.east) - P.x(db.west)), Attr("height", P.y(db.south) - P.y(db.north))});
    svg.title("Extent of the database");
    svg.close();
  }

  svg.open("g", {Attr("class", "database")});
  for (const MapStation& s : in.database)
    svg.leaf("circle", {Attr("class", "db"), Attr("data-station", s.station), Attr("cx", P.x(s.lon_west)),
                        Attr("cy", P.y(s.lat)), Attr("r", 1.6)});
  svg.close();

  // Pooled stations: radius from 3 to 9 px on log area; the most similar drawn
  // last so it is never hidden.
  double amin = HUGE_VAL, amax = -HUGE_VAL;
  // Areas of zero or less have no logarithm and are left out of the range; without a positive area
  // amin stays above amax.
  for (const PooledStation& s : in.pool)
    if (s.area > 0.0) amin = std::min(amin, s.area), amax = std::max(amax, s.area);
  const auto radius = [&](double a) {
    // The fallback of 5 px covers areas that are zero, negative or NaN, and pools with a single
    // distinct area, where the division below would be by zero. With areas from 10 to 1000, an
    // area of 100 gets 3 + 6 * (2 - 1) / (3 - 1) = 6 px.
    if (!(a > 0.0) || !(amax > amin)) return 5.0;
    return 3.0 + 6.0 * (std::log10(a) - std::log10(amin)) / (std::log10(amax) - std::log10(amin));
  };
  const int n = static_cast<int>(in.pool.size());
  std::vector<const PooledStation*> order;
  for (const PooledStation& s : in.pool) order.push_back(&s);
  // Sorting pointers leaves the input as it is; stations of equal rank keep their order in the
  // pool.
  std::stable_sort(order.begin(), order.end(),
                   [](const PooledStation* a, const PooledStation* b) { return a->rank > b->rank; });
  svg.open("g", {Attr("class", "pool")});
  for (const PooledStation* s : order) {
    svg.open("circle", {Attr("class", "pooled"), Attr("data-station", s->station), Attr("data-rank", s->rank),
                        Attr("data-area", fixed(s->area, 2)), Attr("cx", P.x(s->lon_west)),
                        Attr("cy", P.y(s->lat)), Attr("r", radius(s->area)), Attr("fill", rank_colour(s->rank, n))});
    svg.title("#" + std::to_string(s->rank) + " station " + s->station + ", " + grouped(s->area, 1) + " " +
              area_unit(in.units));
    svg.close();
  }
  svg.close();

  // Drawn after the pool so that no station covers the star.
  const double sx = P.x(in.site_lon_west), sy = P.y(in.site_lat);
  svg.open("polygon", {Attr("class", "site"), Attr("data-x", sx), Attr("data-y", sy), Attr("points", points(star(sx, sy, 9.0)))});
  svg.title("Site " + in.site_id);
  svg.close();

  svg.leaf("rect", {Attr("class", "frame"), Attr("x", LEFT), Attr("y", TOP), Attr("width", RIGHT - LEFT),
                    Attr("height", bottom - TOP)});

  // Scale bar, lower left inside the frame: a round length near a fifth of the width.
  {
    const double unit_km = in.units == Units::metric ? 1.0 : kelvor::KM_PER_MILE_DOUBLE;
    // Taken from the latitude scale. Horizontally it holds at the mid-latitude, where the cosine
    // in x() matches the real shortening of a degree of longitude.
    const double px_per_unit = P.px_per_degree_lat * unit_km / KM_PER_DEGREE;
    const double target = (RIGHT - LEFT) / 5.0 / px_per_unit;
    const double length = log_floor_125(target);
    // Computed from the rounded length, not from the target, so that the bar is as long as its
    // label says.
    const double w = length * px_per_unit;
    const double x0 = LEFT + 14.0, y0 = bottom - 16.0;
    svg.open("g", {Attr("class", "scale-bar"), Attr("data-length", fixed(length, 3)),
                   Attr("data-unit", length_unit(in.units)), Attr("data-px", w)});
    svg.leaf("rect", {Attr("x", x0 - 6.0), Attr("y", y0 - 22.0), Attr("width", w + 12.0), Attr("height", 32.0),
                      Attr("fill", "#ffffff"), Attr("fill-opacity", ".85"), Attr("stroke", "none")});
    // A dark and a white half let the reader take off half the length as well.
    svg.leaf("rect", {Attr("x", x0), Attr("y", y0), Attr("width", w / 2.0), Attr("height", 4.0), Attr("fill", "#222")});
    svg.leaf("rect", {Attr("x", x0 + w / 2.0), Attr("y", y0), Attr("width", w / 2.0), Attr("height", 4.0),
                      Attr("fill", "#fff")});
    // Below one unit a decimal is needed, or 0.5 could not be shown as such.
    svg.text(x0 + w / 2.0, y0 - 6.0, grouped(length, length < 1 ? 1 : 0) + " " + length_unit(in.units),
             {Attr("class", "legend"), Attr("text-anchor", "middle")});
    svg.close();
  }

  // Legend.
  const double lx = RIGHT + 20.0;
  // Running height of the next legend row; each block moves it on, so a skipped block leaves no
  // gap.
  double ly = TOP + 8.0;
  svg.open("g", {Attr("class", "legend")});
  svg.leaf("polygon", {Attr("points", points(star(lx + 9.0, ly, 8.0))), Attr("fill", "#d7301f")});
  svg.text(lx + 26.0, ly + 4.0, "Ungaged site", {Attr("class", "legend")});
  ly += 22.0;
  svg.leaf("circle", {Attr("cx", lx + 9.0), Attr("cy", ly), Attr("r", 1.6), Attr("fill", "#a8a8a8")});
  svg.text(lx + 26.0, ly + 4.0, "Database station", {Attr("class", "legend")});
  ly += 26.0;
  if (n > 0) {
    svg.text(lx, ly, "Similarity rank", {Attr("class", "legend"), Attr("font-weight", "bold")});
    ly += 10.0;
    const int steps = 5;
    for (int k = 0; k < steps; ++k) {
      // Spreads five swatches evenly from rank 1 to n: n = 10 gives 1, 3, 6, 8, 10. Small pools
      // repeat ranks, e.g. 1, 2, 2, 3, 3 for n = 3.
      const int rank = 1 + static_cast<int>(std::lround(k * (n - 1) / double(steps - 1)));
      svg.leaf("rect", {Attr("x", lx + k * 26.0), Attr("y", ly), Attr("width", 26.0), Attr("height", 10.0),
                        Attr("fill", rank_colour(rank, n))});
    }
    ly += 24.0;
    svg.text(lx, ly, "1", {Attr("class", "legend")});
    svg.text(lx + steps * 26.0, ly, std::to_string(n), {Attr("class", "legend"), Attr("text-anchor", "end")});
    ly += 26.0;
    // The same condition as in radius(): with no range of areas all circles are alike and a size
    // key would say nothing.
    if (amax > amin) {
      svg.text(lx, ly, std::string("Drainage area (") + area_unit(in.units) + ")",
               {Attr("class", "legend"), Attr("font-weight", "bold")});
      ly += 18.0;
      // The geometric mean lies midway on the log scale, so the three samples have radii of 3, 6
      // and 9 px.
      for (double a : {amin, std::sqrt(amin * amax), amax}) {
        svg.leaf("circle", {Attr("cx", lx + 9.0), Attr("cy", ly), Attr("r", radius(a)), Attr("fill", "#6b8fb8")});
        svg.text(lx + 26.0, ly + 4.0, discharge_text(a), {Attr("class", "legend")});
        ly += 22.0;
      }
    }
  }
  svg.close();
  return svg.finish();
}

}  // namespace kelvor::detail::plot
