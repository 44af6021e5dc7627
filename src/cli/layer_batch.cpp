/*
 * Runs a batch over the features of a site layer, writing a result layer or long CSV rows, and
 * also writes a single site's result and the station table as layers. run_layer_batch settles
 * formats and outputs, maps attributes to the sites table, then gives run_batch its callbacks:
 * `rows` reads features, `prepare` turns outcomes into values, `deliver` writes them. The
 * callbacks share the queue `pending`, which works only if items are delivered once each, in the
 * order read. LayerValues fixes the result columns once and fills them for each site. The writer
 * must be closed before outputs.commit(), and an exception on the way skips the commit.
 */
#include "cli/layer_batch.h"

#include <algorithm>
#include <any>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <deque>
#include <map>
#include <memory>
#include <optional>

#include "cli/common.h"
#include "application/batch.h"
#include "application/databases.h"
#include "gis/module.h"
#include "application/output_files.h"
#include "application/result_table.h"
#include "application/results.h"
#include "application/site_runs.h"
#include "core/constants.h"
#include "datafiles/crs.h"
#include "gis/fields.h"
#include "gis/gis.h"
#include "gis/site_table.h"
#include "text/csv.h"

using namespace kelvor::detail;

namespace cli {

namespace gis = kelvor::gis;

namespace {

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Attribute names match whatever their case, so --field area=drnarea finds DRNAREA, and an
// attribute ERROR clashes with the result field error.
bool same_name(const std::string& a, const std::string& b) { return lower(a) == lower(b); }

// Nothing for an unknown word. A caller that dereferences the result at once, as
// write_station_layer does, must have had the word checked before.
std::optional<gis::Format> format_named(const std::string& name) {
  const std::string n = lower(name);
  if (n == "gpkg") return gis::Format::gpkg;
  if (n == "geojson") return gis::Format::geojson;
  if (n == "shp") return gis::Format::shp;
  if (n == "fgb") return gis::Format::fgb;
  if (n == "csv") return gis::Format::csv;
  return std::nullopt;
}

// A dot counts only in the last path component: runs.v2/sites has no extension, while
// runs.v2/SITES.GPKG gives gpkg.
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

// These options are what makes a CSV a layer: without one of them a CSV input is taken as the
// plain sites table.
bool geometry_fields_given(const LayerOptions& o) {
  return !o.x_field.empty() || !o.y_field.empty() || !o.wkt_field.empty();
}

// The input's format when it is a layer; nothing for the plain sites CSV.
std::optional<gis::Format> input_layer_format(const std::string& input, const LayerOptions& o) {
  // A stated format wins over the extension. Even a stated csv counts as a layer only together
  // with a geometry column.
  std::optional<gis::Format> f = o.input_format.empty() ? format_by_extension(input, true) : format_named(o.input_format);
  if (f == gis::Format::csv && !geometry_fields_given(o)) return std::nullopt;
  return f;
}

// A stated csv means a layer written as CSV, but a .csv extension alone gives nothing here, so `-o
// out.csv` does not by itself turn a plain batch into a layer batch.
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

// A long-row column's type: the application layer's kind of that column.
gis::LayerField::Type long_type(const std::string& column) {
  using K = kelvor::app::ResultTable::Kind;
  // Both real kinds fall to the default, since a layer has one type for reals; flags share the
  // small integer type.
  switch (kelvor::app::ResultTable::kind_of(column)) {
    case K::text: return gis::LayerField::Type::text;
    case K::small:
    case K::flag: return gis::LayerField::Type::small;
    case K::station: return gis::LayerField::Type::integer;
    default: return gis::LayerField::Type::real;
  }
}

// An empty cell stays null, which relies on a new OutValue being null. In a number column a text
// with no leading number is null as well, not 0.
gis::OutValue cell_value(const std::string& text, gis::LayerField::Type type) {
  gis::OutValue v;
  if (text.empty()) return v;
  v.null = false;
  if (type == gis::LayerField::Type::text) {
    v.text = text;
  } else {
    // The 9 digits the CSV batch writes, read back: the same 32-bit value.
    char* end = nullptr;
    v.number = std::strtod(text.c_str(), &end);
    if (end == text.c_str()) v.null = true;
  }
  return v;
}

// Absent and NaN both become null, so a layer never receives NaN through this function.
gis::OutValue number_or_null(double x, bool present) {
  gis::OutValue v;
  if (present && !std::isnan(x)) {
    v.number = x;
    v.null = false;
  }
  return v;
}

// What a feature keeps from its reading to the writing of its results (the
// batch hands rows and outcomes on; the geometry and attributes wait here).
struct Pending {
  // The feature's attribute texts are moved out when it is delivered, so it is good for one
  // writing only.
  gis::SiteFeature feature;
  // The id as it stood in the table row, kept because an outcome can come back without one.
  std::string id;
};

// A site's values, made on the worker that ran it.
struct SiteValues {
  // One inner vector per row of the result table, its cells in the order of
  // LayerValues::long_fields.
  std::vector<std::vector<gis::OutValue>> long_rows;
  // Only the result fields; the input's own attributes are put before them at delivery.
  std::vector<gis::OutValue> wide;
};

}  // namespace

// columns_ is built from levels_ and gaged_, so the class must declare those two first: members
// are initialised in the order of declaration, not of this list. An empty `levels` means the
// library's defaults.
LayerValues::LayerValues(std::vector<float> levels, bool gaged, std::vector<gis::ResultField> fields)
    : levels_(levels.empty() ? kelvor::Options{}.levels : std::move(levels)),
      gaged_(gaged),
      fields_(std::move(fields)),
      columns_(csv_columns(levels_, gaged_)) {
  // Columns are found by name once here, so values() can work by position for every site. A field
  // naming a column the layout lacks makes index.at throw at construction, not in the middle of a
  // batch.
  std::map<std::string, std::size_t> index;
  for (std::size_t k = 0; k < columns_.size(); ++k) {
    index[columns_[k]] = k;
    types_.push_back(long_type(columns_[k]));
  }
  t_col_ = index.at("T");
  // A field without a column gets 0 only to keep column_of_ parallel to fields_; values() handles
  // warnings and error by name before it looks at this number.
  for (const gis::ResultField& f : fields_) column_of_.push_back(f.column.empty() ? 0 : index.at(f.column));
}

// Cells are matched to fields by position, so this order must remain that of the rows values()
// makes.
std::vector<gis::OutField> LayerValues::long_fields() const {
  std::vector<gis::OutField> f;
  for (std::size_t k = 0; k < columns_.size(); ++k) f.push_back({columns_[k], types_[k]});
  return f;
}

// Appends to both vectors and clears neither, so a caller may put cells of its own before the
// result fields in `wide`. The object is only read and the working table belongs to the thread, so
// several workers can share one LayerValues.
void LayerValues::values(const SiteOutcome& out, std::vector<std::vector<gis::OutValue>>& long_rows,
                         std::vector<gis::OutValue>& wide) const {
  // The long rows as the CSV batch writes them (the typed table holds what
  // it prints), and the wide fields from them. Each thread refills a table
  // of its own rather than making one per site.
  thread_local std::unique_ptr<kelvor::app::ResultTable> scratch;
  // Kept beside the table to record which layout it was made with; a change of either levels or
  // this flag calls for a new table.
  thread_local bool scratch_gaged = false;
  // Keyed by the layout, not by this object: another may take its address.
  if (!scratch || scratch->levels() != levels_ || scratch_gaged != gaged_) {
    scratch = std::make_unique<kelvor::app::ResultTable>(levels_, gaged_);
    scratch_gaged = gaged_;
  }
  kelvor::app::ResultTable& table = *scratch;
  // The table is reused from site to site: without this the previous site's rows would be given
  // out again under the present one.
  table.clear_rows();
  table.append(out);
  using K = kelvor::app::ResultTable::Kind;
  const std::vector<kelvor::app::ResultTable::Column>& cols = table.columns();
  // Rows already in long_rows belong to the caller; the search for a field's T below starts here
  // so as not to pick one of them.
  const std::size_t first = long_rows.size();
  for (std::size_t r = 0; r < table.rows(); ++r) {
    std::vector<gis::OutValue> v(cols.size());
    for (std::size_t c = 0; c < cols.size(); ++c) {
      const kelvor::app::ResultTable::Column& col = cols[c];
      switch (col.kind) {
        case K::text:
          // Code 0 stands for no text, and the cell then keeps its null. Other codes index the
          // column's dictionary.
          if (col.codes[r] != 0) {
            v[c].text = col.dictionary[static_cast<std::size_t>(col.codes[r])];
            v[c].null = false;
          }
          break;
        case K::small: v[c] = number_or_null(col.smalls[r], col.present[r] != 0); break;
        case K::station: v[c] = number_or_null(static_cast<double>(col.stations[r]), col.present[r] != 0); break;
        case K::flag: v[c] = number_or_null(col.flags[r], col.present[r] != 0); break;
        // Reals are passed as present because the code reads no presence mark for them: NaN is
        // what makes them null. 32-bit values go through real9_value rather than being simply
        // widened to double.
        case K::real32: v[c] = number_or_null(real9_value(col.reals32[r]), true); break;
        case K::real64: v[c] = number_or_null(col.reals64[r], true); break;
      }
    }
    long_rows.push_back(std::move(v));
  }
  // A copy, since the outcome is const and the interval warnings and the run's hint are added
  // after its own. The result is one text for the whole site.
  std::vector<SiteWarning> warnings = out.warnings;
  if (out.result) {
    for (const kelvor::IntervalResult& t : out.result->intervals)
      for (SiteWarning& w : interval_warnings(t, false)) warnings.push_back(std::move(w));
    if (auto hint = run_hint(*out.result)) warnings.push_back(*hint);
  }
  for (std::size_t k = 0; k < fields_.size(); ++k) {
    const gis::ResultField& f = fields_[k];
    gis::OutValue v;
    if (f.name == "warnings") {
      v.text = joined_messages(warnings);
      v.null = v.text.empty();
    } else if (f.name == "error") {
      // Set whether or not there is a result. For a failed site this field tells why, while the
      // fields taken from result rows stay null.
      v.text = out.error;
      v.null = v.text.empty();
    } else if (out.result && long_rows.size() > first) {
      // The row of the field's T (a site-wide field: the first row).
      std::size_t at = first;
      if (f.T) {
        // Starts past the last row so that a T with no row leaves the field null. With `first` 0
        // and rows for T 2, 10 and 25, a field for T 10 gets row 1, while one for T 100 keeps 3,
        // which the size test below turns away.
        at = long_rows.size();
        for (std::size_t r = first; r < long_rows.size(); ++r)
          if (!long_rows[r][t_col_].null && static_cast<int>(long_rows[r][t_col_].number) == f.T) at = r;
      }
      if (at < long_rows.size()) v = long_rows[at][column_of_[k]];
    }
    wide.push_back(std::move(v));
  }
}

void add_layer_options(CLI::App* bat, LayerOptions& o) {
  // These words must remain the ones format_named knows: a word added only here would pass the
  // check and then give no format.
  const auto formats = CLI::IsMember({"gpkg", "geojson", "shp", "fgb", "csv"}, CLI::ignore_case);
  bat->add_option("--input-format", o.input_format, "Format of SITES: gpkg, geojson, shp, fgb or csv (default: by "
                                                    "its extension)")
      ->check(formats);
  bat->add_option("--output-format", o.output_format,
                  "Format of -o: gpkg, geojson, shp, fgb or csv (a layer; default: by its extension)")
      ->check(formats);
  bat->add_option("--layer", o.layer, "The layer of SITES to read (a file with several layers)");
  // The comma splits the list, so each entry of o.fields is a single name=ATTRIBUTE;
  // run_layer_batch takes it apart and checks both sides.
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

// True when either end is a layer. Otherwise an option that only a layer uses is refused rather
// than ignored: sites.txt with --x-field has no known format and ends here with the message.
bool is_layer_batch(const std::string& input, const std::string& output, const LayerOptions& o) {
  if (input_layer_format(input, o)) return true;
  if (output_layer_format(output, o)) return true;
  if (geometry_fields_given(o) || !o.layer.empty() || !o.fields.empty() || !o.assume_crs.empty() ||
      !o.output_crs.empty() || o.pool_lines)
    throw UsageError("--layer, --field, --assume-crs, --output-crs and --pool-lines are for a site layer (a "
                     ".gpkg, .geojson, .shp or .fgb file, or a CSV with --x-field/--y-field or --wkt-field)");
  return false;
}

// Lists the gaged fields as well, because no input is read here that could tell whether they
// apply. The levels matter since the fields are made for them.
int list_result_fields(const RunOptions& run) {
  const RunDefaults defaults = run.defaults();
  const std::vector<float> levels = defaults.levels.empty() ? kelvor::Options{}.levels : defaults.levels;
  std::fputs(gis::field_table(gis::result_fields(levels, true)).c_str(), stdout);
  return EXIT_OK;
}

// Bad input and options throw UsageError and writing trouble throws Failure, both before the
// commit. Sites that fail on their own do not stop the run: they are counted, and the exit status
// reports them.
int run_layer_batch(const RunOptions& run, const std::string& input, int threads, const LayerOptions& o) {
  // Empty when only the output is a layer, for example a plain sites CSV with -o results.gpkg,
  // which has no stated geometry to write.
  const std::optional<gis::Format> in_format = input_layer_format(input, o);
  if (!in_format)
    throw UsageError("a layer is written from a site layer: for a CSV of sites give --x-field and --y-field (or "
                     "--wkt-field) and --assume-crs, or write CSV results");
  std::optional<gis::Format> out_format = output_layer_format(run.output, o);
  // Once the next step has given every named file a format, an empty out_format means one thing:
  // long rows on standard output.
  const bool to_file = !run.output.empty() && run.output != "-";
  if (!out_format && to_file) out_format = gis::Format::csv;  // a .csv (or other) file: the layer as CSV
  if (run.format == "json")
    throw UsageError("--format json: a site layer's batch writes a layer, or the long rows as CSV");
  // An empty out_format also differs from gpkg, so asking for lines on standard output is refused
  // by the same test.
  if (o.pool_lines && out_format != gis::Format::gpkg)
    throw UsageError("--pool-lines: the lines go into a GeoPackage output (-o results.gpkg)");

  std::string why;
  const gis::Api* api = kelvor::gis::module(why);
  if (!api) throw UsageError(why);

  const std::string dir = resolve_data_dir(run.data);
  datafiles::DataCrs data_crs;
  try {
    data_crs = datafiles::data_crs(dir);
  } catch (const datafiles::CrsFileError& e) {
    throw UsageError(e.what());
  }

  OutputSet outputs;
  outputs.add_input("the batch input", input);
  // A shapefile is several files, so for sites.shp the set is also told of sites.shx, sites.dbf,
  // sites.prj and sites.cpg.
  if (*in_format == gis::Format::shp)
    for (const char* ext : {".shx", ".dbf", ".prj", ".cpg"})
      outputs.add_input("the batch input", std::filesystem::path(input).replace_extension(ext).string());
  outputs.add_data_folder(dir);
  // Exactly one of these two pointers is set below, and the callbacks use rows_out to tell the two
  // kinds of output apart.
  Output* layer_out = nullptr;
  Output* rows_out = nullptr;
  if (out_format) {
    std::vector<std::string> companions;
    // Includes the spatial index files that may lie beside a shapefile. layer_companions gives the
    // same list, and the two should change together.
    if (*out_format == gis::Format::shp) companions = {".shx", ".dbf", ".prj", ".cpg", ".qix", ".sbn", ".sbx"};
    layer_out = &outputs.add_by_library("-o", run.output, companions);
  } else {
    rows_out = &outputs.add("-o", run.output);  // the long rows on standard output
  }
  outputs.open();

  gis::SiteLayerRequest request;
  request.path = input;
  request.format = *in_format;
  request.layer = o.layer;
  request.assume_crs = o.assume_crs;
  request.output_crs = o.output_crs;
  request.data_crs = data_crs.text;
  request.x_field = o.x_field;
  request.y_field = o.y_field;
  request.wkt_field = o.wkt_field;
  std::unique_ptr<gis::SiteLayer> layer = api->open_sites(request, why);
  if (!layer) throw UsageError(why);
  // A reference into the layer, used until the last feature is written; `layer` must outlive the
  // batch.
  const std::vector<gis::LayerField>& fields = layer->fields();

  // The sites table the requests are read from: the attributes under the
  // names --field gives them, then the position from the geometry (an
  // attribute called lat or lon stands aside), then the id when no
  // attribute gives one.
  std::map<std::string, std::string> mapped;  // lower-case attribute -> column
  for (const std::string& m : o.fields) {
    // The split is at the first equals sign, so an attribute name may contain one: id=A=B maps
    // attribute A=B to id. An empty side, as in =NAME or area=, is refused.
    const std::size_t eq = m.find('=');
    if (eq == std::string::npos || eq == 0 || eq + 1 == m.size())
      throw UsageError("--field: '" + m + "' is not name=ATTRIBUTE (area=DRNAREA)");
    const std::string column = lower(m.substr(0, eq)), attribute = m.substr(eq + 1);
    if (std::none_of(std::begin(MAPPABLE), std::end(MAPPABLE), [&](const char* c) { return column == c; }))
      throw UsageError("--field: '" + column + "' is none of id, area, shape, slope, units, stations, criterion, "
                       "area_only, gage, near_gage (the position is the geometry)");
    // Checked against the layer's real attributes now, so that a misspelt name stops the run
    // instead of leaving a column out; the message lists the names there are.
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
  gis::LayerTable sites;
  try {
    sites = gis::layer_table(fields, mapped, input);
  } catch (const CsvError& e) {
    throw UsageError(e.what());
  }
  const CsvTable& table = sites.table;
  const SiteColumns& cols = sites.cols;
  // Decided for the whole layer by the columns present, not site by site, because all features
  // share one set of result fields.
  const bool gaged = cols.gage || cols.near_gage;
  const RunDefaults defaults = run.defaults();
  const std::vector<float> levels = defaults.levels.empty() ? kelvor::Options{}.levels : defaults.levels;

  // The result layer: the input's attributes, then the wide fields; an
  // attribute of a result field's name (an earlier run's) gives way to it.
  const std::vector<gis::ResultField> results = gis::result_fields(levels, gaged);
  // Asked before the writer is made and any site is run, so a set of fields a shapefile cannot
  // take costs no computing.
  if (out_format == gis::Format::shp)
    if (auto p = gis::shapefile_problem(results)) throw UsageError("-o " + run.output + ": " + *p);
  // Clashes must be judged by the name that will really be written, and a shapefile uses its own
  // names for the results.
  auto result_name = [&](const gis::ResultField& r) { return out_format == gis::Format::shp ? r.shp_name : r.name; };
  std::vector<std::size_t> kept;
  gis::ResultRequest rs;
  for (std::size_t k = 0; k < fields.size(); ++k) {
    const bool clash = std::any_of(results.begin(), results.end(),
                                   [&](const gis::ResultField& r) { return same_name(result_name(r), fields[k].name); });
    if (clash) {
      print_warning("the input's attribute '" + fields[k].name + "' is replaced by the result field of that name");
      continue;
    }
    // `kept` and the first entries of rs.site_fields grow together, so the n-th kept attribute
    // fills the n-th field. deliver relies on this.
    kept.push_back(k);
    gis::LayerField::Type t = fields[k].type;
    // An attribute of a type with no counterpart here is passed on as the text it was read as.
    if (t == gis::LayerField::Type::other) t = gis::LayerField::Type::text;
    rs.site_fields.push_back({fields[k].name, t});
  }
  // In the order of `results`, which is also the order in which LayerValues fills the wide values.
  for (const gis::ResultField& r : results) rs.site_fields.push_back({result_name(r), r.type});

  const LayerValues table_of_results(levels, gaged, results);
  std::unique_ptr<gis::ResultLayers> writer;
  if (layer_out) {
    rs.path = layer_out->library_path();
    rs.format = *out_format;
    rs.crs_wkt = layer->output_crs_wkt();
    // A GeoPackage can hold several tables, so it also gets the long rows as one; for the other
    // formats the list of long fields stays empty.
    if (*out_format == gis::Format::gpkg)
      rs.long_fields = table_of_results.long_fields();
    rs.pool_lines = o.pool_lines;
    writer = api->create_results(rs, why);
    if (!writer) throw Failure("cannot write '" + run.output + "': " + why);
  }

  // The command line's database before any feature (as the CSV batch).
  Databases dbs(dir, !run.no_cache);
  const kelvor::Database& first = dbs.get(defaults.units);
  // Row 0 means the station is unknown. A mistyped exclusion stops the run here, as otherwise the
  // station meant would quietly stay in the pool.
  for (long long station : defaults.exclude)
    if (first.row_of(station) == 0)
      throw UsageError("--exclude: station " + std::to_string(station) + " is not in the database");

  // Stays 0 when standard error is not a terminal or the layer gives no positive count.
  std::size_t total = 0;
  if (stderr_is_terminal()) {
    const long long n = layer->count();
    total = n > 0 ? static_cast<std::size_t>(n) : 0;
  }
  Progress progress(total, "sites");
  std::size_t written = 0;
  // Filled by the layer when reading breaks off. The `rows` callback can only answer `end`, so
  // this text is what tells a failure from the true end of the layer.
  std::string read_error;
  if (rows_out) rows_out->write(csv_header(levels, gaged));

  // Features between their reading and their writing, in input order.
  std::deque<Pending> pending;
  // Queues a feature even when its row is refused, since deliver takes one entry off for each
  // item. The queue has no lock, so run_batch must not call `rows` and `deliver` at the same time.
  auto rows = [&](CsvRow& row, CsvRowFault& fault) {
    Pending p;
    if (!layer->next(p.feature, read_error)) return CsvReader::Next::end;
    const CsvReader::Next got = gis::feature_row(sites, p.feature, row, fault);
    // Read whatever feature_row answered, so a refused feature keeps its id.
    p.id = row.fields[cols.id];
    pending.push_back(std::move(p));
    return got;
  };
  BatchHooks hooks;
  // Gives each item either its CSV text or its cell values, matching the output in use; deliver
  // expects the same choice.
  hooks.prepare = [&](BatchItem& item) {
    gis::name_feature(item.outcome.error, input, item.line);
    if (rows_out) {
      item.text = csv_rows(item.outcome, levels, gaged);
      return;
    }
    // The values are made here, on the worker; the writing thread only writes.
    SiteValues v;
    table_of_results.values(item.outcome, v.long_rows, v.wide);
    item.rendered = std::move(v);
    // Only the pool lines need the full result at delivery. Without them it is dropped here, so
    // that it is not held while the item waits for its turn.
    if (!o.pool_lines) item.outcome.result.reset();
  };
  // The front of the queue belongs to this item only because items arrive in the order read; any
  // other order would put results on the wrong points.
  hooks.deliver = [&](BatchItem& item) {
    Pending p = std::move(pending.front());
    pending.pop_front();
    ++written;
    // The text or values were prepared without this id, so both branches below have to put it in
    // afterwards.
    const bool unnamed = item.outcome.id.empty() && !p.id.empty();
    // A feature refused before its row was read still names its site.
    if (unnamed) item.outcome.id = p.id;
    const SiteOutcome& out = item.outcome;
    if (rows_out) {
      // The prepared text lacks the id, so an unnamed outcome is rendered anew now that it has
      // one.
      rows_out->write(unnamed ? csv_rows(out, levels, gaged) : item.text);
      return;
    }
    // The cast throws unless prepare stored a SiteValues, so every item of a layer output must
    // have passed through it.
    SiteValues& values = std::any_cast<SiteValues&>(item.rendered);
    if (unnamed)
      for (std::vector<gis::OutValue>& row : values.long_rows) {
        // Relies on the id being the first column of a long row.
        row[0].text = p.id;
        row[0].null = false;
      }
    std::vector<gis::OutValue> wide;
    wide.reserve(kept.size() + values.wide.size());
    // Kept attributes first, then the results: the same order as rs.site_fields, since add_site
    // gets the cells without names.
    for (std::size_t a : kept) {
      gis::OutValue v;
      v.null = p.feature.is_null[a] != 0;
      v.text = std::move(p.feature.values[a]);
      // Numeric attributes arrive as text and are converted here, after the text was moved into
      // the cell; nulls are left alone.
      if (!v.null && (fields[a].type == gis::LayerField::Type::integer || fields[a].type == gis::LayerField::Type::real))
        v.number = std::strtod(v.text.c_str(), nullptr);
      wide.push_back(std::move(v));
    }
    for (gis::OutValue& v : values.wide) wide.push_back(std::move(v));
    std::string err;
    const std::string cannot = "cannot write '" + run.output + "': ";
    if (!writer->add_site(wide, p.feature.wkb, err)) throw Failure(cannot + err);
    for (const auto& row : values.long_rows)
      if (!writer->add_long_row(row, err)) throw Failure(cannot + err);
    if (o.pool_lines && out.result) {
      double x0 = 0, y0 = 0;
      // The site and its long rows are already written by now, so a position that cannot be
      // converted costs only its lines.
      if (!layer->to_output(p.feature.lon, p.feature.lat, x0, y0)) return;
      // The pool's row numbers belong to the database in the site's own units, which may differ
      // from those of the command line.
      const kelvor::Database& db = dbs.get(out.result->units);
      int rank = 0;
      for (const kelvor::PoolStation& s : out.result->pool) {
        // Counted before the conversion can fail, so ranks remain those of the pool: if the second
        // of three stations is skipped, the lines carry ranks 1 and 3.
        ++rank;
        double x1 = 0, y1 = 0;
        // The database holds longitude as degrees west, positive; the sign is turned because the
        // layer's x grows eastward.
        if (!layer->to_output(-static_cast<double>(db.value(s.row, COL_LONG)),
                              static_cast<double>(db.value(s.row, COL_LAT)), x1, y1))
          continue;
        if (!writer->add_pool_line(out.id, s.station, rank, real9_value(s.distance), x0, y0, x1, y1, err))
          throw Failure(cannot + err);
      }
    }
  };
  // Capped because the count the layer gave may be lower than the number of features read; with no
  // count it shows 0.
  hooks.progress = [&](std::size_t done) { progress.show(std::min(done, total)); };
  // Loads a unit system when a site first asks for it. The pointers stay valid when the other
  // system is loaded later, because a std::map does not move its elements.
  auto database = [&](Units units, SiteOutcome&) { return &dbs.get(units); };
  const BatchCounts counts = kelvor::app::run_batch(table, cols, rows, defaults, database, threads, hooks);
  const std::size_t failed = counts.failed;
  progress.finish();
  // A file that cannot be read to its end leaves nothing behind.
  if (!read_error.empty()) throw UsageError(read_error);
  // Closing can still fail, for instance when buffered data is written out, so it must succeed
  // before the commit.
  if (writer) {
    std::string err;
    if (!writer->close(err)) throw Failure("cannot write '" + run.output + "': " + err);
  }
  // Reached even if sites failed: their features are in the output with the error field filled,
  // and only the exit status differs.
  outputs.commit();
  if (failed)
    print_error(std::to_string(failed) + " of " + std::to_string(written) + " sites failed; see the error field");
  return failed ? EXIT_FAILED : EXIT_OK;
}

}  // namespace cli

namespace cli {

namespace {

// The module and the data set's system (its WKT), before any work.
const gis::Api& module_or_refuse(const std::string& option) {
  // Puts the option's name before the reason, so the user sees which request needed the module.
  std::string why;
  const gis::Api* api = kelvor::gis::module(why);
  if (!api) throw UsageError(option + ": " + why);
  return *api;
}

// Fails with a usage error both when the file cannot be read and when the module does not accept
// the system it states; the second message names the file.
std::string data_crs_wkt(const gis::Api& api, const std::string& dir) {
  try {
    const datafiles::DataCrs crs = datafiles::data_crs(dir);
    std::string name, wkt, why;
    if (!api.geographic_crs(crs.text, name, wkt, why))
      throw UsageError(dir + "/" + datafiles::CRS_FILE + ": " + why);
    return wkt;
  } catch (const datafiles::CrsFileError& e) {
    throw UsageError(e.what());
  }
}

// Unlike cell_value, an empty string gives a present but empty text here, not a null.
gis::OutValue text_value(const std::string& s) {
  gis::OutValue v;
  v.text = s;
  v.null = false;
  return v;
}

// Does not look for NaN, as number_or_null does; meant for values known to exist.
gis::OutValue number_value(double x) {
  gis::OutValue v;
  v.number = x;
  v.null = false;
  return v;
}

}  // namespace

// Case matters here, and fgb is not accepted though format_named knows it. Returning the message
// instead of throwing leaves the kind of error to the caller.
std::optional<std::string> station_layer_format_problem(const std::string& format) {
  if (format == "csv" || format == "gpkg" || format == "geojson" || format == "shp") return std::nullopt;
  return "--format: '" + format + "' is none of csv, gpkg, geojson, shp";
}

// crs_wkt_ is made with api_, so the class must declare api_ first. The object keeps a pointer
// into `outputs`, which has to outlive it.
SiteGeojson::SiteGeojson(OutputSet& outputs, const std::string& path, const std::string& data_dir)
    : api_(&module_or_refuse("--geojson")),
      crs_wkt_(data_crs_wkt(*api_, data_dir)),
      out_(&outputs.add_by_library("--geojson", path)) {}

// Writes one file holding the site, then for each pool station a point and a line from the site.
// An outcome without a result writes nothing. Committing the output is left to the owner of the
// set.
void SiteGeojson::write(const SiteOutcome& o, const kelvor::Database& db, const std::vector<float>& levels) {
  if (!o.result) return;
  const kelvor::Result& r = *o.result;
  const bool gaged = o.gage || o.transfer;
  const std::vector<gis::ResultField> results = gis::result_fields(levels, gaged);
  gis::ResultRequest request;
  request.path = out_->library_path();
  request.format = gis::Format::geojson;
  request.crs_wkt = crs_wkt_;
  request.geometry = 0;  // the site and stations as points, the pool as lines
  request.layer_name = "site";
  using T = gis::LayerField::Type;
  // These six fields lead every feature, and the code below fills them by position; a field added
  // or moved here shifts the indices 0 to 5.
  request.site_fields = {{"kind", T::text},     {"id", T::text},       {"station", T::integer},
                      {"rank", T::integer},  {"distance", T::real}, {"similarity", T::real}};
  for (const gis::ResultField& f : results) request.site_fields.push_back({f.name, f.type});
  std::string why;
  std::unique_ptr<gis::ResultLayers> w = api_->create_results(request, why);
  const std::string cannot = "cannot write '" + out_->path() + "': ";
  if (!w) throw Failure(cannot + why);
  const std::size_t n_fields = request.site_fields.size();
  std::vector<std::vector<gis::OutValue>> long_rows;
  // The site uses only the first two of the six leading cells and leaves four null. values() then
  // appends the result fields, which makes the row as long as site_fields.
  std::vector<gis::OutValue> site = {text_value("site"), text_value(o.id), {}, {}, {}, {}};
  LayerValues(levels, gaged, results).values(o, long_rows, site);
  // Positions as typed: the fewest digits that give the 32-bit value back.
  auto typed = [](float v) { return std::stod(shortest(v)); };
  const double x0 = -typed(r.site.lon_west), y0 = typed(r.site.lat);
  if (!w->add_site(site, api_->point_wkb(x0, y0), why)) throw Failure(cannot + why);
  int rank = 0;
  for (const kelvor::PoolStation& p : r.pool) {
    ++rank;
    const double x = -typed(db.value(p.row, COL_LONG)), y = typed(db.value(p.row, COL_LAT));
    // Sized for all fields, so the result fields, which apply to the site alone, stay null on
    // stations and lines.
    std::vector<gis::OutValue> v(n_fields);
    v[0] = text_value("station");
    v[2] = number_value(static_cast<double>(p.station));
    v[3] = number_value(rank);
    v[4] = number_value(real9_value(p.distance));
    v[5] = number_value(real9_value(p.similarity));
    if (!w->add_site(v, api_->point_wkb(x, y), why)) throw Failure(cannot + why);
    // The same cells serve for the line: station, rank and distance remain, while the similarity
    // is cleared.
    v[0] = text_value("pool_line");
    v[5] = gis::OutValue{};
    if (!w->add_site(v, api_->line_wkb(x0, y0, x, y), why)) throw Failure(cannot + why);
  }
  if (!w->close(why)) throw Failure(cannot + why);
}

// Takes the station table as CSV text and writes each row as a point. `format` must be a word
// format_named knows, as its answer is used unchecked, and the table must have lat and lon
// columns.
void write_station_layer(Output& out, const std::string& format, const std::string& stations_csv,
                         const std::string& data_dir) {
  const gis::Api& api = module_or_refuse("--format " + format);
  gis::ResultRequest request;
  request.path = out.library_path();
  request.format = *format_named(format);
  request.crs_wkt = data_crs_wkt(api, data_dir);
  request.layer_name = "stations";
  CsvReader reader(stations_csv, "stations");
  CsvTable t;
  reader.read_header(t);
  using T = gis::LayerField::Type;
  // The header alone decides the fields: `station` is an integer and every other column a real, so
  // a cell without a number in those becomes null.
  for (const std::string& c : t.header) request.site_fields.push_back({c, c == "station" ? T::integer : T::real});
  const std::size_t lat = *find_column(t, "lat"), lon = *find_column(t, "lon");
  std::string why;
  std::unique_ptr<gis::ResultLayers> w = api.create_results(request, why);
  const std::string cannot = "cannot write '" + out.path() + "': ";
  if (!w) throw Failure(cannot + why);
  CsvRow row;
  CsvRowFault fault;
  while (reader.next(row, fault) == CsvReader::Next::row) {
    std::vector<gis::OutValue> v;
    // Goes by the header's length, so a row with fewer cells gets nulls at its end and still
    // matches the fields.
    for (std::size_t k = 0; k < t.header.size(); ++k)
      v.push_back(cell_value(k < row.fields.size() ? row.fields[k] : "", request.site_fields[k].type));
    const std::vector<unsigned char> point =
        api.point_wkb(std::strtod(row.fields[lon].c_str(), nullptr), std::strtod(row.fields[lat].c_str(), nullptr));
    if (!w->add_site(v, point, why)) throw Failure(cannot + why);
  }
  if (!w->close(why)) throw Failure(cannot + why);
}

// The files that go with a layer's main file, for registering the output. Only a shapefile has
// them; other formats give an empty list.
std::vector<std::string> layer_companions(const std::string& format) {
  if (format == "shp") return {".shx", ".dbf", ".prj", ".cpg", ".qix", ".sbn", ".sbx"};
  return {};
}

}  // namespace cli
