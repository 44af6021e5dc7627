// The pool map, read back with xmllint: west to the left, a degree of longitude
// cos(mid-latitude) as wide as one of latitude, every station once, rank and
// area shown, the site star and a scale bar of the right length.
#include "plot/pool_map.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>

#include "plot_support.h"
#include "velna_fixture.h"

using namespace kelvor::detail;

using namespace plot;
using namespace plot_test;

namespace {

struct Drawn {
  ScratchDir dir;
  fs::path file;
  explicit Drawn(const MapInput& in) {
    file = dir.path / "map.svg";
    spit(file, pool_map_svg(in));
  }
};

double luminance(const std::string& hex) {
  const long v = std::stol(hex.substr(1), nullptr, 16);
  return 0.2126 * ((v >> 16) & 255) + 0.7152 * ((v >> 8) & 255) + 0.0722 * (v & 255);
}

}  // namespace

TEST(PoolMap, EquirectangularWithWestToTheLeft) {
  const MapInput in = velna_map();
  Drawn d(in);
  ASSERT_EQ(xml_errors(d.file), "");
  const std::vector<double> x = attr_numbers(d.file, "circle", "[@class='db']", "cx");
  const std::vector<double> y = attr_numbers(d.file, "circle", "[@class='db']", "cy");
  ASSERT_EQ(x.size(), in.database.size());
  double south = 90, north = -90;
  for (const MapStation& s : in.database) south = std::min(south, s.lat), north = std::max(north, s.lat);
  const double mid = (south + north) / 2.0;
  // Pixels per degree from the two stations furthest apart in each direction.
  size_t w = 0, e = 0, n = 0, s = 0;
  for (size_t i = 0; i < in.database.size(); ++i) {
    if (in.database[i].lon_west > in.database[w].lon_west) w = i;
    if (in.database[i].lon_west < in.database[e].lon_west) e = i;
    if (in.database[i].lat > in.database[n].lat) n = i;
    if (in.database[i].lat < in.database[s].lat) s = i;
  }
  const double px_lon = (x[e] - x[w]) / (in.database[w].lon_west - in.database[e].lon_west);
  const double px_lat = (y[s] - y[n]) / (in.database[n].lat - in.database[s].lat);
  EXPECT_GT(px_lon, 0.0);  // west is left, north is up
  EXPECT_GT(px_lat, 0.0);
  EXPECT_NEAR(px_lon / px_lat, std::cos(mid * M_PI / 180.0), 1e-3);
  // Every station on the same projection.
  for (size_t i = 0; i < x.size(); ++i) {
    EXPECT_NEAR(x[i] - x[w], (in.database[w].lon_west - in.database[i].lon_west) * px_lon, 0.02) << i;
    EXPECT_NEAR(y[i] - y[n], (in.database[n].lat - in.database[i].lat) * px_lat, 0.02) << i;
  }
  // The site star is centred on its own position.
  const std::vector<double> sx = attr_numbers(d.file, "polygon", "[@class='site']", "data-x");
  ASSERT_EQ(sx.size(), 1u);
  EXPECT_NEAR(sx[0] - x[w], (in.database[w].lon_west - in.site_lon_west) * px_lon, 0.02);
  // The database's extent frames the outermost stations.
  const double fx = attr_numbers(d.file, "rect", "[@class='extent']", "x").at(0);
  const double fw = attr_numbers(d.file, "rect", "[@class='extent']", "width").at(0);
  EXPECT_NEAR(fx, x[w], 0.02);
  EXPECT_NEAR(fx + fw, x[e], 0.03);
  // Graticule labels in degrees west and north.
  const std::string all = xpath_string(d.file, "string(/*)");
  EXPECT_NE(all.find("102\u00b0W"), std::string::npos);
  EXPECT_NE(all.find("44\u00b0N"), std::string::npos);

  // Scale bar: its pixels are its length in km over km per degree of latitude.
  const double length = attr_numbers(d.file, "g", "[@class='scale-bar']", "data-length").at(0);
  const double bar_px = attr_numbers(d.file, "g", "[@class='scale-bar']", "data-px").at(0);
  EXPECT_EQ(attr_values(d.file, "g", "[@class='scale-bar']", "data-unit").at(0), "mi");
  EXPECT_NEAR(bar_px, length * 1.609344 / 111.19492664455873 * px_lat, 0.05);
  MapInput metric = in;
  metric.units = kelvor::Units::metric;
  Drawn m(metric);
  EXPECT_EQ(attr_values(m.file, "g", "[@class='scale-bar']", "data-unit").at(0), "km");
  const double km = attr_numbers(m.file, "g", "[@class='scale-bar']", "data-length").at(0);
  EXPECT_NEAR(attr_numbers(m.file, "g", "[@class='scale-bar']", "data-px").at(0), km / 111.19492664455873 * px_lat, 0.05);
}

