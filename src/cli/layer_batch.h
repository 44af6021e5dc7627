// `kelvor batch` over GIS layers: sites read from a GeoPackage, GeoJSON,
// Shapefile, FlatGeobuf or CSV with geometry, in any coordinate system, and
// results written as a layer (gis/gis.h does the formats).
#pragma once

#include <CLI/CLI.hpp>

#include <string>
#include <vector>

#include "cli/estimate_options.h"

namespace cli {

struct LayerOptions {
  std::string input_format, output_format;  // empty: by the file's extension
  std::string layer;
  std::vector<std::string> fields;  // --field name=ATTRIBUTE
  std::string assume_crs, output_crs;
  std::string x_field, y_field, wkt_field;
  bool pool_lines = false;
  bool list_fields = false;
};

// Adds the options above to `batch`.
void add_layer_options(CLI::App* batch, LayerOptions& o);

// Whether the batch reads or writes a layer; otherwise it is the CSV batch
// of sites with lat and lon columns. Throws UsageError for a format name or
// extension it does not know when one was asked for.
bool is_layer_batch(const std::string& input, const std::string& output, const LayerOptions& o);

// The batch over a layer; the exit status (as the CSV batch's).
int run_layer_batch(const RunOptions& run, const std::string& input, int threads, const LayerOptions& o);

// The result fields' table (--list-fields) for the run's levels.
int list_result_fields(const RunOptions& run);

}  // namespace cli
