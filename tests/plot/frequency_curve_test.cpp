// The frequency curve, read back with xmllint: every estimate at the pixel its
// probability and discharge give, bands around the line, each pooled station
// once, units in the axis label, and hostile site ids kept as text.
#include "plot/frequency_curve.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <map>

#include "numerics/normal.h"
#include "plot_support.h"
#include "velna_fixture.h"

using namespace kelvor::detail;

using namespace plot;
using namespace plot_test;

namespace {

struct Drawn {
  ScratchDir dir;
  fs::path file;
  explicit Drawn(const CurveInput& in, const std::string& name = "curve.svg") {
    file = dir.path / name;
    spit(file, frequency_curve_svg(in));
  }
};

// Points of the band polygon of a level: the upper limits left to right, then
// the lower ones right to left.
std::vector<Point> band(const fs::path& f, const std::string& level) {
  const std::vector<std::string> v = attr_values(f, "polygon", "[@data-level='" + level + "']", "points");
  return v.size() == 1 ? parse_points(v[0]) : std::vector<Point>{};
}

// A level as the picture names it: 95 -> "95", 99.9 -> "99.9".
std::string fixed_name(double level) {
  char buf[16];
  std::snprintf(buf, sizeof buf, level == std::round(level) ? "%.0f" : "%.1f", level);
  return buf;
}

}  // namespace

TEST(FrequencyCurve, EstimatesSitAtTheirProbabilityAndDischarge) {
  const CurveInput in = velna_curve();
  Drawn d(in);
  ASSERT_EQ(xml_errors(d.file), "");
  const std::vector<double> T = attr_numbers(d.file, "circle", "[@class='estimate']", "data-T");
  const std::vector<double> cx = attr_numbers(d.file, "circle", "[@class='estimate']", "cx");
  const std::vector<double> cy = attr_numbers(d.file, "circle", "[@class='estimate']", "cy");
  ASSERT_EQ(T, (std::vector<double>{2, 5, 10, 25, 50, 100}));
  ASSERT_EQ(cx.size(), 6u);
  ASSERT_EQ(cy.size(), 6u);

  // From the axis definitions of the layout.
  const CurveLayout L = curve_layout(in);
  for (size_t i = 0; i < 6; ++i) {
    EXPECT_NEAR(cx[i], L.x.position(1.0 / in.points[i].T), 0.006) << T[i];
    EXPECT_NEAR(cy[i], L.y.position(in.points[i].estimate), 0.006) << T[i];
  }
  // And without the layout: x linear in the normal quantile of 1 - 1/T, y
  // linear in log10 Q, with the 2-year point on the 50-percent grid line.
  const double z100 = gausab(0.99f);
  for (size_t i = 1; i < 6; ++i) {
    const double z = gausab(static_cast<float>(1.0 - 1.0 / T[i]));
    EXPECT_NEAR((cx[i] - cx[0]) / (cx[5] - cx[0]), z / z100, 2e-4) << T[i];
    const double r = std::log10(in.points[i].estimate / in.points[0].estimate) /
                     std::log10(in.points[5].estimate / in.points[0].estimate);
    EXPECT_NEAR((cy[i] - cy[0]) / (cy[5] - cy[0]), r, 2e-4) << T[i];
  }
  EXPECT_LT(cy[5], cy[0]);  // larger floods higher up
  const std::vector<double> tick_x = attr_numbers(d.file, "text", "[@data-aep='0.5000']", "x");
  ASSERT_EQ(tick_x.size(), 1u);
  EXPECT_NEAR(tick_x[0], cx[0], 0.006);
  // The y grid labels sit where their value is on the same log scale.
  const std::vector<double> yv = attr_numbers(d.file, "text", "[@data-value]", "data-value");
  const std::vector<double> yy = attr_numbers(d.file, "text", "[@data-value]", "y");
  ASSERT_GE(yv.size(), 3u);
  for (size_t i = 0; i < yv.size(); ++i) EXPECT_NEAR(yy[i] - 4.0, L.y.position(yv[i]), 0.006) << yv[i];
  EXPECT_LE(yv.front(), 1771.4375);   // the span holds the lowest limit ...
  EXPECT_GE(yv.back(), 47706.75);     // ... and the highest station quantile
}

