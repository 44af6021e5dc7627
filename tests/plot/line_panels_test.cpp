// Line panels of a cross-validation summary: one panel per interval and group,
// each series a line whose points sit on the panel's axes, a shared y span in a
// group, the reference line, and units in the labels.
#include "plot/line_panels.h"

#include <gtest/gtest.h>

#include <cmath>

#include "plot_support.h"

using namespace kelvor::detail;

using namespace plot;
using namespace plot_test;

namespace {

PanelsInput cv_summary() {
  PanelsInput in;
  in.title = "Cross-validation by pool size";
  in.x_label = "Stations pooled";
  const int Ts[] = {2, 5, 10, 25, 50, 100};
  PanelGroup rmse{"Root-mean-square error of log10 Q", "RMSE (log10 units)", {}, std::nullopt, std::nullopt, std::nullopt};
  PanelGroup cover{"Coverage of the 90-percent limits", "Coverage (%)", {}, 90.0, 0.0, 100.0};
  for (int i = 0; i < 6; ++i) {
    const double base = 0.17 + 0.012 * i;
    Panel r{std::to_string(Ts[i]) + "-year", {}}, c{std::to_string(Ts[i]) + "-year", {}};
    r.series.push_back({"Criterion 1", {20, 30, 40, 50}, {base + 0.02, base + 0.01, base + 0.012, base + 0.015}});
    r.series.push_back({"Criterion 2", {20, 30, 40, 50}, {base, base - 0.004, base - 0.002, base + 0.001}});
    c.series.push_back({"Criterion 1", {20, 30, 40, 50}, {86.5, 88.0, 89.1, 89.6}});
    c.series.push_back({"Criterion 2", {20, 30, 40, 50}, {88.2, NAN, 90.4, 91.0}});  // one run failed
    rmse.panels.push_back(r);
    cover.panels.push_back(c);
  }
  in.groups = {rmse, cover};
  return in;
}

}  // namespace

TEST(LinePanels, PointsOnTheirPanelsAxes) {
  const PanelsInput in = cv_summary();
  ScratchDir dir;
  const fs::path f = dir.path / "cv.svg";
  spit(f, line_panels_svg(in));
  ASSERT_EQ(xml_errors(f), "");
  EXPECT_EQ(xpath_string(f, "count(//*[@class='panel'])"), "12");
  const PanelsLayout L = panels_layout(in);
  ASSERT_EQ(L.panels.size(), 2u);
  for (size_t g = 0; g < 2; ++g) {
    for (size_t p = 0; p < 6; ++p) {
      const std::string sel = "[@class='point' and ../@data-group='" + in.groups[g].heading + "' and ../@data-title='" +
                              in.groups[g].panels[p].title + "' and @data-series='Criterion 2']";
      const std::vector<double> cx = attr_numbers(f, "circle", sel, "cx");
      const std::vector<double> cy = attr_numbers(f, "circle", sel, "cy");
      const Series& s = in.groups[g].panels[p].series[1];
      std::vector<size_t> kept;
      for (size_t i = 0; i < s.y.size(); ++i)
        if (std::isfinite(s.y[i])) kept.push_back(i);
      ASSERT_EQ(cx.size(), kept.size()) << g << " " << p;
      for (size_t k = 0; k < kept.size(); ++k) {
        EXPECT_NEAR(cx[k], L.panels[g][p].x.position(s.x[kept[k]]), 0.006);
        EXPECT_NEAR(cy[k], L.panels[g][p].y.position(s.y[kept[k]]), 0.006);
        // Inside the panel's plot area.
        EXPECT_GE(cy[k], L.panels[g][p].y.p_hi);
        EXPECT_LE(cy[k], L.panels[g][p].y.p_lo);
      }
    }
    // A group shares one y span, so its panels compare at a glance.
    for (size_t p = 1; p < 6; ++p) {
      EXPECT_EQ(L.panels[g][p].y.lo, L.panels[g][0].y.lo);
      EXPECT_EQ(L.panels[g][p].y.hi, L.panels[g][0].y.hi);
    }
  }
  EXPECT_EQ(L.panels[1][0].y.lo, 0.0);  // the fixed coverage span
  EXPECT_EQ(L.panels[1][0].y.hi, 100.0);
  EXPECT_LE(L.panels[0][0].y.lo, 0.166);  // the RMSE span holds every value
  EXPECT_GE(L.panels[0][5].y.hi, 0.25);
  // The missing coverage value splits that line in two.
  EXPECT_EQ(xpath_string(f, "count(//*[local-name()='polyline' and @data-series='Criterion 2' and "
                            "../@data-title='2-year' and ../@data-group='Coverage of the 90-percent limits'])"),
            "2");
  EXPECT_EQ(xpath_string(f, "count(//*[@class='reference'])"), "6");
  const std::string all = xpath_string(f, "string(/*)");
  EXPECT_NE(all.find("RMSE (log10 units)"), std::string::npos);
  EXPECT_NE(all.find("Coverage (%)"), std::string::npos);
  EXPECT_NE(all.find("Stations pooled"), std::string::npos);
}
