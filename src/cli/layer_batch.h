// `kelvor batch` over GIS layers: sites read from a GeoPackage, GeoJSON,
// Shapefile, FlatGeobuf or CSV with geometry, in any coordinate system, and
// results written as a layer (gis/gis.h does the formats).
#pragma once

#include <CLI/CLI.hpp>

#include <optional>
#include <string>
#include <vector>

#include "application/output_files.h"
#include "application/results.h"
#include "cli/estimate_options.h"
#include "gis/fields.h"
#include "gis/gis.h"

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

// A site's results as layer values: the CSV batch's long rows (one per T,
// each number the one the CSV shows) and the wide fields taken from them,
// for the limits at `levels`.
class LayerValues {
 public:
  LayerValues(std::vector<float> levels, bool gaged, std::vector<kelvor::gis::ResultField> fields);
  std::vector<kelvor::gis::OutField> long_fields() const;
  // The long rows of `out` are appended to `long_rows`, its wide values to `wide`.
  void values(const kelvor::app::SiteOutcome& out, std::vector<std::vector<kelvor::gis::OutValue>>& long_rows,
              std::vector<kelvor::gis::OutValue>& wide) const;

 private:
  std::vector<float> levels_;
  bool gaged_;
  std::vector<kelvor::gis::ResultField> fields_;
  std::vector<std::string> columns_;
  std::vector<kelvor::gis::LayerField::Type> types_;
  std::size_t t_col_ = 0;
  std::vector<std::size_t> column_of_;  // each wide field's long-row column
};

// `kelvor estimate --geojson FILE`: the site, its pool stations and the lines
// between them, in the data set's coordinate system. Made before the set is
// opened (the module and the system are checked then); written once the
// estimate is there.
class SiteGeojson {
 public:
  SiteGeojson(kelvor::app::OutputSet& outputs, const std::string& path, const std::string& data_dir);
  void write(const kelvor::app::SiteOutcome& o, const kelvor::Database& db, const std::vector<float>& levels);

 private:
  const kelvor::gis::Api* api_;
  std::string crs_wkt_;
  kelvor::app::Output* out_;
};

// `kelvor export --format gpkg|geojson|shp`: the stations (export's CSV) as
// points with every column as an attribute. `out` comes from
// add_by_library with layer_companions(format).
std::optional<std::string> station_layer_format_problem(const std::string& format);
std::vector<std::string> layer_companions(const std::string& format);
void write_station_layer(kelvor::app::Output& out, const std::string& format, const std::string& stations_csv,
                         const std::string& data_dir);

// The result fields' table (--list-fields) for the run's levels.
int list_result_fields(const RunOptions& run);

}  // namespace cli