TEST(FrequencyCurve, BandsEncloseTheLineAndNest) {
  Drawn d(velna_curve());
  const std::vector<double> cx = attr_numbers(d.file, "circle", "[@class='estimate']", "cx");
  const std::vector<double> cy = attr_numbers(d.file, "circle", "[@class='estimate']", "cy");
  const std::vector<Point> b90 = band(d.file, "90"), b67 = band(d.file, "67");
  ASSERT_EQ(b90.size(), 12u);
  ASSERT_EQ(b67.size(), 12u);
  EXPECT_EQ(attr_values(d.file, "polygon", "[@data-level='50']", "points").size(), 0u);  // not asked for
  EXPECT_EQ(attr_values(d.file, "polygon", "[@class='band band90']", "points").size(), 1u);
  for (size_t i = 0; i < 6; ++i) {
    const Point up90 = b90[i], lo90 = b90[11 - i], up67 = b67[i], lo67 = b67[11 - i];
    EXPECT_NEAR(up90.x, cx[i], 0.006);
    EXPECT_NEAR(lo90.x, cx[i], 0.006);
    // Screen y grows downwards: upper limit above (smaller y) the estimate.
    EXPECT_LT(up90.y, up67.y);
    EXPECT_LT(up67.y, cy[i]);
    EXPECT_LT(cy[i], lo67.y);
    EXPECT_LT(lo67.y, lo90.y);
  }
  // The 67-percent band is drawn after (on top of) the 90-percent one.
  const std::vector<std::string> order = attr_values(d.file, "polygon", "[@data-level]", "data-level");
  EXPECT_EQ(order, (std::vector<std::string>{"90", "67"}));
}

TEST(FrequencyCurve, EveryPooledStationOnceAndUnitsOnTheAxis) {
  CurveInput in = velna_curve();
  Drawn d(in);
  std::map<std::string, int> seen;
  for (const std::string& s : attr_values(d.file, "polyline", "[@class='station']", "data-station")) ++seen[s];
  ASSERT_EQ(seen.size(), in.stations.size());
  for (const StationCurve& s : in.stations) EXPECT_EQ(seen[s.station], 1) << s.station;
  // The station's own 100-year quantile is the last vertex of its line.
  const CurveLayout L = curve_layout(in);
  const std::vector<Point> line =
      parse_points(attr_values(d.file, "polyline", "[@data-station='7242500']", "points").at(0));
  ASSERT_EQ(line.size(), 6u);
  EXPECT_NEAR(line[5].y, L.y.position(47706.75), 0.006);
  EXPECT_NE(xpath_string(d.file, "string(/*)").find("Peak discharge (ft\u00b3/s)"), std::string::npos);

  in.units = kelvor::Units::metric;
  Drawn m(in);
  EXPECT_NE(xpath_string(m.file, "string(/*)").find("Peak discharge (m\u00b3/s)"), std::string::npos);
}

TEST(FrequencyCurve, HostileSiteIdIsTextOfAWellFormedDocument) {
  const std::string hostile = "A&B <script>alert(1)</script> \"q\" \xFF";
  Drawn d(velna_curve(hostile));
  ASSERT_EQ(xml_errors(d.file), "");
  EXPECT_EQ(xpath_string(d.file, "count(//*[local-name()='script'])"), "0");
  EXPECT_EQ(xpath_string(d.file, "string(//*[@class='title'])"),
            "Flood-frequency curve \u2014 A&B <script>alert(1)</script> \"q\" \xEF\xBF\xBD");
}

