// Site layers in and result layers out, in any vector format and coordinate
// system GDAL/OGR knows. Only src/gis talks to GDAL; its code is built as a
// module (libkelvor_gis.so) that the command line loads when a layer is
// named (gis/module.h), so that a run without one never pays for loading
// GDAL and the hundred libraries behind it.
//
// Nothing here throws across the module's edge: every call that can fail
// says so in its `error` argument.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kelvor::gis {

// The formats, by the names --input-format and --output-format take.
enum class Format { gpkg, geojson, shp, fgb, csv };

// An attribute of a site layer.
struct LayerField {
  std::string name;
  // `small` is an integer known to fit in 32 bits (a count, a flag, a
  // criterion): formats store those as plain integers, more cheaply than
  // 64-bit ones. A layer's own attributes are never read as `small`.
  enum class Type { text, integer, real, other, small } type = Type::text;
};

// One feature of a site layer.
struct SiteFeature {
  long long fid = 0;
  std::size_t number = 0;            // 1-based place in the layer, for messages
  std::vector<std::string> values;   // per field, as text; a null is ""
  std::vector<char> is_null;         // per field
  // The point in the database's coordinate system (longitude east-positive,
  // so west is negative); valid when `problem` is empty.
  double lon = 0.0, lat = 0.0;
  std::string problem;               // why the feature has no usable point (a sentence)
  std::vector<unsigned char> wkb;    // the geometry in the output's system (empty: none)
};

struct SiteLayerRequest {
  std::string path;
  Format format = Format::gpkg;
  std::string layer;      // empty: the only layer
  std::string assume_crs; // for a layer without a coordinate system
  std::string output_crs; // empty: the input's
  std::string data_crs;   // the database's (geographic)
  std::string x_field, y_field, wkt_field;  // CSV geometry
  // The layer's bytes, read from memory (a request's body), when not null;
  // `path` then only names it in messages. Held by the caller while the
  // layer is open.
  const std::string* content = nullptr;
};

class SiteLayer {
 public:
  virtual ~SiteLayer() = default;
  virtual const std::vector<LayerField>& fields() const = 0;
  // The features in the layer, or -1 when the format cannot say cheaply.
  virtual long long count() = 0;
  // The next feature; false at the end, or on a read that failed (then
  // `error` says why and the run must stop).
  virtual bool next(SiteFeature& f, std::string& error) = 0;
  // The output's coordinate system as WKT ("" for none).
  virtual std::string output_crs_wkt() const = 0;
  // The database's coordinates (lon, lat) in the output's system, for the
  // lines to pool stations; false when they cannot be transformed.
  virtual bool to_output(double lon, double lat, double& x, double& y) const = 0;
};

// A field of a result layer.
struct OutField {
  std::string name;
  LayerField::Type type = LayerField::Type::text;
};

// A value of an OutField: `text` for text fields, `number` for the others;
// `null` leaves the field unset.
struct OutValue {
  std::string text;
  double number = 0.0;
  bool null = true;
};

struct ResultRequest {
  std::string path;        // where GDAL creates the file (a temporary name)
  Format format = Format::gpkg;
  std::string crs_wkt;     // the sites' coordinate system ("" for none)
  std::vector<OutField> site_fields;
  std::vector<OutField> long_fields;  // the long-rows table (GeoPackage only; empty: none)
  bool pool_lines = false;            // a line layer to the pool stations (GeoPackage only)
  std::string layer_name = "sites";
  int geometry = 1;                   // the sites' geometry type (OGRwkbGeometryType: 1 point, 0 any)
};

class ResultLayers {
 public:
  virtual ~ResultLayers() = default;
  virtual bool add_site(const std::vector<OutValue>& values, const std::vector<unsigned char>& wkb,
                        std::string& error) = 0;
  virtual bool add_long_row(const std::vector<OutValue>& values, std::string& error) = 0;
  // A line from the site to a pool station, both in the output's system.
  virtual bool add_pool_line(const std::string& site_id, long long station, int rank, double distance,
                             double x0, double y0, double x1, double y1, std::string& error) = 0;
  // Writes what is buffered and closes the file; false when that failed.
  virtual bool close(std::string& error) = 0;
};

// What the module offers; `version` guards against a module of another build.
struct Api {
  int version;
  // A site layer opened; null with `error` naming the file on failure.
  std::unique_ptr<SiteLayer> (*open_sites)(const SiteLayerRequest& request, std::string& error);
  // A result file created at request.path; null with `error` on failure.
  std::unique_ptr<ResultLayers> (*create_results)(const ResultRequest& request, std::string& error);
  // Whether `text` names a geographic coordinate system GDAL knows: its
  // name ("NAD83") and WKT, or why not in `error`.
  bool (*geographic_crs)(const std::string& text, std::string& name, std::string& wkt, std::string& error);
  // Geometries as WKB, for writers that make their own (stations, lines).
  std::vector<unsigned char> (*point_wkb)(double x, double y);
  std::vector<unsigned char> (*line_wkb)(double x0, double y0, double x1, double y1);
};

constexpr int API_VERSION = 2;

}  // namespace kelvor::gis

extern "C" const kelvor::gis::Api* kelvor_gis_api();
