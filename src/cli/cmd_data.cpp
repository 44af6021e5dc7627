// kelvor check, kelvor export, kelvor import: bring your own stations.
#include <unistd.h>

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "cli/common.h"
#include "application/databases.h"
#include "application/output_files.h"
#include "core/constants.h"
#include "gis/module.h"
#include "cli/layer_batch.h"
#include "database/data_pair.h"
#include "text/diagnostics.h"
#include "datafiles/check.h"
#include "datafiles/crs.h"
#include "datafiles/transfer.h"
#include "text/csv.h"
#include "validation/cross_validation.h"

using namespace kelvor::detail;

namespace fs = std::filesystem;

namespace cli {

namespace {

// One struct serves check, export and import, and each reads only its own fields. An empty text
// means the option was not given; format alone starts with a value.
struct DataOptions {
  std::string data;
  std::string output;
  // Direction depends on the command: export writes the matrix to this path, import reads it from
  // there.
  std::string concurrent;
  std::string stations;
  std::string periods;
  std::string out_dir;
  std::string crs;
  std::string format = "csv";
};

// The stations' ranges of the characteristics a site is described by: the
// limits within which the regression is an interpolation. Printed by `check`
// so that a user of their own data sees them too.
void print_applicability(const kelvor::Database& db) {
  // Index k means the same characteristic in lo, hi and cols, and the prints below rely on that
  // order: 0 area, 1 slope, 2 shape, 3 latitude, 4 longitude. Reordering cols means renumbering
  // the prints.
  float lo[5], hi[5];
  const int cols[5] = {COL_CDA, COL_SLOPE, COL_SHAPE, COL_LAT, COL_LONG};
  for (int k = 0; k < 5; ++k) {
    // Stations are numbered from 1. The first one seeds both ends, so the database must hold at
    // least one station, and the loop can start at 2.
    lo[k] = hi[k] = db.value(1, cols[k]);
    for (int s = 2; s <= db.size(); ++s) {
      lo[k] = std::min(lo[k], db.value(s, cols[k]));
      hi[k] = std::max(hi[k], db.value(s, cols[k]));
    }
  }
  // Area, slope and shape are held as logarithms; the ends are shown to three figures.
  auto natural = [](float log10v) {
    const double v = std::pow(10.0, static_cast<double>(log10v));
    char buf[32];
    // Whole numbers from 1000 up, because %.3g would turn to exponents there. A stored 2.5 is
    // 316.2 and prints "316"; a stored 3.5 is 3162.3 and prints "3162", not "3.16e+03".
    std::snprintf(buf, sizeof buf, v < 1000.0 ? "%.3g" : "%.0f", v);
    return std::string(buf);
  };
  std::printf("Limits of applicability (the stations' ranges; a site outside them is an extrapolation):\n");
  std::printf("  drainage area  %s to %s mi2\n", natural(lo[0]).c_str(), natural(hi[0]).c_str());
  std::printf("  stream slope   %s to %s ft/mi\n", natural(lo[1]).c_str(), natural(hi[1]).c_str());
  std::printf("  basin shape    %s to %s\n", natural(lo[2]).c_str(), natural(hi[2]).c_str());
  // Positions are not logarithms, so they skip natural and are printed as stored; the longitude
  // gets its W without a change of sign.
  std::printf("  latitude       %.2f to %.2f N\n", static_cast<double>(lo[3]), static_cast<double>(hi[3]));
  std::printf("  longitude      %.2f to %.2f W\n", static_cast<double>(lo[4]), static_cast<double>(hi[4]));
}

// Which pool sizes estimates and the validation can use on this set.
void print_pool_sizes(int n) {
  // Three forms: no size fits, a single size, or a range. smallest is read even when none fits, to
  // say how many stations are needed.
  auto range = [](const validation::PoolSizes& p) {
    if (!p.any()) return std::string("none (at least ") + std::to_string(p.smallest) + " stations are needed)";
    return p.largest == p.smallest ? std::to_string(p.smallest)
                                   : std::to_string(p.smallest) + " to " + std::to_string(p.largest);
  };
  // true asks for the sizes that still fit with one station left out, as the validation runs them;
  // false asks for plain estimates.
  validation::PoolSizes cv = validation::supported_pool_sizes(n, true);
  // When no size fits the validation, the need is smallest + 1, as one station is held out of the
  // pool: a smallest pool of 20 needs 21 stations. The strings behind the c_str() calls are
  // temporaries that live until printf returns, so the calls must stay inside this statement.
  std::printf("Pool sizes: %s stations for estimates; %s for kelvor cv (one station left out)\n",
              range(validation::supported_pool_sizes(n, false)).c_str(),
              cv.any() ? range(cv).c_str()
                       : ("none (at least " + std::to_string(cv.smallest + 1) + " stations are needed)").c_str());
}

// The coordinate system of the stations' positions, where a site layer is
// transformed to; false when the folder's crs.txt cannot be used.
bool print_crs(const std::string& dir) {
  datafiles::DataCrs crs;
  try {
    // A bad file is printed as an error line and returned as false rather than thrown, so that
    // run_check can finish its report and set the exit status.
    crs = datafiles::data_crs(dir);
  } catch (const datafiles::CrsFileError& e) {
    std::printf("error: %s\n", e.what());
    return false;
  }
  if (!crs.stated) {
    std::printf("Coordinate system: %s, %s longitudes and latitudes (no %s in the folder: the default)\n",
                datafiles::DEFAULT_CRS, datafiles::DEFAULT_CRS_NAME, datafiles::CRS_FILE);
    return true;
  }
  // The text from the file stands in as the name when there is no GIS module to look up a better
  // one.
  std::string name = crs.text;
  if (kelvor::gis::built_with_gis()) {
    std::string why, wkt;
    const kelvor::gis::Api* api = kelvor::gis::module(why);
    // Without a loaded module the system is printed as stated and accepted unchecked. With one, a
    // system it does not accept as geographic fails the check. wkt is filled only because the call
    // needs somewhere to put it.
    if (api && !api->geographic_crs(crs.text, name, wkt, why)) {
      std::printf("error: %s/%s: %s\n", dir.c_str(), datafiles::CRS_FILE, why.c_str());
      return false;
    }
  }
  std::printf("Coordinate system: %s, %s longitudes and latitudes (from %s)\n", crs.text.c_str(), name.c_str(),
              datafiles::CRS_FILE);
  return true;
}

// A pair an import left half replaced is put right (or named) before the
// files are read.
void settle_pair(const std::string& dir) {
  std::vector<std::string> warnings;
  try {
    settle_data_pair(dir, warnings);
  } catch (const StopError& e) {
    // Turned into Failure, the error type the commands here use for work that could not be done,
    // with the message kept.
    throw Failure(e.info.message);
  }
  for (const std::string& w : warnings) print_warning(w);
}

// Settles the pair, lists the findings and the verdict, then adds ranges and pool sizes for a
// usable set. Order matters at the start: check_folder must read the pair after settle_pair has
// put it right.
int run_check(const DataOptions& o) {
  std::string dir = resolve_data_dir(o.data);
  settle_pair(dir);
  const datafiles::CheckResult r = datafiles::check_folder(dir);
  for (const datafiles::Finding& f : r.findings) std::printf("%s\n", datafiles::format_finding(f).c_str());
  std::printf("%s: %s\n", dir.c_str(), datafiles::verdict(r).c_str());
  if (r.usable()) {
    // Loaded in English units whatever the user works in, since print_applicability labels its
    // figures mi2 and ft/mi.
    const kelvor::LoadOutcome loaded = kelvor::load_database(dir, Units::english);
    if (loaded.database) {
      print_applicability(*loaded.database);
      print_pool_sizes(loaded.database->size());
    }
  }
  // Called on its own line, not inside the return: && would skip it for an unusable set, and the
  // coordinate system would go unreported.
  const bool crs_ok = print_crs(dir);
  std::fflush(stdout);
  return r.usable() && crs_ok ? EXIT_OK : EXIT_FAILED;
}

// Names and opens the outputs, then checks the data set, and writes only from a usable one. The
// stations go out as CSV or as a layer, the matrix as CSV in both cases.
int run_export(const DataOptions& o) {
  std::string dir = resolve_data_dir(o.data);
  OutputSet outputs;
  outputs.add_data_folder(dir);
  // Judged before an output is opened, so a format that cannot be written is refused without
  // touching a file.
  if (auto p = station_layer_format_problem(o.format)) throw UsageError(*p);
  const bool layer = o.format != "csv";
  // A layer is written by a library rather than through write, and one format may need several
  // files, so its companions are registered along with the main name.
  Output& stations =
      layer ? outputs.add_by_library("-o", o.output, layer_companions(o.format)) : outputs.add("-o", o.output);
  Output* matrix = o.concurrent.empty() ? nullptr : &outputs.add("--concurrent", o.concurrent);
  outputs.open();
  settle_pair(dir);
  const datafiles::CheckResult r = datafiles::check_folder(dir);
  if (!r.usable())
    throw Failure("the data set in '" + dir + "' is not usable (" + datafiles::verdict(r) +
                  "); run 'kelvor check --data " + dir + "' for the list");
  // Both forms start from the same CSV text, so a layer and a CSV of one data set carry the same
  // station values.
  if (layer)
    write_station_layer(stations, o.format, datafiles::export_stations_csv(r), dir);
  else
    stations.write(datafiles::export_stations_csv(r));
  if (matrix) matrix->write(datafiles::export_matrix_csv(r));
  // Commits both files together; a failure while writing either one leaves before this point.
  outputs.commit();
  return EXIT_OK;
}

// Works in three stages: judge the names and options, build the two files in memory, then write
// the folder. Up to the creation of the folder nothing has been changed on disk, which is what the
// refusal message promises.
int run_import(const DataOptions& o) {
  // The pair is named before any work, so that an input among them is refused
  // at once; the folder is made and locked only for a good import.
  if (o.out_dir.empty()) throw UsageError("--out: an empty folder name");
  // This set is only used to compare names and is never opened. replace_data_pair writes the pair,
  // and crs_outputs further down writes crs.txt.
  OutputSet outputs;
  outputs.add_input("the station CSV", o.stations);
  outputs.add_input("the periods CSV", o.periods);
  outputs.add_input("the matrix CSV", o.concurrent);
  outputs.add("--out", (fs::path(o.out_dir) / "mv664.dat").string());
  outputs.add("--out", (fs::path(o.out_dir) / "rec664.txt").string());
  const std::string crs_path = (fs::path(o.out_dir) / datafiles::CRS_FILE).string();
  outputs.add("--out", crs_path);
  outputs.check_clashes();
  // Stays in force when --crs is not given, so the folder gets a crs.txt even then.
  std::string crs_text = datafiles::DEFAULT_CRS;
  if (!o.crs.empty()) {
    std::string why, name, wkt;
    // Here the GIS module is required, unlike in print_crs: a system that cannot be checked is not
    // recorded.
    const kelvor::gis::Api* api = kelvor::gis::module(why);
    if (!api) throw UsageError("--crs: " + why);
    if (!api->geographic_crs(o.crs, name, wkt, why)) throw UsageError("--crs: " + why);
    // Done before the inputs are read, so a system the file cannot state is refused while the
    // folder is still untouched.
    try {
      crs_text = datafiles::crs_file_text(o.crs);
    } catch (const datafiles::CrsFileError& e) {
      throw UsageError(std::string("--crs: ") + e.what());
    }
  }

  datafiles::ImportInput in;
  try {
    in.stations_text = read_text_file(o.stations);
    in.stations_name = o.stations;
    // One source only: either the periods or the matrix text is filled and the other stays empty.
    // The command's action has made sure that one was given.
    if (!o.periods.empty()) {
      in.periods_text = read_text_file(o.periods);
      in.periods_name = o.periods;
    } else {
      in.matrix_text = read_text_file(o.concurrent);
      in.matrix_name = o.concurrent;
    }
  } catch (const CsvError& e) {
    throw Failure(e.what());
  }
  datafiles::ImportResult r;
  try {
    // Works on the texts alone and writes nothing.
    r = datafiles::build_import(in);
  } catch (const datafiles::ImportError& e) {
    // Each problem is printed on its own, so a user can mend all reported rows before trying
    // again; the Failure then ends the command.
    for (const std::string& p : e.problems) print_error(p);
    throw Failure("import refused: nothing was written to '" + o.out_dir + "'");
  }
  for (const std::string& w : r.warnings) print_warning(w);
  std::error_code ec;
  // The error_code overloads report through ec instead of throwing. Missing parent folders are
  // created as well.
  if (!fs::is_directory(o.out_dir, ec)) {
    fs::create_directories(o.out_dir, ec);
    if (ec) throw Failure("cannot create the folder '" + o.out_dir + "': " + ec.message());
  }
  // One import at a time, and no reader sees a new file beside an old one.
  try {
    // Both texts go in one call, since the stations of one file and the record years of the other
    // belong together.
    replace_data_pair(o.out_dir, r.mv664, r.rec664);
  } catch (const std::runtime_error& e) {
    throw Failure(e.what());
  }
  // The positions' coordinate system, written with every import so that an
  // old one never outlives its stations (replaced whole, after the pair).
  OutputSet crs_outputs;
  // A second set, opened only now because the folder may not have existed before.
  Output& crs_file = crs_outputs.add("--out", crs_path);
  try {
    crs_outputs.open();
    crs_file.write(datafiles::crs_file_text(crs_text));
    crs_outputs.commit();
  } catch (const Failure& e) {
    // By this point the pair has been replaced and is not rolled back, so the message adds which
    // half of the import took effect.
    throw Failure(std::string(e.what()) + " (the stations were imported; " + datafiles::CRS_FILE +
                  " still states the system before)");
  }
  std::printf("%s: wrote mv664.dat (%zu stations) and rec664.txt\n", o.out_dir.c_str(), r.stations);
  return EXIT_OK;
}

}  // namespace

// Registers the three commands over one shared DataOptions. Each action copies the pointer, so the
// struct outlives this function and holds the parsed values when the action runs.
void add_data_commands(CLI::App& app, Commands& commands) {
  auto o = std::make_shared<DataOptions>();

  CLI::App* check = app.add_subcommand("check", "Check a station data set as the program reads it");
  check->footer(
      "Reads mv664.dat, rec664.txt and kelvor_info.txt as the program reads them.\n"
      "Every problem is listed with its file, line and field, then a one-line verdict.\n"
      "Exit status 0 when the set is usable (warnings alone keep 0), 1 when it is not.\n\n"
      "Example:\n  kelvor check --data mydata");
  check->add_option("--data", o->data, "Folder holding mv664.dat and rec664.txt (default: the working folder, "
                                       "else the bundled data set)");
  commands.add(check, [o] { return run_check(*o); });

  CLI::App* exp = app.add_subcommand("export", "Write the station database as CSV in natural units");
  std::string columns;
  // Built from the same column list the data files code uses, so the help cannot drift from it.
  // The comma goes before each name but the first.
  for (const char* name : datafiles::STATION_COLUMNS) columns += (columns.empty() ? "" : ",") + std::string(name);
  exp->footer("One row per station, with the columns\n" + columns +
              "\n(decimal degrees, west longitudes negative), and optionally the full concurrent-record matrix.\n\n"
              "Example:\n  kelvor export --data data -o stations.csv --concurrent matrix.csv");
  exp->add_option("--data", o->data, "Folder holding mv664.dat and rec664.txt");
  exp->add_option("-o,--output", o->output, "Station CSV to write ('-' for standard output)")
      ->required()
      ->check(output_name());
  exp->add_option("--format", o->format,
                  "csv, or the stations as points with all their columns: gpkg, geojson, shp")
      ->check(CLI::IsMember({"csv", "gpkg", "geojson", "shp"}));
  exp->add_option("--concurrent", o->concurrent, "Also write the concurrent years of record as a matrix CSV")
      ->check(output_name());
  commands.add(exp, [o] { return run_export(*o); });

  CLI::App* imp = app.add_subcommand("import", "Write mv664.dat and rec664.txt from station CSV files");
  imp->footer(
      "Writes mv664.dat and rec664.txt into a folder from a station CSV (the columns of 'kelvor export')\n"
      "and either a periods CSV (station,begin,end or station,year: the concurrent years are counted\n"
      "year by year) or a matrix CSV (as 'kelvor export --concurrent' writes it). Nothing is written\n"
      "when any row is refused; the two files replace those in the folder together.\n\n"
      "Example:\n  kelvor import stations.csv --periods periods.csv --out mydata\n"
      "  kelvor check --data mydata");
  imp->add_option("stations", o->stations, "Station CSV")->required();
  auto* periods = imp->add_option("--periods", o->periods, "Years of record: station,begin,end or station,year");
  auto* matrix = imp->add_option("--concurrent", o->concurrent, "Concurrent years of record as a matrix CSV");
  // Excluded in both directions, so CLI11 refuses the two together. It does not demand one of
  // them; the action below does.
  periods->excludes(matrix);
  matrix->excludes(periods);
  imp->add_option("--crs", o->crs,
                  "Geographic coordinate system of the stations' positions (default EPSG:4269, NAD83); kept "
                  "in the folder's crs.txt for site layers");
  imp->add_option("--out", o->out_dir, "Folder to write mv664.dat and rec664.txt into (created if missing)")
      ->required();
  commands.add(imp, [o, imp] {
    // Tests for empty text, so an option given with an empty name is refused like one left out.
    // Together with the exclusion above, exactly one source reaches run_import.
    if (o->periods.empty() && o->concurrent.empty())
      throw UsageError("import: give --periods PERIODS.csv or --concurrent MATRIX.csv");
    (void)imp;
    return run_import(*o);
  });
}

}  // namespace cli