TEST(FrequencyCurve, LongSiteNameIsCutInTheTitleAndKeptWholeInItsTooltip) {
  // 63 characters with a two-byte one at the cut: no half character, the
  // ellipsis inside the picture's width, the whole name in <title>.
  const std::string name = "ASH FORK AT THE OLD MILL BRIDGE B\u00c9LOW THE NORTH FORK CONFLUENCE";
  Drawn d(velna_curve(name));
  ASSERT_EQ(xml_errors(d.file), "");
  const std::string shown = xpath_string(d.file, "string(//*[@class='title']/*[local-name()='tspan'])");
  EXPECT_EQ(xpath_string(d.file, "string(//*[@class='title']/*[local-name()='title'])"),
            "Flood-frequency curve \u2014 " + name);
  ASSERT_GE(shown.size(), 4u);
  EXPECT_EQ(shown.substr(shown.size() - 3), "\u2026");
  EXPECT_EQ(shown.rfind("Flood-frequency curve \u2014 ASH FORK AT THE OLD MILL BRIDGE", 0), 0u);
  std::size_t chars = 0;
  for (unsigned char c : shown) chars += (c & 0xC0) != 0x80;
  EXPECT_LE(chars, 59u);  // at about 11.5 px a bold capital, 680 px of the 780
  // A name that fits is written as it is, without a tooltip.
  Drawn fits(velna_curve("VELNA RIVER TRIB AT OSKAR"));
  EXPECT_EQ(xpath_string(fits.file, "string(//*[@class='title'])"), "Flood-frequency curve \u2014 VELNA RIVER TRIB AT OSKAR");
  EXPECT_EQ(xpath_string(fits.file, "count(//*[@class='title']/*)"), "0");
}

TEST(FrequencyCurve, MissingLimitsAndGapsDrawWhatThereIs) {
  CurveInput in = velna_curve();
  in.points[3].limits.clear();           // no limits for the 25-year peak
  in.stations[0].quantiles[2] = 0.0;     // a station without its 10-year value
  in.stations.push_back({"empty", {0, 0, 0, 0, 0, 0}});
  Drawn d(in);
  ASSERT_EQ(xml_errors(d.file), "");
  EXPECT_EQ(attr_values(d.file, "polygon", "[@data-level]", "points").size(), 0u);  // a band needs every point
  EXPECT_EQ(attr_numbers(d.file, "circle", "[@class='estimate']", "cx").size(), 6u);
  EXPECT_EQ(parse_points(attr_values(d.file, "polyline", "[@data-station='7561700']", "points").at(0)).size(), 5u);
  EXPECT_EQ(attr_values(d.file, "polyline", "[@data-station='empty']", "points").size(), 0u);
}

