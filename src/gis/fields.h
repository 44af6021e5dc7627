// The result fields of a site layer: one table of every wide field, its name
// in a GeoPackage, GeoJSON, FlatGeobuf or CSV layer, and its name within a
// shapefile's 10 characters. docs/gis.md prints the table (`kelvor batch
// --list-fields` writes it).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "gis/gis.h"

namespace kelvor::gis {

struct ResultField {
  std::string name;       // "estimate_100"
  std::string shp_name;   // "Q100"
  LayerField::Type type;
  int T;                  // the interval it is taken at (0: the site as a whole)
  std::string column;     // the long rows' column it is taken from ("" for warnings)
  std::string meaning;
};

// The wide fields for prediction limits at `levels` (percent), in the order
// they are written; `gaged` adds those of sites at and near gages.
std::vector<ResultField> result_fields(const std::vector<float>& levels, bool gaged = false);

// Why the fields cannot go into a shapefile (a level whose name would pass
// 10 characters, or two that would meet in one name), or nothing.
std::optional<std::string> shapefile_problem(const std::vector<ResultField>& fields);

// The table as docs/gis.md shows it (Markdown).
std::string field_table(const std::vector<ResultField>& fields);

}  // namespace kelvor::gis
