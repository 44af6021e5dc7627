// Small multiples of lines, for summaries such as cross-validation: one panel
// per recurrence interval, one line per series, panels laid out in rows, and
// groups of panels (e.g. the error, then the coverage of the limits) one under
// the other. Every panel of a group shares its y span so they compare at a glance.
//
// Elements tests can find: <g class="panel" data-group data-title> holding
// <polyline class="series" data-series> and <circle class="point" data-x data-y>.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "plot/axes.h"

namespace kelvor::detail::plot {

struct Series {
  std::string name;        // legend text; the same name is the same colour in every panel
  std::vector<double> x;   // ascending
  std::vector<double> y;   // same length as x; non-finite values break the line
};

struct Panel {
  std::string title;       // e.g. "100-year"
  std::vector<Series> series;
};

struct PanelGroup {
  std::string heading;     // e.g. "Root-mean-square error of log10 Q"
  std::string y_label;     // with its units, e.g. "RMSE (log10 units)" or "Coverage (%)"
  std::vector<Panel> panels;
  std::optional<double> reference;  // a dashed horizontal line, e.g. the nominal 90 percent
  std::optional<double> y_min, y_max;  // fixed span; else from the data
};

struct PanelsInput {
  std::string title;
  std::string x_label;     // with units, e.g. "Stations pooled"
  std::vector<PanelGroup> groups;
  int columns = 3;
};

// Where panel `index` (0-based, row-major) of group `group` draws.
struct PanelLayout {
  LinearAxis x, y;
};

struct PanelsLayout {
  double width = 0.0, height = 0.0;
  std::vector<std::vector<PanelLayout>> panels;  // [group][panel]
};

PanelsLayout panels_layout(const PanelsInput& in);

std::string line_panels_svg(const PanelsInput& in);

}  // namespace kelvor::detail::plot
