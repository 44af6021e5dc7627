// `kelvor estimate` (one site from options) and `kelvor batch` (a CSV of sites).
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>

#include "cli/commands.h"
#include "cli/common.h"
#include "application/databases.h"
#include "cli/estimate_options.h"
#include "application/gaged_sites.h"
#include "application/diagnostics.h"
#include "application/output_files.h"
#include "application/pairs_runs.h"
#include "application/pictures.h"
#include "cli/layer_batch.h"
#include "cli/pictures.h"
#include "application/results.h"
#include "application/site_input.h"
#include "application/batch.h"
#include "application/site_runs.h"
#include "parallel/worker_pool.h"
#include "text/channels.h"
#include "text/csv.h"

using namespace kelvor::detail;
namespace kv = kelvor::detail::validation;

namespace cli {

namespace {

// Any format name other than json and csv falls through to the text tables. With single set, the
// JSON is the first element on its own and not an array, so outcomes must then hold a site. The
// gaged flag matters to the CSV only.
std::string render(const std::vector<SiteOutcome>& outcomes, const std::string& format,
                   const std::vector<float>& levels, bool single, bool gaged = false) {
  if (format == "json") {
    nlohmann::json j = nlohmann::json::array();
    for (const SiteOutcome& o : outcomes) j.push_back(json_of(o));
    return (single ? j[0] : j).dump(2) + "\n";
  }
  if (format == "csv") {
    // The header and the rows take the same levels and gaged flag; if they differed, the columns
    // would no longer line up.
    std::string s = csv_header(levels, gaged);
    for (const SiteOutcome& o : outcomes) s += csv_rows(o, levels, gaged);
    return s;
  }
  std::string s;
  for (const SiteOutcome& o : outcomes) s += table_text(o);
  return s;
}

// ---------------------------------------------------------------------------
// estimate

struct EstimateArgs {
  RunOptions run;
  // Site values stay as text here; request_of_text turns them into a request and reports a bad or
  // absent one by its field name.
  std::string id, lat, lon;
  std::string area, shape, slope;
  std::string gage, near_gage;
  std::string pairs;  // near a gage: pairs on one stream to judge the transfer by
  // --diagnostics: in the output itself (JSON, text) and the HTML report;
  // --diagnostics FILE: also as CSV in FILE.
  CLI::Option* diagnostics = nullptr;
  std::string diagnostics_file;
  PictureOutputs pictures;
  std::string geojson;
};

// Checks the request, registers and opens the outputs, runs the estimate, then writes and commits.
// Errors leave by exception: UsageError for status 2, Failure for status 1, and either one skips
// the commit at the end.
int run_estimate(const EstimateArgs& a) {
  SiteRequest req;
  // Filled by position, so the order here must follow the order of the fields in SiteText.
  const kelvor::app::SiteText values{a.id, a.lat, a.lon, a.area, a.shape, a.slope, a.gage, a.near_gage};
  // A returned value is a problem and means the request cannot be used; otherwise req is filled
  // in.
  if (auto p = kelvor::app::request_of_text(values, a.run.defaults(), req)) {
    // Field names become option names: near_gage is reported as --near-gage.
    std::string option = "--" + p->name;
    std::replace(option.begin(), option.end(), '_', '-');
    if (!p->missing) throw UsageError(option + ": " + p->message);
    // The hint reads req.near_gage although the conversion stopped, so it depends on that field
    // being set before a missing value is reported.
    throw UsageError(option + " is required" + (req.near_gage ? " for a site near a gage" : " (or --gage STATION)"));
  }
  if (!a.pairs.empty() && !req.near_gage) throw UsageError("--pairs: only with --near-gage");

  const std::string dir = resolve_data_dir(a.run.data);
  OutputSet outputs;
  outputs.add_data_folder(dir);
  // The reference is used for the final write while further outputs are still being added, so the
  // set has to keep its elements in place. The same holds for diagnostics_out.
  Output& out = outputs.add("-o", a.run.output);
  // The file name is empty both when the option is absent and when it is given without FILE; only
  // the option's count tells the two apart.
  const bool diagnostics = a.diagnostics && a.diagnostics->count() > 0;
  // Only the bare option is refused with CSV; --diagnostics FILE together with --format csv
  // passes.
  if (diagnostics && a.diagnostics_file.empty() && a.run.format == "csv")
    throw UsageError("--diagnostics: the CSV of the estimate has one row per T; give a FILE for the diagnostics' own "
                     "CSV (--diagnostics FILE)");
  Output* diagnostics_out = a.diagnostics_file.empty() ? nullptr : &outputs.add("--diagnostics", a.diagnostics_file);
  const PictureFiles pictures = add_picture_outputs(outputs, a.pictures);
  std::optional<SiteGeojson> geojson;
  // Constructed before outputs.open() because it takes the set to add its own output; the site's
  // content follows after the estimate.
  if (!a.geojson.empty()) geojson.emplace(outputs, a.geojson, dir);
  outputs.open();

  Databases dbs(dir, !a.run.no_cache);
  // While this stays empty no verdict is worked out, and pairs_verdict is left as run_site
  // returned it.
  std::vector<kv::StationPair> pairs;
  if (!a.pairs.empty()) {
    try {
      // The pairs are read against the database in the request's units, the same one the estimate
      // uses.
      pairs = read_pairs(a.pairs, dbs.get(req.units));
    } catch (const CsvError& e) {
      throw UsageError(std::string("--pairs: ") + e.what());
    }
  }
  SiteOutcome o = run_site(req, dbs.get(req.units));
  // A refused request counts as a wrong value (status 2), a failed estimate as failed work (status
  // 1). Past these two checks the code relies on o.result being there.
  if (o.status == Status::refused) throw UsageError(o.error);
  if (o.status == Status::failed) throw Failure(o.error);
  // The pairs validated with this very rule and its options.
  if (!pairs.empty())
    o.pairs_verdict = kv::verdict_line(kv::validate_pairs(dbs.get(req.units), pairs, gage_options_of(req), 0));
  for (const SiteWarning& w : o.warnings) print_warning(w.message);
  // Set before any writer runs, because json_of and table_text receive nothing but the outcome and
  // can learn of the option only from it.
  o.diagnostics = diagnostics;
  if (diagnostics_out) diagnostics_out->write(diagnostics_csv(o));

  write_pictures(pictures, o, dbs.get(req.units), kelvor::app::report_options(o, a.run.exclude, dbs.dir()));
  if (geojson) geojson->write(o, dbs.get(req.units), o.result->options.levels);
  // The levels come from the options the estimate was made with, not from the command line. The
  // gage columns appear only for a site at a gage or with a transfer.
  out.write(render({o}, a.run.format, o.result->options.levels, true, o.gage || o.transfer));
  outputs.commit();
  return EXIT_OK;
}

// ---------------------------------------------------------------------------
// batch

struct BatchArgs {
  RunOptions run;
  std::string sites;
  // Stays 0 when --threads is not given; the option itself accepts 1 to 1024, so 0 cannot be typed
  // in.
  int threads = 0;
  LayerOptions layers;
  std::string pairs;  // near-gage rows: pairs on one stream to judge the transfer by
};

// A JSON value as an element of the array batch writes: its lines indented
// two more, as the whole array's pretty print gives them.
std::string as_array_element(const std::string& dumped) {
  std::string s = "  ";
  for (char c : dumped) {
    s.push_back(c);
    // Each newline in a dump is layout, since JSON escapes those inside strings. A member indented
    // by two ends up indented by four, and as a dump has no final newline, no stray spaces trail
    // the element.
    if (c == '\n') s += "  ";
  }
  return s;
}

// Sites from standard input ("-") or a FIFO, read whole before the first
// row: the reader goes back after a quoted field left open, which a pipe
// cannot. False (nothing read) for any other name.
bool read_piped_sites(const std::string& name, std::string& text) {
  struct stat st {};
  const bool from_stdin = name == "-";
  // A name that stat cannot find also returns false, which leaves the error to the ordinary
  // opening of the file.
  if (!from_stdin && (::stat(name.c_str(), &st) != 0 || !S_ISFIFO(st.st_mode))) return false;
  std::FILE* f = from_stdin ? stdin : std::fopen(name.c_str(), "rb");
  const std::string shown = from_stdin ? std::string("standard input") : "'" + name + "'";
  if (!f) throw Failure("cannot read " + shown + ": " + std::strerror(errno));
  char buf[1 << 16];
  std::size_t got;
  bool too_big = false;
  // fread returns 0 at the end and on an error alike; ferror below tells which it was.
  while ((got = std::fread(buf, 1, sizeof buf, f)) > 0) {
    // Tested before appending, so text never grows past the limit.
    if (text.size() + got > MAX_WHOLE_FILE_BYTES) {
      too_big = true;
      break;
    }
    text.append(buf, got);
  }
  // Taken before fclose, after which the stream may not be touched. Standard input is left open,
  // as it was not opened here.
  const bool failed = std::ferror(f) != 0;
  if (!from_stdin) std::fclose(f);
  if (failed) throw Failure("cannot read " + shown + ": read error");
  // Shifting right by 20 bits turns bytes into units of 1048576.
  if (too_big)
    throw Failure(shown + " holds more than " + std::to_string(MAX_WHOLE_FILE_BYTES >> 20) +
                  " MB of sites: give them as a file");
  return true;
}

// Handles the field list and site layers first, then streams a CSV: the reader supplies rows,
// prepare turns each outcome into text and deliver writes it. A failed site does not stop the run;
// it only changes the exit status.
int run_batch(const BatchArgs& a) {
  // Comes before the SITES check, so the fields can be listed without naming any sites.
  if (a.layers.list_fields) return list_result_fields(a.run);
  if (a.sites.empty()) throw UsageError("SITES is required");
  // Decided before this function opens any output, because run_layer_batch takes over the whole
  // run.
  if (is_layer_batch(a.sites, a.run.output, a.layers)) {
    if (!a.pairs.empty()) throw UsageError("--pairs: with a CSV of sites, not a site layer");
    return run_layer_batch(a.run, a.sites, a.threads, a.layers);
  }
  const std::string dir = resolve_data_dir(a.run.data);
  OutputSet outputs;
  outputs.add_input("the batch input", a.sites);
  outputs.add_data_folder(dir);
  Output& out = outputs.add("-o", a.run.output);
  outputs.open();

  CsvTable table;  // the header only: rows are read as the window takes them
  // Optional because it is built in one of two ways inside the try, yet must live on for the row
  // callback further down.
  std::optional<CsvReader> reader;
  SiteColumns cols{};
  // Kept for the whole run: the counting pass reads these bytes a second time, which the pipe
  // itself could not offer.
  std::string piped;
  const bool is_piped = read_piped_sites(a.sites, piped);
  const std::string source = a.sites == "-" ? std::string("standard input") : a.sites;
  try {
    if (is_piped)
      reader.emplace(piped, source);
    else
      reader.emplace(CsvReader::open(a.sites, a.sites));
    if (!reader->read_header(table)) throw Failure(source + ": the file is empty (no header row)");
    cols = site_columns(table);
  } catch (const CsvError& e) {
    // A fault in the sites file is failed work, status 1, whereas one in the --pairs file further
    // down is a usage error, status 2.
    throw Failure(e.what());
  }

  // The command line's database before any row: one that cannot be read
  // stops the batch before it starts. A row in the other units loads its
  // database when it is read.
  Databases dbs(dir, !a.run.no_cache);
  const kelvor::Database& first = dbs.get(a.run.base_request().units);
  // A station to leave out that the database does not hold is the command
  // line's fault, not each row's.
  for (long long station : a.run.exclude_list)
    if (first.row_of(station) == 0)
      throw UsageError("--exclude: station " + std::to_string(station) + " is not in the database");
  // row_of gives 0 for a station the database does not hold. An included station must be held and
  // must not be on the exclude list too.
  for (long long station : a.run.include_list) {
    if (first.row_of(station) == 0)
      throw UsageError("--include: station " + std::to_string(station) + " is not in the database");
    if (std::find(a.run.exclude_list.begin(), a.run.exclude_list.end(), station) != a.run.exclude_list.end())
      throw UsageError("--include: station " + std::to_string(station) + " is also excluded");
  }
  // Built once from the pairs and asked per row in prepare, with that row's request and database.
  std::optional<kelvor::app::PairsVerdicts> verdicts;
  if (!a.pairs.empty()) {
    if (!cols.near_gage) throw UsageError("--pairs: only with a near_gage column in the sites");
    try {
      verdicts.emplace(read_pairs(a.pairs, first));
    } catch (const CsvError& e) {
      throw UsageError(std::string("--pairs: ") + e.what());
    }
  }

  // The progress line needs the number of rows: counted in a pass of its own,
  // only when there is a terminal to show it.
  std::size_t total = 0;
  if (stderr_is_terminal()) {
    try {
      // A separate reader, so that the real one stays just past the header. Rows with a fault are
      // counted as well, since only the end stops the loop.
      CsvReader counter = is_piped ? CsvReader(piped, source) : CsvReader::open(a.sites, a.sites);
      CsvTable h;
      CsvRow row;
      CsvRowFault fault;
      if (counter.read_header(h))
        while (counter.next(row, fault) != CsvReader::Next::end) ++total;
    } catch (const CsvError&) {
      total = 0;  // the real pass reports it
    }
  }

  // Every format other than json is written as CSV here.
  const bool json = a.run.format == "json";
  const RunDefaults run = a.run.defaults();
  // The CSV header goes out before any site has a result, so the levels are settled from the
  // options, or from the library's defaults when none were given.
  const std::vector<float> levels = run.levels.empty() ? kelvor::Options{}.levels : run.levels;
  Progress progress(total, "sites");
  std::size_t written = 0;
  // Decided by the header alone: with either column present, all rows carry the gage figures, even
  // those whose cell is empty.
  const bool gaged = cols.gage || cols.near_gage;
  if (!json) out.write(csv_header(levels, gaged));

  // The CSV has no place for a line about the rule: the verdicts go to
  // standard error, each once, in the order the rows gave them.
  std::vector<std::string> shown_verdicts;
  BatchHooks hooks;
  // The verdict has to be stored before the text is made, because json_of reads it from the
  // outcome. It is sought only for a row that has a transfer and a request.
  hooks.prepare = [&](BatchItem& item) {
    if (verdicts && item.outcome.transfer && item.request)
      item.outcome.pairs_verdict = verdicts->of(*item.request, *item.database);
    item.text = json ? as_array_element(json_of(item.outcome).dump(2)) : csv_rows(item.outcome, levels, gaged);
  };
  // Changes written, shown_verdicts and the output without a lock, so calls must not overlap.
  hooks.deliver = [&](BatchItem& item) {
    // The separator goes before each element. Two sites give an opening bracket, the first site, a
    // comma, the second site and, after the run, the closing bracket.
    if (json) out.write(written == 0 ? "[\n" : ",\n");
    out.write(item.text);
    ++written;
    const std::string& v = item.outcome.pairs_verdict;
    if (!json && !v.empty() && std::find(shown_verdicts.begin(), shown_verdicts.end(), v) == shown_verdicts.end())
      shown_verdicts.push_back(v);
  };
  // total is 0 when nothing was counted, and the rows may outnumber the count if the file grew.
  // Progress subtracts done from the total in unsigned arithmetic, so a larger done would wrap
  // around.
  hooks.progress = [&](std::size_t done) { progress.show(std::min(done, total)); };
  // A database that cannot be read stops the batch (it is the command line's data folder).
  auto database = [&](Units units, SiteOutcome&) { return &dbs.get(units); };
  BatchCounts counts;
  try {
    // The callback advances the one shared reader, so each call yields the next row. A CsvError
    // part way through becomes a Failure and skips the commit.
    counts = kelvor::app::run_batch(table, cols, [&](CsvRow& row, CsvRowFault& fault) { return reader->next(row, fault); }, run,
                       database, a.threads, hooks);
  } catch (const CsvError& e) {
    throw Failure(e.what());
  }
  const std::size_t failed = counts.failed;
  // With no rows the opening bracket was never written, so the whole empty array is written here.
  if (json) out.write(written == 0 ? "[]\n" : "\n]\n");
  // Ends the progress line first, so that the verdicts and the error message start on a line of
  // their own.
  progress.finish();
  // Commits even when sites failed: their rows, with the error column filled, belong to the
  // output, and the exit status reports them.
  outputs.commit();
  for (const std::string& v : shown_verdicts) std::fprintf(stderr, "kelvor: near-gage rows: %s\n", v.c_str());
  if (failed)
    print_error(std::to_string(failed) + " of " + std::to_string(written) + " sites failed; see the error column");
  return failed ? EXIT_FAILED : EXIT_OK;
}

}  // namespace

void add_estimate_commands(CLI::App& app, Commands& commands) {
  // Shared ownership because the options write into these fields during parsing and the registered
  // function reads them later, both after this function has returned.
  auto e = std::make_shared<EstimateArgs>();
  CLI::App* est = app.add_subcommand(
      "estimate", "Estimate the six T-year peaks of one site (also at a gage, or near one: --gage, --near-gage)");
  est->footer(
      "Example (bundled data):\n"
      "  kelvor estimate --id 'TALLOW CREEK' --lat 43:12:30 --lon -101:05:00 \\\n"
      "                  --area 125.5 --shape 2.75 --slope 12.5 --stations 30 --criterion 2\n"
      "At a gage: the station's own record weighted with the regional estimate made without it\n"
      "(the site's values come from the database; any of --lat ... --slope given replace them):\n"
      "  kelvor estimate --gage 6135400\n"
      "  kelvor estimate --gage 6135400 --area 131.2 --format csv\n"
      "Near a gage on the same stream (drainage-area ratio 0.5 to 1.5; beyond "
      "25 mi a warning):\n"
      "  kelvor estimate --near-gage 6135400 --id 'ASH FORK ABOVE GAGE' --lat 44:38:00 \\\n"
      "                  --lon -104:47:30 --area 105 --shape 2.5 --slope 12.4\n"
      "Positions: decimal degrees or dd:mm:ss / 'dd mm ss'; west longitudes negative or ending in W.\n"
      "Exit status: 0 done, 1 the estimate stopped, 2 a wrong option or value (an unknown gage,\n"
      "a gage without years of record) or a data file that cannot be read.");
  est->add_option("--id", e->id, "Site identifier (the reports keep 30 characters)");
  est->add_option("--lat", e->lat, "Latitude: 43.2083, 43:12:30 or '43 12 30' (required but at a gage)");
  est->add_option("--lon", e->lon, "Longitude, west negative: -101.0833, -101:05:00 or 101:05:00W (the same)");
  est->add_option("--area", e->area, "Drainage area, mi2 (km2 with --units metric), above 0 (the same)");
  est->add_option("--shape", e->shape, "Basin-shape factor (with --slope)");
  est->add_option("--slope", e->slope, "Stream slope, ft/mi (m/km with --units metric) (with --shape)");
  CLI::Option* gage = est->add_option("--gage", e->gage, "Estimate at this gaged station of the database");
  est->add_option("--near-gage", e->near_gage,
                  "Transfer this gage's weighted estimate to the site (an ungaged site on its stream)")
      ->excludes(gage);
  // The option itself is kept, not just its value, so that run_estimate can see it given without a
  // FILE, which expected(0, 1) allows.
  e->diagnostics = est->add_option("--diagnostics", e->diagnostics_file,
                                   "The final equations' per-station diagnostics (standardized residual, leverage,\n"
                                   "Cook's distance, influential) in the JSON or text output and the HTML report;\n"
                                   "with FILE, also as CSV there (one row per T and pool station)")
                       ->expected(0, 1)
                       ->check(output_name());
  est->add_option("--pairs", e->pairs,
                  "With --near-gage: CSV of station pairs on one stream (upstream, downstream, optional\n"
                  "area_ratio); the output says in one line whether they support the transfer");
  add_run_options(est, e->run, true);
  add_picture_options(est, e->pictures);
  est->add_option("--geojson", e->geojson, "Also write the site, its pool stations and the lines to them as GeoJSON")
      ->check(output_name());
  commands.add(est, [e] { return run_estimate(*e); });

  auto b = std::make_shared<BatchArgs>();
  CLI::App* bat = app.add_subcommand("batch", "Estimate every site of a CSV file or a GIS layer");
  bat->footer(
      "The sites file is CSV with a header row: id,lat,lon,area[,shape,slope] and optional\n"
      "per-row units,stations,criterion,area_only (empty cells take the options' values).\n"
      "A gage column estimates a row at that gage (lat, lon, area ... may then be empty: the\n"
      "database's values stand in); a near_gage column transfers that gage's correction to the\n"
      "row's site. Their figures follow the usual columns (gage, at_site, ..., transferred).\n"
      "Examples (bundled data):\n"
      "  kelvor batch examples/sites.csv -o estimates.csv\n"
      "  kelvor batch examples/gages.csv -o gages.csv\n"
      "Output: one row per site and recurrence interval, in input order; a row that cannot be\n"
      "estimated gets one row whose error column says what and where.\n"
      "Exit status: 0 all sites done, 1 some site failed or the sites file cannot be read,\n"
      "2 a wrong option or a data file that cannot be read.\n"
      "Site layers (docs/gis.md): a GeoPackage, GeoJSON, Shapefile or FlatGeobuf of points in any\n"
      "coordinate system, or a CSV with --x-field/--y-field or --wkt-field; the results as a layer:\n"
      "  kelvor batch crossings.gpkg -o results.gpkg --pool-lines\n"
      "  kelvor batch culverts.shp --field area=DRNAREA,slope=CSL1085 -o results.shp\n"
      "A layer that cannot be read stops the batch with status 2 and nothing written.");
  // Not marked as required, since listing the fields needs no sites; run_batch makes the check
  // itself.
  bat->add_option("SITES", b->sites,
                  "CSV file of sites ('-' for standard input; a FIFO is read as a pipe), or a site layer "
                  "(.gpkg, .geojson, .shp, .fgb)");
  bat->add_option("--threads", b->threads, "Worker threads (default: all cores)")->check(CLI::Range(1, 1024));
  bat->add_option("--pairs", b->pairs,
                  "With a near_gage column: CSV of station pairs on one stream (upstream, downstream,\n"
                  "optional area_ratio); whether they support the transfer, in one line (JSON: each\n"
                  "near-gage site's near_gage.pairs; CSV: on standard error)");
  add_run_options(bat, b->run, false);
  add_layer_options(bat, b->layers);
  commands.add(bat, [b] { return run_batch(*b); });
}

}  // namespace cli