TEST(PoolMap, PooledStationsOnceDarkestMostSimilarLargestArea) {
  const MapInput in = velna_map();
  Drawn d(in);
  const std::vector<std::string> st = attr_values(d.file, "circle", "[@class='pooled']", "data-station");
  const std::vector<double> rank = attr_numbers(d.file, "circle", "[@class='pooled']", "data-rank");
  const std::vector<double> r = attr_numbers(d.file, "circle", "[@class='pooled']", "r");
  const std::vector<std::string> fill = attr_values(d.file, "circle", "[@class='pooled']", "fill");
  std::map<std::string, int> seen;
  for (const std::string& s : st) ++seen[s];
  ASSERT_EQ(seen.size(), in.pool.size());
  for (const PooledStation& p : in.pool) EXPECT_EQ(seen[p.station], 1) << p.station;
  std::map<int, double> lum, radius;
  for (size_t i = 0; i < st.size(); ++i) lum[int(rank[i])] = luminance(fill[i]), radius[int(rank[i])] = r[i];
  for (int k = 2; k <= 8; ++k) EXPECT_LT(lum[k - 1], lum[k]) << k;
  // Rank 8 has the largest area, rank 3 the smallest.
  for (int k = 1; k <= 8; ++k) {
    if (k != 8) {
      EXPECT_LT(radius[k], radius[8]);
    }
    if (k != 3) {
      EXPECT_GT(radius[k], radius[3]);
    }
  }
  // The most similar is drawn last, so nothing covers it.
  EXPECT_EQ(rank.back(), 1.0);
}

TEST(PoolMap, LongSiteNameIsCutInTheTitleAndKeptWholeInItsTooltip) {
  const std::string name(80, 'W');
  Drawn d(velna_map(name));
  ASSERT_EQ(xml_errors(d.file), "");
  EXPECT_EQ(xpath_string(d.file, "string(//*[@class='title']/*[local-name()='title'])"), "Pooled stations \u2014 " + name);
  const std::string shown = xpath_string(d.file, "string(//*[@class='title']/*[local-name()='tspan'])");
  // 60 characters (about 11.5 px a bold capital in 700 px), the last the ellipsis.
  EXPECT_EQ(shown, "Pooled stations \u2014 " + std::string(60 - 18 - 1, 'W') + "\u2026");
}

TEST(PoolMap, HostileTextAndDegenerateInputs) {
  MapInput in = velna_map("A&B <script>alert(1)</script> \"q\" \xFF");
  in.pool[0].station = "<b>7561700</b>";
  Drawn d(in);
  ASSERT_EQ(xml_errors(d.file), "");
  EXPECT_EQ(xpath_string(d.file, "count(//*[local-name()='script' or local-name()='b'])"), "0");
  EXPECT_EQ(attr_values(d.file, "circle", "[@data-station='<b>7561700</b>']", "r").size(), 1u);

  // One station, the site on it: still a picture, no NaN anywhere.
  MapInput one;
  one.site_id = "ALONE";
  one.site_lat = 43.5;
  one.site_lon_west = 102.0;
  one.database = {{"1", 43.5, 102.0}};
  one.pool = {{"1", 43.5, 102.0, 10.0, 1}};
  Drawn o(one);
  ASSERT_EQ(xml_errors(o.file), "");
  EXPECT_EQ(slurp(o.file).find("nan"), std::string::npos);
  EXPECT_EQ(attr_values(o.file, "circle", "[@class='pooled']", "r").size(), 1u);
}