TEST(FrequencyCurve, FurtherSeriesWithWhiskersAtTheirValues) {
  // At a gage: the station's own and the weighted estimates over the regional
  // ones. The at-site 100-year upper limit lies far above everything else, so
  // the span must grow to hold it.
  CurveInput in = velna_curve();
  CurveSeries at_site{"at-site", "At-site estimate", {}, 90.0};
  CurveSeries weighted{"weighted", "Weighted estimate", {}, 90.0};
  for (const CurvePoint& p : in.points) {
    at_site.points.push_back({p.T, p.estimate * 1.3, {{90.0, p.estimate * 0.9, p.estimate * 1.9}}});
    weighted.points.push_back({p.T, p.estimate * 1.1, {{90.0, p.estimate * 0.95, p.estimate * 1.25}}});
  }
  at_site.points[5].limits[0].upper = 400000.0;
  in.series = {at_site, weighted};
  Drawn d(in);
  ASSERT_EQ(xml_errors(d.file), "");
  const CurveLayout L = curve_layout(in);
  EXPECT_GE(L.y.hi, 400000.0);
  for (const CurveSeries& s : in.series) {
    const std::string g = "[ancestor::*[@data-series='" + s.name + "']]";
    const std::vector<double> T = attr_numbers(d.file, "rect", "[@class='series-point']" + g, "data-T");
    const std::vector<double> y = attr_numbers(d.file, "rect", "[@class='series-point']" + g, "y");
    const std::vector<double> y1 = attr_numbers(d.file, "line", "[@class='whisker']" + g, "y1");
    const std::vector<double> y2 = attr_numbers(d.file, "line", "[@class='whisker']" + g, "y2");
    ASSERT_EQ(T, (std::vector<double>{2, 5, 10, 25, 50, 100})) << s.name;
    ASSERT_EQ(y1.size(), 6u);
    ASSERT_EQ(y2.size(), 6u);
    for (std::size_t i = 0; i < 6; ++i) {
      EXPECT_NEAR(y[i] + 3.5, L.y.position(s.points[i].estimate), 0.006) << s.name << " " << T[i];
      EXPECT_NEAR(y1[i], L.y.position(s.points[i].limits[0].lower), 0.006) << s.name << " " << T[i];
      EXPECT_NEAR(y2[i], L.y.position(s.points[i].limits[0].upper), 0.006) << s.name << " " << T[i];
    }
  }
  // The two series stand apart at each T, on either side of the regional point.
  const std::vector<double> xa = attr_numbers(d.file, "line", "[@class='whisker'][ancestor::*[@data-series='at-site']]", "x1");
  const std::vector<double> xw = attr_numbers(d.file, "line", "[@class='whisker'][ancestor::*[@data-series='weighted']]", "x1");
  const std::vector<double> cx = attr_numbers(d.file, "circle", "[@class='estimate']", "cx");
  for (std::size_t i = 0; i < 6; ++i) {
    EXPECT_LT(xa[i], cx[i]);
    EXPECT_GT(xw[i], cx[i]);
  }
  EXPECT_NE(xpath_string(d.file, "string(/*)").find("Weighted estimate"), std::string::npos);
}

// Levels other than 90, 67 and 50 get their own fills (a ramp by level), not
// the renderer's default black, and the legend swatch matches its band.
TEST(FrequencyCurve, AnyLevelIsFilledByItsPlaceOnTheRamp) {
  const auto brightness = [](const std::string& hex) {
    EXPECT_EQ(hex.size(), 7u) << hex;
    int sum = 0;
    for (int k = 0; k < 3; ++k) sum += std::stoi(hex.substr(1 + 2 * static_cast<std::size_t>(k), 2), nullptr, 16);
    return sum;
  };
  for (const auto& [wide, narrow] : std::vector<std::pair<double, double>>{{95, 80}, {99.9, 1}, {90, 67}}) {
    CurveInput in = velna_curve();
    for (CurvePoint& p : in.points)
      for (CurveLimit& l : p.limits) l.level = l.level == 90.0 ? wide : l.level == 67.0 ? narrow : 0.5;
    in.band_levels = {wide, narrow};
    Drawn d(in);
    ASSERT_EQ(xml_errors(d.file), "");
    const std::string w = fixed_name(wide), n = fixed_name(narrow);
    const std::vector<std::string> fw = attr_values(d.file, "polygon", "[@data-level='" + w + "']", "fill");
    const std::vector<std::string> fn = attr_values(d.file, "polygon", "[@data-level='" + n + "']", "fill");
    ASSERT_EQ(fw.size(), 1u) << w;
    ASSERT_EQ(fn.size(), 1u) << n;
    EXPECT_GT(brightness(fn[0]), 200) << n << " " << fn[0] << ": too dark to show the line on it";
    EXPECT_GT(brightness(fw[0]), brightness(fn[0])) << "the wider band must be the lighter";
    EXPECT_EQ(attr_values(d.file, "rect", "[@data-level='" + w + "']", "fill"), fw) << "legend swatch";
    EXPECT_EQ(attr_values(d.file, "rect", "[@data-level='" + n + "']", "fill"), fn) << "legend swatch";
  }
}
