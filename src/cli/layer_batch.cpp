#include "cli/layer_batch.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>

#include "cli/common.h"
#include "cli/databases.h"
#include "cli/gis_module.h"
#include "cli/output_files.h"
#include "cli/results.h"
#include "cli/site_runs.h"
#include "core/constants.h"
#include "datafiles/crs.h"
#include "gis/fields.h"
#include "gis/gis.h"
#include "parallel/worker_pool.h"
#include "text/csv.h"

namespace cli {

namespace gis = kelvor::gis;

namespace {

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

bool same_name(const std::string& a, const std::string& b) { return lower(a) == lower(b); }

std::optional<gis::Format> format_named(const std::string& name) {
  const std::string n = lower(name);
  if (n == "gpkg") return gis::Format::gpkg;
  if (n == "geojson") return gis::Format::geojson;
  if (n == "shp") return gis::Format::shp;
  if (n == "fgb") return gis::Format::fgb;
  if (n == "csv") return gis::Format::csv;
  return std::nullopt;
}

std::string extension(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  const std::size_t dot = path.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
  return lower(path.substr(dot + 1));
}

// A format from the extension: `.json` is GeoJSON only for an input (a
// batch's JSON results are written to .json files).
std::optional<gis::Format> format_by_extension(const std::string& path, bool input) {
  const std::string e = extension(path);
  if (e == "json" && !input) return std::nullopt;
  if (e == "json") return gis::Format::geojson;
  return format_named(e);
}

bool geometry_fields_given(const LayerOptions& o) {
  return !o.x_field.empty() || !o.y_field.empty() || !o.wkt_field.empty();
}

// The input's format when it is a layer; nothing for the plain sites CSV.
std::optional<gis::Format> input_layer_format(const std::string& input, const LayerOptions& o) {
  std::optional<gis::Format> f = o.input_format.empty() ? format_by_extension(input, true) : format_named(o.input_format);
  if (f == gis::Format::csv && !geometry_fields_given(o)) return std::nullopt;
  return f;
}

std::optional<gis::Format> output_layer_format(const std::string& output, const LayerOptions& o) {
  if (!o.output_format.empty()) return format_named(o.output_format);
  if (output.empty() || output == "-") return std::nullopt;
  std::optional<gis::Format> f = format_by_extension(output, false);
  return f == gis::Format::csv ? std::nullopt : f;
}

// The sites table's columns an attribute may stand for (--field); the
// position comes from the geometry.
const char* const MAPPABLE[] = {"id",       "area",      "shape", "slope",   "units",
                                "stations", "criterion", "area_only", "gage", "near_gage"};

gis::LayerField::Type long_type(const std::string& column) {
  using T = gis::LayerField::Type;
  for (const char* c : {"id", "units", "error", "warning"})
    if (column == c) return T::text;
  for (const char* c : {"T", "n_stations", "criterion", "outside_extent", "outside_range", "hint", "gage", "near_gage"})
    if (column == c) return T::integer;
  return T::real;
}

gis::OutValue cell_value(const std::string& text, gis::LayerField::Type type) {
  gis::OutValue v;
  if (text.empty()) return v;
  v.null = false;
  v.text = text;
  if (type != gis::LayerField::Type::text) {
    // The 9 digits the CSV batch writes, read back: the same 32-bit value.
    char* end = nullptr;
    v.number = std::strtod(text.c_str(), &end);
    if (end == text.c_str()) v.null = true;
  }
  return v;
}

std::string joined(const std::vector<std::string>& parts) {
  std::string s;
  for (const std::string& p : parts) s += (s.empty() ? "" : "; ") + p;
  return s;
}

// One feature of the batch while it is in the reorder window.
struct Slot {
  gis::SiteFeature feature;
  SiteRequest req;
  std::string row_error;
  const kelvor::Database* db = nullptr;
  // Filled by the worker.
  std::vector<gis::OutValue> wide;
  std::vector<std::vector<gis::OutValue>> long_rows;
  struct PoolEnd {
    long long station;
    int rank;
    double distance, lon, lat;
  };
  std::vector<PoolEnd> pool;
  std::string site_id;
  bool failed = false;
};

constexpr std::size_t FEATURES_IN_FLIGHT_PER_THREAD = 64;

}  // namespace

void add_layer_options(CLI::App* bat, LayerOptions& o) {
  const auto formats = CLI::IsMember({"gpkg", "geojson", "shp", "fgb", "csv"}, CLI::ignore_case);
  bat->add_option("--input-format", o.input_format, "Format of SITES: gpkg, geojson, shp, fgb or csv (default: by "
                                                    "its extension)")
      ->check(formats);
  bat->add_option("--output-format", o.output_format,
                  "Format of -o: gpkg, geojson, shp, fgb or csv (a layer; default: by its extension)")
      ->check(formats);
  bat->add_option("--layer", o.layer, "The layer of SITES to read (a file with several layers)");
  bat->add_option("--field", o.fields,
                  "Attributes standing for the sites table's columns: area=DRNAREA,shape=SHAPE,slope=SLOPE,id=NAME")
      ->delimiter(',');
  bat->add_option("--assume-crs", o.assume_crs, "Coordinate system of a layer that states none (EPSG:26914)");
  bat->add_option("--output-crs", o.output_crs, "Coordinate system of the output layer (default: the input's)");
  bat->add_option("--x-field", o.x_field, "CSV layer: the column of x (longitude or easting)");
  bat->add_option("--y-field", o.y_field, "CSV layer: the column of y (latitude or northing)");
  bat->add_option("--wkt-field", o.wkt_field, "CSV layer: the column of WKT points");
  bat->add_flag("--pool-lines", o.pool_lines,
                "GeoPackage output: also a layer of lines from each site to its pool stations");
  bat->add_flag("--list-fields", o.list_fields, "Print the result fields of a layer and their shapefile names");
}

bool is_layer_batch(const std::string& input, const std::string& output, const LayerOptions& o) {
  if (input_layer_format(input, o)) return true;
  if (output_layer_format(output, o)) return true;
  if (geometry_fields_given(o) || !o.layer.empty() || !o.fields.empty() || !o.assume_crs.empty() ||
      !o.output_crs.empty() || o.pool_lines)
    throw UsageError("--layer, --field, --assume-crs, --output-crs and --pool-lines are for a site layer (a "
                     ".gpkg, .geojson, .shp or .fgb file, or a CSV with --x-field/--y-field or --wkt-field)");
  return false;
}

int list_result_fields(const RunOptions& run) {
  const std::vector<float> levels = run.levels.empty() ? kelvor::Options{}.levels : run.levels;
  std::fputs(gis::field_table(gis::result_fields(levels)).c_str(), stdout);
  return EXIT_OK;
}

int run_layer_batch(const RunOptions& run, const std::string& input, int threads, const LayerOptions& o) {
  const std::optional<gis::Format> in_format = input_layer_format(input, o);
  if (!in_format)
    throw UsageError("a layer is written from a site layer: for a CSV of sites give --x-field and --y-field (or "
                     "--wkt-field) and --assume-crs, or write CSV results");
  std::optional<gis::Format> out_format = output_layer_format(run.output, o);
  const bool to_file = !run.output.empty() && run.output != "-";
  if (!out_format && to_file) out_format = gis::Format::csv;  // a .csv (or other) file: the layer as CSV
  if (o.pool_lines && out_format != gis::Format::gpkg)
    throw UsageError("--pool-lines: the lines go into a GeoPackage output (-o results.gpkg)");

  std::string why;
  const gis::Api* api = gis_module(why);
  if (!api) throw UsageError(why);

  const std::string dir = resolve_data_dir(run.data);
  dataset::DataCrs data_crs;
  try {
    data_crs = dataset::data_crs(dir);
  } catch (const dataset::CrsFileError& e) {
    throw UsageError(e.what());
  }

  OutputSet outputs;
  outputs.add_input("the batch input", input);
  if (*in_format == gis::Format::shp)
    for (const char* ext : {".shx", ".dbf", ".prj", ".cpg"})
      outputs.add_input("the batch input", std::filesystem::path(input).replace_extension(ext).string());
  outputs.add_data_folder(dir);
  Output* layer_out = nullptr;
  Output* rows_out = nullptr;
  if (out_format) {
    std::vector<std::string> companions;
    if (*out_format == gis::Format::shp) companions = {".shx", ".dbf", ".prj", ".cpg", ".qix", ".sbn", ".sbx"};
    layer_out = &outputs.add_by_library("-o", run.output, companions);
  } else {
    rows_out = &outputs.add("-o", run.output);  // the long rows on standard output
  }
  outputs.open();

  gis::SiteLayerSpec spec;
  spec.path = input;
  spec.format = *in_format;
  spec.layer = o.layer;
  spec.assume_crs = o.assume_crs;
  spec.output_crs = o.output_crs;
  spec.data_crs = data_crs.text;
  spec.x_field = o.x_field;
  spec.y_field = o.y_field;
  spec.wkt_field = o.wkt_field;
  std::unique_ptr<gis::SiteLayer> layer = api->open_sites(spec, why);
  if (!layer) throw UsageError(why);
  const std::vector<gis::LayerField>& fields = layer->fields();

  // The sites table the requests are read from: the attributes under the
  // names --field gives them, then the position from the geometry (an
  // attribute called lat or lon stands aside), then the id when no
  // attribute gives one.
  std::map<std::string, std::string> mapped;  // lower-case attribute -> column
  for (const std::string& m : o.fields) {
    const std::size_t eq = m.find('=');
    if (eq == std::string::npos || eq == 0 || eq + 1 == m.size())
      throw UsageError("--field: '" + m + "' is not name=ATTRIBUTE (area=DRNAREA)");
    const std::string column = lower(m.substr(0, eq)), attribute = m.substr(eq + 1);
    if (std::none_of(std::begin(MAPPABLE), std::end(MAPPABLE), [&](const char* c) { return column == c; }))
      throw UsageError("--field: '" + column + "' is none of id, area, shape, slope, units, stations, criterion, "
                       "area_only, gage, near_gage (the position is the geometry)");
    const bool held = std::any_of(fields.begin(), fields.end(),
                                  [&](const gis::LayerField& f) { return same_name(f.name, attribute); });
    if (!held) {
      std::string names;
      for (const gis::LayerField& f : fields) names += (names.empty() ? "" : ", ") + f.name;
      throw UsageError("--field " + m + ": '" + input + "' has no attribute '" + attribute + "' (its attributes: " +
                       (names.empty() ? std::string("none") : names) + ")");
    }
    mapped[lower(attribute)] = column;
  }
  CsvTable table;
  table.source = input;
  for (const gis::LayerField& f : fields) {
    const std::string name = lower(f.name);
    std::string column = f.name;
    if (mapped.count(name)) {
      column = mapped[name];
    } else {
      const bool taken = std::any_of(mapped.begin(), mapped.end(), [&](const auto& m) { return m.second == name; });
      if (taken || name == "lat" || name == "lon") column = "";  // stands aside
    }
    table.header.push_back(column);
  }
  table.header.push_back("lat");
  table.header.push_back("lon");
  const bool own_id = !find_column(table, "id");
  if (own_id) table.header.push_back("id");
  SiteColumns cols{};
  try {
    cols = site_columns(table);
  } catch (const CsvError& e) {
    throw UsageError(e.what());
  }
  const bool gaged = cols.gage || cols.near_gage;
  const std::vector<float> levels = run.levels.empty() ? kelvor::Options{}.levels : run.levels;

  // The result layer: the input's attributes, then the wide fields; an
  // attribute of a result field's name (an earlier run's) gives way to it.
  const std::vector<gis::ResultField> results = gis::result_fields(levels);
  if (out_format == gis::Format::shp)
    if (auto p = gis::shapefile_problem(results)) throw UsageError("-o " + run.output + ": " + *p);
  auto result_name = [&](const gis::ResultField& r) { return out_format == gis::Format::shp ? r.shp_name : r.name; };
  std::vector<std::size_t> kept;
  gis::ResultSpec rs;
  for (std::size_t k = 0; k < fields.size(); ++k) {
    const bool clash = std::any_of(results.begin(), results.end(),
                                   [&](const gis::ResultField& r) { return same_name(result_name(r), fields[k].name); });
    if (clash) {
      print_warning("the input's attribute '" + fields[k].name + "' is replaced by the result field of that name");
      continue;
    }
    kept.push_back(k);
    gis::LayerField::Type t = fields[k].type;
    if (t == gis::LayerField::Type::other) t = gis::LayerField::Type::text;
    rs.site_fields.push_back({fields[k].name, t});
  }
  for (const gis::ResultField& r : results) rs.site_fields.push_back({result_name(r), r.type});

  CsvTable long_header;
  {
    const std::string text = csv_header(levels, gaged);  // the reader holds a view of it
    CsvReader h(text, "header");
    h.read_header(long_header);
  }
  std::map<std::string, std::size_t> long_index;  // read by the workers: only through at()
  for (std::size_t k = 0; k < long_header.header.size(); ++k) long_index[long_header.header[k]] = k;
  const std::size_t t_col = long_index.at("T");
  std::vector<gis::LayerField::Type> long_types;
  for (const std::string& c : long_header.header) long_types.push_back(long_type(c));
  std::unique_ptr<gis::ResultLayers> writer;
  if (layer_out) {
    rs.path = layer_out->library_path();
    rs.format = *out_format;
    rs.crs_wkt = layer->output_crs_wkt();
    if (*out_format == gis::Format::gpkg)
      for (std::size_t k = 0; k < long_header.header.size(); ++k)
        rs.long_fields.push_back({long_header.header[k], long_types[k]});
    rs.pool_lines = o.pool_lines;
    writer = api->create_results(rs, why);
    if (!writer) throw Failure("cannot write '" + run.output + "': " + why);
  }

  // The command line's database before any feature (as the CSV batch).
  Databases dbs(dir, !run.no_cache);
  const kelvor::Database& first = dbs.get(run.base_request().units);
  for (long long station : run.exclude_list)
    if (first.row_of(station) == 0)
      throw UsageError("--exclude: station " + std::to_string(station) + " is not in the database");

  std::size_t total = 0;
  if (stderr_is_terminal()) {
    const long long n = layer->count();
    total = n > 0 ? static_cast<std::size_t>(n) : 0;
  }
  parallel::WorkerPool pool(parallel::thread_count(threads, 0));
  std::vector<Slot> slots(pool.size() * FEATURES_IN_FLIGHT_PER_THREAD);
  Progress progress(total, "sites");
  std::size_t written = 0, failed = 0;
  std::string read_error;
  if (rows_out) rows_out->write(csv_header(levels, gaged));

  auto read = [&](std::size_t k) {
    Slot& s = slots[k];
    s.row_error.clear();
    s.db = nullptr;
    s.pool.clear();
    if (!layer->next(s.feature, read_error)) return false;
    const gis::SiteFeature& f = s.feature;
    CsvRow row;
    row.line = f.number;
    row.fields = f.values;
    row.fields.push_back(f.problem.empty() ? shortest(static_cast<float>(f.lat)) : "");
    row.fields.push_back(f.problem.empty() ? shortest(static_cast<float>(f.lon)) : "");
    if (own_id) row.fields.push_back(std::to_string(f.fid));
    const std::string where = input + ", feature " + std::to_string(f.number);
    if (!f.problem.empty()) {
      s.req = SiteRequest{};
      s.req.id = row.fields[cols.id];
      s.row_error = where + " (id " + s.req.id + "): the geometry " + f.problem;
      return true;
    }
    if (auto e = request_of_row(table, row, cols, run, s.req)) {
      // The sites table's message names a line; a layer has features.
      std::string m = *e;
      const std::string line = input + ", line " + std::to_string(row.line);
      if (m.compare(0, line.size(), line) == 0) m = where + m.substr(line.size());
      s.row_error = m;
      s.req.id = row.fields[cols.id];
    } else {
      s.db = &dbs.get(s.req.units);
    }
    return true;
  };
  auto work = [&](std::size_t k) {
    Slot& s = slots[k];
    SiteOutcome out;
    if (!s.row_error.empty()) {
      out.id = s.req.id;
      out.error = s.row_error;
    } else {
      int status = 0;
      out = run_request(s.req, *s.db, status);
      if (status != EXIT_OK) out.error = input + ", feature " + std::to_string(s.feature.number) + ": " + out.error;
    }
    s.failed = !out.error.empty();
    s.site_id = out.id;
    // The long rows as the CSV batch writes them, and the wide fields from them.
    const std::string text = csv_header(levels, gaged) + csv_rows(out, levels, gaged);
    CsvReader rows(text, "rows");
    CsvTable h;
    rows.read_header(h);
    CsvRow r;
    CsvRowFault fault;
    s.long_rows.clear();
    std::map<int, std::size_t> row_of_T;
    while (rows.next(r, fault) == CsvReader::Next::row) {
      std::vector<gis::OutValue> v;
      for (std::size_t c = 0; c < long_types.size(); ++c)
        v.push_back(cell_value(c < r.fields.size() ? r.fields[c] : "", long_types[c]));
      const gis::OutValue& t = v[t_col];
      if (!t.null) row_of_T[static_cast<int>(t.number)] = s.long_rows.size();
      s.long_rows.push_back(std::move(v));
    }
    s.wide.clear();
    for (std::size_t k2 = 0; k2 < kept.size(); ++k2) {
      gis::OutValue v;
      const std::size_t a = kept[k2];
      v.null = s.feature.is_null[a] != 0;
      v.text = s.feature.values[a];
      if (!v.null && fields[a].type != gis::LayerField::Type::text && fields[a].type != gis::LayerField::Type::other)
        v.number = std::strtod(v.text.c_str(), nullptr);
      s.wide.push_back(std::move(v));
    }
    std::vector<std::string> warnings = out.warnings;
    if (out.result) {
      for (const kelvor::IntervalResult& t : out.result->intervals)
        for (const std::string& w : interval_warnings(t, false)) warnings.push_back(w);
      if (auto hint = run_hint(*out.result)) warnings.push_back(*hint);
    }
    for (const gis::ResultField& f : results) {
      gis::OutValue v;
      if (f.name == "warnings") {
        v.text = joined(warnings);
        v.null = v.text.empty();
      } else if (f.name == "error") {
        v.text = out.error;
        v.null = v.text.empty();
      } else if (out.result && !s.long_rows.empty()) {
        const std::size_t row = f.T ? (row_of_T.count(f.T) ? row_of_T[f.T] : s.long_rows.size()) : 0;
        if (row < s.long_rows.size()) v = s.long_rows[row][long_index.at(f.column)];
      }
      s.wide.push_back(std::move(v));
    }
    if (out.result && o.pool_lines) {
      int rank = 0;
      for (const kelvor::PoolStation& p : out.result->pool)
        s.pool.push_back({p.station, ++rank, static_cast<double>(std::stod(real9(p.distance))),
                          -static_cast<double>(s.db->value(p.row, COL_LONG)),
                          static_cast<double>(s.db->value(p.row, COL_LAT))});
    }
  };
  auto write = [&](std::size_t k) {
    Slot& s = slots[k];
    ++written;
    failed += s.failed ? 1 : 0;
    if (rows_out) {
      for (const auto& r : s.long_rows) {
        std::vector<std::string> f;
        for (const gis::OutValue& v : r) f.push_back(v.text);
        rows_out->write(csv_row(f));
      }
      return;
    }
    std::string err;
    if (!writer->add_site(s.wide, s.feature.wkb, err))
      throw Failure("cannot write '" + run.output + "': " + err);
    for (const auto& r : s.long_rows)
      if (!writer->add_long_row(r, err)) throw Failure("cannot write '" + run.output + "': " + err);
    if (!s.pool.empty()) {
      double x0 = 0, y0 = 0;
      if (!layer->to_output(s.feature.lon, s.feature.lat, x0, y0)) return;
      for (const Slot::PoolEnd& p : s.pool) {
        double x1 = 0, y1 = 0;
        if (!layer->to_output(p.lon, p.lat, x1, y1)) continue;
        if (!writer->add_pool_line(s.site_id, p.station, p.rank, p.distance, x0, y0, x1, y1, err))
          throw Failure("cannot write '" + run.output + "': " + err);
      }
    }
  };
  parallel::ordered_stream(pool, slots.size(), read, work, write,
                           [&](std::size_t done) { progress.show(std::min(done, total)); });
  progress.finish();
  // A file that cannot be read to its end leaves nothing behind.
  if (!read_error.empty()) throw UsageError(read_error);
  if (writer) {
    std::string err;
    if (!writer->close(err)) throw Failure("cannot write '" + run.output + "': " + err);
  }
  outputs.commit();
  if (failed)
    print_error(std::to_string(failed) + " of " + std::to_string(written) + " sites failed; see the error field");
  return failed ? EXIT_FAILED : EXIT_OK;
}

}  // namespace cli
