/*
 * Serves the estimates, the station layer and the map page from data loaded into memory at start,
 * for both unit systems. A JSON body or query string becomes a map of names to texts, which is
 * checked and turned into a site's request or a batch's defaults; the engine runs it and the
 * outcome is rendered in the format asked for. A step that cannot go on returns a Refusal, which
 * becomes the JSON error document. The routes are installed before the server listens, and they
 * keep a pointer to the loaded state, so the Service must outlive them.
 */
#include "serve/service.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "application/batch.h"
#include "application/databases.h"
#include "application/errors.h"
#include "application/pictures.h"
#include "application/results.h"
#include "application/site_input.h"
#include "application/site_runs.h"
#include "core/constants.h"
#include "datafiles/crs.h"
#include "gis/module.h"
#include "gis/site_table.h"
#include "kelvor/version.h"
#include "numerics/via_double.h"
#include "serve/assets.h"
#include "text/csv.h"

using namespace kelvor::detail;

namespace kelvor::serve {

namespace {

using nlohmann::json;
using kelvor::app::SiteOutcome;
using kelvor::app::SiteRequest;

// What a batch's messages call its input (a request names no file).
constexpr const char* BATCH_SOURCE = "the batch";

// A request that cannot be served: its status and the error document's members.
struct Refusal {
  // The steps of a request return an optional Refusal: nothing means go on, and a value is passed
  // up unchanged to the handler, which sends it.
  int status = 400;
  std::string code = "invalid_value";
  std::string message;
  // Left empty when no single option is to blame; error_body then writes null.
  std::string field;
};

// Response headers are a multimap and set_header adds to it, so without the erase a name already
// present would be sent twice.
void replace_header(httplib::Response& res, const std::string& name, const std::string& value) {
  res.headers.erase(name);
  res.set_header(name, value);
}

// Returns nothing, so that a handler can leave with "return send_error(...)" in one statement.
void send_error(httplib::Response& res, const Refusal& r) {
  res.status = r.status;
  res.set_content(error_body(r.code, r.message, r.field), "application/json");
}

// ---------------------------------------------------------------------------
// Request bodies and query strings

// JSON with every real kept as the text it was written in: a value reaches the
// engine through the same reading of digits as the command line's option, not
// through a double first.
class ExactNumbers : public nlohmann::detail::json_sax_dom_parser<json> {
 public:
  using nlohmann::detail::json_sax_dom_parser<json>::json_sax_dom_parser;
  // The parser offers the double and the digits it came from; the double is dropped and the digits
  // are stored as a JSON string. The number 43.20 thus arrives as the text "43.20". Integers do
  // not pass through here and stay numbers. The copy is needed because string() takes a reference
  // it may change.
  bool number_float(number_float_t, const string_t& text) {
    string_t copy = text;
    return string(copy);
  }
};

json parse_body(const std::string& body) {
  json j;
  // With true the parser throws on malformed input, which fields_of_json catches; with false the
  // failure would only be noted inside the parser object.
  ExactNumbers sax(j, true);
  json::sax_parse(body, &sax);
  return j;
}

// The fields of a request by name; each value as the command line would get
// it (a list joined with commas).
using Fields = std::map<std::string, std::string>;

// Turns one JSON value into option text, or returns a refusal that names the field. An object is
// refused.
std::optional<Refusal> text_of(const std::string& name, const json& v, std::string& out) {
  switch (v.type()) {
    case json::value_t::string: out = v.get<std::string>(); return std::nullopt;
    case json::value_t::number_integer:
    case json::value_t::number_unsigned: out = v.dump(); return std::nullopt;
    case json::value_t::boolean: out = v.get<bool>() ? "yes" : "no"; return std::nullopt;
    case json::value_t::array: {
      out.clear();
      for (const json& e : v) {
        std::string one;
        // Joining would flatten a nested list unnoticed, so nesting is refused. Strings must pass,
        // because ExactNumbers has already made strings of the reals.
        if (e.is_array() || e.is_object() || e.is_null() || e.is_boolean())
          return Refusal{400, "invalid_value", "a list holds numbers only", name};
        if (auto r = text_of(name, e, one)) return r;
        // The list [2, 10.5] gives "2", then "2,10.5".
        out += (out.empty() ? "" : ",") + one;
      }
      return std::nullopt;
    }
    case json::value_t::null: out.clear(); return std::nullopt;  // as if left out
    default: return Refusal{400, "invalid_value", "must be a number, a text or a list", name};
  }
}

// The names request_of accepts. It also lists format and diagnostics, which it does not read
// itself: the endpoints read them or turn them down, so they must be known here to get that far.
const std::vector<std::string>& site_keys() {
  static const std::vector<std::string> keys = {"id",        "lat",      "lon",        "area",      "shape",
                                                "slope",     "units",    "stations",   "criterion", "area_only",
                                                "regressors", "variables", "levels",   "exclude",   "gage",
                                                "near_gage", "weighting", "regional_skew_mse", "include",
                                                "transfer_rule", "transfer_weight", "diagnostics", "format"};
  return keys;
}
// What describes a single site (id, position, area, slope, shape, gage) is absent, since in a
// batch it comes from the rows.
const std::vector<std::string>& batch_keys() {
  static const std::vector<std::string> keys = {"units",     "stations", "criterion", "area_only", "regressors",
                                                "variables", "levels",   "exclude",   "weighting", "regional_skew_mse",
                                                "include",   "transfer_rule", "transfer_weight", "format"};
  return keys;
}

// Reports the first unknown name in the map's sorted order and lists the allowed ones, so that a
// misspelt option is not silently ignored.
std::optional<Refusal> check_names(const Fields& f, const std::vector<std::string>& allowed) {
  for (const auto& [name, value] : f)
    if (std::find(allowed.begin(), allowed.end(), name) == allowed.end()) {
      std::string list;
      for (const std::string& k : allowed) list += (list.empty() ? "" : ", ") + k;
      return Refusal{400, "unknown_field", "no such option (the options are: " + list + ")",
                     shown_text(name)};
    }
  return std::nullopt;
}

// Any JSON object passes here; whether its names are known is checked later. A key given twice
// keeps its last value.
std::optional<Refusal> fields_of_json(const std::string& body, Fields& out) {
  json j;
  try {
    j = parse_body(body);
  } catch (const json::exception& e) {
    // The parser's message names the byte where it stopped.
    std::string what = e.what();
    // The library's messages start with a tag in brackets, as in "[json.exception.parse_error.101]
    // parse error at ..."; the text after "] " is what the client can use. Without such a tag the
    // message is kept whole.
    const auto p = what.find("] ");
    return Refusal{400, "malformed_json", "the body is not JSON: " + (p == std::string::npos ? what : what.substr(p + 2)),
                   ""};
  }
  if (!j.is_object()) return Refusal{400, "malformed_json", "the body must be a JSON object of options", ""};
  for (auto it = j.begin(); it != j.end(); ++it) {
    std::string text;
    if (auto r = text_of(it.key(), it.value(), text)) return r;
    // A null leaves no entry, so the default holds; an empty string does make an entry and is
    // judged as a value.
    if (!it.value().is_null()) out[it.key()] = text;
  }
  return std::nullopt;
}

// The parameters are a multimap, and each assignment replaces the one before:
// units=metric&units=english gives english.
Fields fields_of_query(const httplib::Request& req) {
  Fields f;
  for (const auto& [k, v] : req.params) f[k] = v;
  return f;
}

// Null means the option was not given, which differs from an empty text. The pointer leads into
// the map and is good only while the map lives unchanged.
const std::string* find(const Fields& f, const char* name) {
  auto it = f.find(name);
  return it == f.end() ? nullptr : &it->second;
}

// The options a batch and a site share: the run's defaults.
std::optional<Refusal> defaults_of(const Fields& f, kelvor::app::RunDefaults& d) {
  using namespace kelvor::app;
  // Each option is read only if given, so one left out keeps the value RunDefaults starts with.
  // The parse helpers write through their second argument and return an error only on failure; the
  // first fault ends the reading, so d may then be partly filled and must not be used.
  auto bad = [](const char* field, const std::string& message) { return Refusal{400, "invalid_value", message, field}; };
  if (auto v = find(f, "units"))
    if (auto e = parse_units(*v, d.units)) return bad("units", e->message);
  if (auto v = find(f, "stations")) {
    if (auto e = parse_whole(*v, d.stations)) return bad("stations", e->message);
    // parse_whole judges only the number's form; the size of the pool is bounded here, both ends
    // included.
    if (d.stations < MIN_POOL || d.stations > MAX_POOL)
      return bad("stations", "must lie between " + std::to_string(MIN_POOL) + " and " + std::to_string(MAX_POOL));
  }
  if (auto v = find(f, "criterion")) {
    if (auto e = parse_whole(*v, d.criterion)) return bad("criterion", e->message);
    if (d.criterion < 1 || d.criterion > 3) return bad("criterion", "must be 1, 2 or 3");
  }
  if (auto v = find(f, "area_only"))
    if (auto e = parse_yes_no(*v, d.area_only)) return bad("area_only", e->message);
  if (auto v = find(f, "regressors")) {
    // "area" is another way to say area_only; "all" changes nothing.
    if (*v == "area") d.area_only = true;
    else if (*v != "all") return bad("regressors", "must be all (area, slope, shape) or area");
    // Refused even when the two agree. Otherwise area_only=no with regressors=area would end as
    // yes, because this block runs after the one above.
    if (find(f, "area_only")) return bad("regressors", "give area_only or regressors, not both");
  }
  if (auto v = find(f, "variables")) {
    auto got = variables_of(*v);
    if (!got) return bad("variables", "must be stepwise or same");
    d.variables = *got;
  }
  if (auto v = find(f, "weighting")) {
    auto got = weighting_of(*v);
    if (!got) return bad("weighting", "must be covariance or independent");
    d.weighting = *got;
  }
  if (auto v = find(f, "exclude"))
    if (auto e = parse_station_list(*v, d.exclude)) return bad("exclude", e->message);
  if (auto v = find(f, "include"))
    if (auto e = parse_station_list(*v, d.include)) return bad("include", e->message);
  if (auto v = find(f, "transfer_rule")) {
    if (*v == "weighted") d.transfer_rule = kelvor::TransferRule::weighted;
    else if (*v == "area-ratio") d.transfer_rule = kelvor::TransferRule::area_ratio;
    else return bad("transfer_rule", "must be weighted or area-ratio");
  }
  if (auto v = find(f, "transfer_weight")) {
    // The share of the gage's correction, as the command line takes it.
    char* end = nullptr;
    const double c = std::strtod(v->c_str(), &end);
    // The end pointer must reach the end of the text, so "0.5x" is refused. Empty text needs its
    // own test, since strtod then stops at the start, which is also the end. The range is written
    // as a negated condition so that NaN, for which both comparisons are false, is refused too.
    if (v->empty() || end != v->c_str() + v->size() || !(c >= 0.0 && c <= 1.0))
      return bad("transfer_weight", "must be a number from 0 to 1");
    d.transfer_weight = c;
  }
  if (auto v = find(f, "regional_skew_mse")) {
    // As the command line takes it: a real, 0 or above, or inf.
    char* end = nullptr;
    const double mse = std::strtod(v->c_str(), &end);
    // The same three tests without an upper bound: "inf" passes, while NaN and negative numbers do
    // not.
    if (v->empty() || end != v->c_str() + v->size() || !(mse >= 0.0))
      return bad("regional_skew_mse", "must be a number, 0 or above, or inf");
    d.regional_skew_mse = mse;
  }
  if (auto v = find(f, "levels")) {
    if (auto e = parse_real_list(*v, d.levels)) return bad("levels", e->message);
    // The levels are floats, so the bounds must be floats too: 99.9 as a float is about
    // 99.9000015, which a comparison with the double 99.9 would refuse. An empty list is left for
    // the callers to replace by the default levels.
    for (float l : d.levels)
      if (!(l >= 1.0f && l <= 99.9f)) return bad("levels", "each level must lie between 1 and 99.9 percent");
  }
  return std::nullopt;
}

// A site's request from its fields, judged as `kelvor estimate` judges its options.
std::optional<Refusal> request_of(const Fields& f, SiteRequest& req) {
  // Names are checked before values, so a misspelt option is reported ahead of a bad value.
  if (auto r = check_names(f, site_keys())) return r;
  kelvor::app::RunDefaults d;
  if (auto r = defaults_of(f, d)) return r;
  // A field left out and an empty one look alike from here on; request_of_text decides which empty
  // ones matter.
  auto text = [&](const char* name) {
    const std::string* v = find(f, name);
    return v ? *v : std::string();
  };
  const kelvor::app::SiteText values{text("id"),    text("lat"),   text("lon"),  text("area"),
                                       text("shape"), text("slope"), text("gage"), text("near_gage")};
  // A field that is absent gets its own code, missing_field, so that a client can tell it from a
  // bad value. The request may be partly filled after a failure: near_gage is read from it to
  // choose the wording.
  if (auto p = kelvor::app::request_of_text(values, d, req)) {
    if (!p->missing) return Refusal{400, "invalid_value", p->message, p->name};
    return Refusal{400, "missing_field",
                   p->name + " is required" + (req.near_gage ? " for a site near a gage" : " (or gage)"), p->name};
  }
  if (req.gage && req.near_gage) return Refusal{400, "invalid_value", "give gage or near_gage, not both", "near_gage"};
  return std::nullopt;
}

// Without a format option the caller's text stays as it is, so the caller must put its default
// there first. Which formats are allowed differs by endpoint.
std::optional<Refusal> format_of(const Fields& f, std::initializer_list<const char*> allowed, std::string& format) {
  if (auto v = find(f, "format")) {
    for (const char* a : allowed)
      if (*v == a) {
        format = *v;
        return std::nullopt;
      }
    std::string list;
    for (const char* a : allowed) list += (list.empty() ? "" : ", ") + std::string(a);
    return Refusal{400, "invalid_value", "must be one of " + list, "format"};
  }
  return std::nullopt;
}

// ---------------------------------------------------------------------------
// Files the page loads

struct File {
  std::string body;
  std::string type;
};

// Goes by the end of the name. The responses carry nosniff, so browsers hold to this type: a new
// kind of file needs a line here, or it goes out as plain bytes and a script or style would not be
// applied.
std::string type_of(std::string_view path) {
  auto ends = [&](std::string_view s) {
    // The length is tested first, because a path shorter than the suffix would make the unsigned
    // subtraction wrap round.
    return path.size() >= s.size() && path.substr(path.size() - s.size()) == s;
  };
  if (ends(".html")) return "text/html; charset=utf-8";
  if (ends(".js")) return "text/javascript; charset=utf-8";
  if (ends(".css")) return "text/css; charset=utf-8";
  if (ends(".json")) return "application/json";
  if (ends(".png")) return "image/png";
  return "application/octet-stream";
}

// The map library's files, read once at start: requests choose among these
// names, never a path.
const char* const LEAFLET_FILES[] = {"leaflet.js",           "leaflet.css",        "images/layers.png",
                                     "images/layers-2x.png", "images/marker-icon.png",
                                     "images/marker-icon-2x.png", "images/marker-shadow.png"};

// stat follows symbolic links, so a link to a file counts as one; a folder or a missing path does
// not.
bool regular_file(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string read_small_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  // The input stream is tested, not the output one: copying an empty file marks only the output
  // stream as failed. A file that could not be opened ends up here too.
  if (!in) throw std::runtime_error("cannot read " + path);
  return s.str();
}

// ---------------------------------------------------------------------------
// Documents

double shortest_number(float v) { return std::stod(kelvor::app::shortest(v)); }

// Builds the whole layer as one text, so that a request for it only copies the text. Station rows
// count from 1, hence the loop's bounds.
std::string stations_geojson(const kelvor::Database& db) {
  json features = json::array();
  const kelvor::Extent x = db.extent();
  for (int s = 1; s <= db.size(); ++s) {
    auto at = [&](int col) { return db.value(s, col); };
    // These columns hold base-10 logarithms. The result goes through text and back to a double so
    // that the JSON shows the float's few digits: 43.2 as a float, simply widened, would print as
    // about 43.2000008.
    auto power = [&](int col) { return shortest_number(pow10_via_double(at(col))); };
    json peaks = json::object();
    // The peak columns stand side by side from COL_Q2 in the order of RECURRENCE_INTERVALS, so k
    // indexes both; an interval of 100 gets the key "Q100".
    for (int k = 0; k < kelvor::N_INTERVALS; ++k)
      peaks["Q" + std::to_string(kelvor::RECURRENCE_INTERVALS[static_cast<std::size_t>(k)])] = power(COL_Q2 + k);
    features.push_back({{"type", "Feature"},
                        {"geometry", {{"type", "Point"},
                                      {"coordinates", {-shortest_number(at(COL_LONG)), shortest_number(at(COL_LAT))}}}},
                        {"properties",
                         {{"station", db.station_number(s)},
                          {"area", power(COL_CDA)},
                          {"slope", power(COL_SLOPE)},
                          {"shape", power(COL_SHAPE)},
                          {"years", shortest_number(at(COL_YEARS))},
                          {"peaks", peaks}}}});
  }
  // Longitudes are stored positive to the west, while GeoJSON counts east as positive, so the
  // signs turn and the ends change places: west longitudes from 96 to 104 give a box that begins
  // at -104 and ends at -96.
  json doc = {{"type", "FeatureCollection"},
              {"units", kelvor::units_name(db.units())},
              {"bbox", {-shortest_number(x.lon_west_max), shortest_number(x.lat_min), -shortest_number(x.lon_west_min),
                        shortest_number(x.lat_max)}},
              {"features", features}};
  return doc.dump() + "\n";
}

}  // namespace

// A folder given by the user is the only one tried. Otherwise the share folder beside the
// program's own comes before the system's: for /usr/local/bin that is
// /usr/local/bin/../share/javascript/leaflet. Script and style must both be there; the images may
// be missing.
std::string find_leaflet(const std::string& given, const std::string& program_dir) {
  std::vector<std::string> places;
  if (!given.empty()) places.push_back(given);
  else {
    if (!program_dir.empty()) places.push_back(program_dir + "/../share/javascript/leaflet");
    places.push_back("/usr/share/javascript/leaflet");
  }
  for (const std::string& p : places)
    if (regular_file(p + "/leaflet.js") && regular_file(p + "/leaflet.css")) return p;
  return "";
}

// The loaded state behind the routes. load and install fill it before the server listens;
// afterwards several workers read it at once without a lock, so nothing in it may change while
// requests run.
struct Service::Impl {
  ServiceOptions options;
  std::map<kelvor::Units, kelvor::Database> databases;
  std::map<kelvor::Units, std::string> stations;  // their GeoJSON
  std::map<std::string, File> files;              // by request path
  std::string data_crs;                           // the stations' coordinate system, for layers
  // Null until install sets it; the health answer and the streaming of a batch use it to see a
  // stop.
  HttpServer* server = nullptr;

  // load puts in both unit systems, so at() finds either one; for a value outside the map it would
  // throw.
  const kelvor::Database& db(kelvor::Units u) const { return databases.at(u); }

  // Does the reading from disk once, before any request. Whatever it throws leaves through the
  // Service's constructor, so a service with half its data does not come to exist.
  void load() {
    kelvor::app::Databases dbs(options.data_dir, options.use_cache);
    data_crs = kelvor::detail::datafiles::data_crs(options.data_dir).text;
    for (kelvor::Units u : {kelvor::Units::english, kelvor::Units::metric}) {
      databases.emplace(u, dbs.get(u));
      stations[u] = stations_geojson(databases.at(u));
    }
    for (const Asset& a : embedded_assets()) {
      // The description of the API sits with the API.
      const std::string path = a.path == "/openapi.json" ? "/api/v1/openapi.json" : std::string(a.path);
      // The type comes from the asset's own path, the key from the path it is served under.
      files[path] = File{std::string(a.text()), type_of(a.path)};
    }
    if (!options.leaflet_dir.empty())
      for (const char* name : LEAFLET_FILES) {
        const std::string path = options.leaflet_dir + "/" + name;
        // An image that is missing is passed over and later answers 404. The part "images/" stays
        // in the key, because the style sheet refers to its pictures relative to itself:
        // /leaflet/images/layers.png.
        if (regular_file(path)) files["/leaflet/" + std::string(name)] = File{read_small_file(path), type_of(name)};
      }
  }

  // -------------------------------------------------------------------------
  // One site

  // Runs a site's request; a refusal when it cannot be run.
  std::optional<Refusal> run(const Fields& f, SiteRequest& req, SiteOutcome& o) const {
    // Text that cannot be read gives status 400; a request that reads well but cannot be carried
    // out gives 422 from the checks below.
    if (auto r = request_of(f, req)) return r;
    const kelvor::Database& d = db(req.units);
    // The pairs hold pointers, so the station lists are not copied. row_of gives 0 for an unknown
    // station, which is free for that use because rows count from 1.
    for (const auto& [list, field] : {std::pair{&req.exclude, "exclude"}, std::pair{&req.include, "include"}})
      for (long long s : *list)
        if (d.row_of(s) == 0)
          return Refusal{422, "unknown_station", "station " + std::to_string(s) + " is not in the database", field};
    o = kelvor::app::run_site(req, d);
    if (o.status == kelvor::app::Status::ok) return std::nullopt;
    // The engine's refusals of a forced station have the stage "include".
    const bool of_include = o.error_stage == "include";
    return Refusal{422, o.error_code.empty() ? "refused" : o.error_code, o.error, of_include ? "include" : ""};
  }

  // Whether the per-station diagnostics are asked for (`diagnostics`, yes/no).
  static std::optional<Refusal> diagnostics_of(const Fields& f, bool& on) {
    // Set first, so that a request without the option gets a definite answer.
    on = false;
    if (auto v = find(f, "diagnostics"))
      if (auto e = kelvor::app::parse_yes_no(*v, on)) return Refusal{400, "invalid_value", e->message, "diagnostics"};
    return std::nullopt;
  }

  // Format and diagnostics are settled before the run, so a request that asks for something
  // impossible does not cost an engine run.
  void estimate(const httplib::Request& http, httplib::Response& res, const std::string& body) const {
    Fields f;
    if (auto r = fields_of_json(body, f)) return send_error(res, *r);
    std::string format = "json";
    if (auto r = format_of(f, {"json", "csv"}, format)) return send_error(res, *r);
    (void)http;
    bool diagnostics = false;
    if (auto r = diagnostics_of(f, diagnostics)) return send_error(res, *r);
    if (diagnostics && format == "csv")
      return send_error(res, Refusal{400, "invalid_value",
                                     "the CSV of an estimate has one row per T: ask for the diagnostics in JSON",
                                     "diagnostics"});
    SiteRequest req;
    SiteOutcome o;
    if (auto r = run(f, req, o)) return send_error(res, *r);
    // Set after the run, since run assigns the whole outcome and would wipe out a flag set
    // earlier.
    o.diagnostics = diagnostics;
    // Decides whether the CSV carries the gage's columns; header and rows must be given the same
    // value, or the columns would not line up.
    const bool gaged = o.gage || o.transfer;
    if (format == "csv")
      res.set_content(kelvor::app::csv_header(o.result->options.levels, gaged) +
                          kelvor::app::csv_rows(o, o.result->options.levels, gaged),
                      "text/csv; charset=utf-8");
    else
      res.set_content(kelvor::app::json_of(o).dump(2) + "\n", "application/json");
  }

  // Draws the curve or the report for a site given in the query string, with the same options as
  // an estimate.
  void picture(const httplib::Request& http, httplib::Response& res, bool report) const {
    Fields f = fields_of_query(http);
    // request_of would accept the name, since an estimate has it, so it has to be turned down
    // here: the path itself says what comes back.
    if (f.count("format")) return send_error(res, Refusal{400, "unknown_field", "no format here", "format"});
    // The diagnostics are tables of the report; the curve has no place for them.
    if (!report && f.count("diagnostics"))
      return send_error(res, Refusal{400, "unknown_field", "no diagnostics in a curve: ask for report.html",
                                     "diagnostics"});
    bool diagnostics = false;
    if (auto r = diagnostics_of(f, diagnostics)) return send_error(res, *r);
    SiteRequest req;
    SiteOutcome o;
    if (auto r = run(f, req, o)) return send_error(res, *r);
    o.diagnostics = diagnostics;
    const kelvor::Database& d = db(req.units);
    // The pictures' own markup holds styles but no script: they get a policy
    // that allows only those.
    replace_header(res, "Content-Security-Policy", "default-src 'none'; style-src 'unsafe-inline'; img-src 'self' data:");
    if (report) {
      std::string exclude;
      if (auto v = find(f, "exclude")) exclude = *v;
      // The report names its data by the number of stations, so no folder of the server appears in
      // it.
      const std::string data = "the server's database (" + std::to_string(d.size()) + " stations)";
      res.set_content(kelvor::app::report_html(o, d, kelvor::app::report_options(o, exclude, data)),
                      "text/html; charset=utf-8");
    } else {
      res.set_content(kelvor::app::curve_svg(o, d), "image/svg+xml");
    }
  }

  // -------------------------------------------------------------------------
  // A batch

  // A batch's sites: a CSV table held in memory, or a GeoJSON layer read
  // through the GIS module, as `kelvor batch` reads a layer file.
  struct BatchSites {
    std::shared_ptr<const std::string> body;         // the layer's bytes, while it is open
    std::unique_ptr<kelvor::gis::SiteLayer> layer;   // destroyed before its bytes
    kelvor::gis::LayerTable from_layer;
    CsvTable table;
    kelvor::app::SiteColumns cols{};
    // One entry for each feature read, taken out again at its delivery; this works only because
    // items are delivered in the order they were read.
    std::deque<std::string> ids;  // each feature's id, from its reading to its delivery
    // Tells a layer that broke off from one that ended, as both stop the reading in the same way.
    std::string read_error;
    const CsvTable& header() const { return layer ? from_layer.table : table; }
  };

  // The sites of a GeoJSON body: the command line's reading of a layer.
  std::optional<Refusal> layer_of_geojson(std::string body, BatchSites& sites) const {
    // On success sites holds the open layer, its table and its columns; on a refusal the caller
    // drops the whole structure.
    std::string why;
    const kelvor::gis::Api* api = kelvor::gis::module(why);
    // The loader's reason names the server's folders: not for the client.
    if (!api)
      return Refusal{415, "unsupported_media_type",
                     "this server reads no GeoJSON (it lacks the GIS formats); send the sites as text/csv",
                     "Content-Type"};
    // The layer is given a pointer to these bytes, not a copy, so they are moved to a place that
    // stays put for as long as the layer is open.
    sites.body = std::make_shared<const std::string>(std::move(body));
    kelvor::gis::SiteLayerRequest request;
    request.path = BATCH_SOURCE;
    request.format = kelvor::gis::Format::geojson;
    request.data_crs = data_crs;
    request.content = sites.body.get();
    sites.layer = api->open_sites(request, why);
    if (!sites.layer) return Refusal{400, "malformed_json", why, ""};
    const long long n = sites.layer->count();
    // The sign is tested before the cast, because a negative count would turn into a huge unsigned
    // number. A count equal to the limit passes.
    if (n > 0 && static_cast<std::size_t>(n) > options.batch_rows) return too_many_rows();
    try {
      sites.from_layer = kelvor::gis::layer_table(sites.layer->fields(), {}, BATCH_SOURCE);
    } catch (const CsvError& e) {
      // The properties cannot make a site (no area among them).
      return Refusal{400, "invalid_value", e.what(), e.column};
    }
    sites.cols = sites.from_layer.cols;
    return std::nullopt;
  }

  Refusal too_many_rows() const {
    return Refusal{413, "too_many_rows",
                   "a batch holds at most " + std::to_string(options.batch_rows) +
                       " sites; split the file or run kelvor batch",
                   ""};
  }

  // Whatever can refuse the batch as a whole is settled here, while a status can still be chosen.
  // Once streaming has begun the status is out, so a site that fails is reported inside the
  // answer, in its own row or feature.
  void batch(const httplib::Request& http, httplib::Response& res, std::string body) const {
    Fields f = fields_of_query(http);
    if (auto r = check_names(f, batch_keys())) return send_error(res, *r);
    kelvor::app::RunDefaults defaults;
    if (auto r = defaults_of(f, defaults)) return send_error(res, *r);
    // The forced and the barred stations hold for the whole batch, so one check here replaces the
    // same refusal in every row.
    const kelvor::Database& first = db(defaults.units);
    for (const auto& [list, field] : {std::pair{&defaults.exclude, "exclude"}, std::pair{&defaults.include, "include"}})
      for (long long s : *list)
        if (first.row_of(s) == 0)
          return send_error(res, Refusal{422, "unknown_station",
                                         "station " + std::to_string(s) + " is not in the database", field});
    const std::string type = http.get_header_value("Content-Type");
    // Only the start of the type is compared, so "text/csv; charset=utf-8" passes. Plain
    // application/json is read as GeoJSON too, and a missing header is refused below.
    const bool geo_in = type.rfind("application/geo+json", 0) == 0 || type.rfind("application/json", 0) == 0;
    if (!geo_in && type.rfind("text/csv", 0) != 0)
      return send_error(res, Refusal{415, "unsupported_media_type",
                                     "send the sites as text/csv or application/geo+json", "Content-Type"});
    // The answer takes the form of the input unless the query asks for the other one.
    std::string format = geo_in ? "geojson" : "csv";
    if (auto r = format_of(f, {"csv", "geojson"}, format)) return send_error(res, *r);

    // The provider below runs after this function has returned, so the sites must live on the
    // heap. They are shared because the provider is kept in a std::function, whose content must be
    // copyable, and the open layer is not.
    auto sites = std::make_shared<BatchSites>();
    if (geo_in) {
      if (auto r = layer_of_geojson(std::move(body), *sites)) return send_error(res, *r);
    } else {
      try {
        sites->table = read_csv(body, BATCH_SOURCE);
      } catch (const CsvError& e) {
        return send_error(res, Refusal{400, "malformed_csv", e.what(), e.column});
      }
      // The parsed table is what the run needs, so the text is let go before a possibly long
      // batch. clear alone would keep the capacity, hence the second call.
      body.clear();
      body.shrink_to_fit();
      if (sites->table.rows.size() > options.batch_rows) return send_error(res, too_many_rows());
      try {
        sites->cols = kelvor::app::site_columns(sites->table);
      } catch (const CsvError& e) {
        return send_error(res, Refusal{400, "malformed_csv", e.what(), e.column});
      }
    }
    const kelvor::app::SiteColumns cols = sites->cols;
    const bool gaged = cols.gage || cols.near_gage;
    // The CSV header has a column set for each level and is written before any site has run, so
    // the default levels must be known already.
    const std::vector<float> levels = defaults.levels.empty() ? kelvor::Options{}.levels : defaults.levels;
    const long long n = sites->layer ? sites->layer->count() : static_cast<long long>(sites->table.rows.size());
    // A layer may not know its count; the header is then left out, and the client has no total to
    // measure progress by.
    if (n >= 0) res.set_header("X-Kelvor-Sites", std::to_string(n));
    const bool geo_out = format == "geojson";
    const Impl* self = this;
    // The library calls the provider again until it reports the end or fails. stream_batch writes
    // the whole batch in one call, so the offset is not used. The options are captured by value,
    // since the locals are gone by then.
    res.set_chunked_content_provider(
        geo_out ? "application/geo+json" : "text/csv; charset=utf-8",
        [self, sites, defaults, gaged, levels, geo_out](std::size_t, httplib::DataSink& sink) {
          return self->stream_batch(*sites, defaults, gaged, levels, geo_out, sink);
        });
  }

  // A client gone, or the grace of a stop over, ends a batch mid-way.
  struct Abandoned {};

  // Returns true once the answer is complete. On false the library breaks off without the closing
  // chunk, so the client can tell a cut answer from a whole one.
  bool stream_batch(BatchSites& sites, const kelvor::app::RunDefaults& defaults, bool gaged,
                    const std::vector<float>& levels, bool geo_out, httplib::DataSink& sink) const {
    const kelvor::app::SiteColumns& cols = sites.cols;
    // Every write goes through here, so a stop or a lost client is noticed at the next piece of
    // output. It is called from the deliver hook as well, and the exception then travels out
    // through run_batch to the catch below.
    auto put = [&](const std::string& s) {
      if (server->past_grace() || !sink.is_writable() || !sink.write(s.data(), s.size())) throw Abandoned{};
    };
    try {
      put(geo_out ? "{\"type\":\"FeatureCollection\",\"features\":[\n" : kelvor::app::csv_header(levels, gaged));
      kelvor::app::BatchHooks hooks;
      // Makes an item's text from its outcome. It changes nothing but the item, and it may run
      // twice on the same one, as deliver does when it adds an id.
      auto render = [&](kelvor::app::BatchItem& item) {
        if (!geo_out) {
          item.text = kelvor::app::csv_rows(item.outcome, levels, gaged);
          return;
        }
        // A site that failed still gets a feature, with a null geometry and its error among the
        // properties, so the answer has one feature for each site.
        json feature = {{"type", "Feature"}, {"geometry", nullptr}, {"properties", kelvor::app::json_of(item.outcome)}};
        if (item.outcome.result)
          feature["geometry"] = {{"type", "Point"},
                                 {"coordinates", {-shortest_number(item.outcome.result->site.lon_west),
                                                  shortest_number(item.outcome.result->site.lat)}}};
        // The comma goes before every feature but the one with index 0, so three features are
        // joined by two commas and none trails. This relies on index 0 being delivered first.
        item.text = (item.index == 0 ? "" : ",\n") + feature.dump();
      };
      // The error is reworded before the text is made, because the text includes it.
      hooks.prepare = [&](kelvor::app::BatchItem& item) {
        if (sites.layer) kelvor::gis::name_feature(item.outcome.error, BATCH_SOURCE, item.line);
        render(item);
      };
      hooks.deliver = [&](kelvor::app::BatchItem& item) {
        if (sites.layer) {
          // A feature refused before its row was read still names its site.
          std::string id = std::move(sites.ids.front());
          // Taken out for each item, whether the id is needed or not; otherwise the queue would
          // fall out of step and the next feature would get this one's id.
          sites.ids.pop_front();
          if (item.outcome.id.empty() && !id.empty()) {
            item.outcome.id = std::move(id);
            // The text made in prepare lacks the id, so it is made again.
            render(item);
          }
        }
        put(item.text);
        item.text = std::string();
      };
      // Rows may differ in their units, so the database is chosen for each one; both are loaded,
      // and the pointer is not null.
      auto database = [this](kelvor::Units u, SiteOutcome&) -> const kelvor::Database* { return &db(u); };
      // A CSV batch reads from the table in memory. For a layer this source is replaced, and
      // features are turned into rows one at a time as the batch asks for them.
      kelvor::app::RowSource rows = kelvor::app::rows_of(sites.table);
      if (sites.layer)
        rows = [&sites](CsvRow& row, CsvRowFault& fault) {
          kelvor::gis::SiteFeature f;
          // next returns false at the end and on a failure alike; only read_error tells them
          // apart, and it is looked at after the run.
          if (!sites.layer->next(f, sites.read_error)) return CsvReader::Next::end;
          const CsvReader::Next got = kelvor::gis::feature_row(sites.from_layer, f, row, fault);
          // Pushed whatever feature_row returned, so that a feature with a fault has its entry too
          // and deliver finds one for each item.
          sites.ids.push_back(row.fields[sites.from_layer.cols.id]);
          return got;
        };
      kelvor::app::run_batch(sites.header(), cols, rows, defaults, database, options.batch_threads, hooks);
      // A layer that cannot be read to its end gives no whole answer.
      if (!sites.read_error.empty()) throw Abandoned{};
      put(geo_out ? "\n]}\n" : "");
      // Sends the closing chunk, which marks the answer as whole; it must come after the last
      // piece of text.
      sink.done();
      return true;
    } catch (const Abandoned&) {
      return false;
    }
  }
};

Service::Service(ServiceOptions options) : impl_(std::make_unique<Impl>()) {
  impl_->options = std::move(options);
  impl_->load();
}

// Defined here because the unique_ptr needs the complete Impl to destroy it, and the header only
// declares that type.
Service::~Service() = default;

int Service::stations() const { return impl_->db(kelvor::Units::english).size(); }

// Sets up, in order, the common headers, the check made before routing, the handlers for errors
// and exceptions, and the routes.
void Service::install(HttpServer& server) {
  Impl* s = impl_.get();
  s->server = &server;
  const ServiceOptions& o = s->options;

  std::vector<std::pair<std::string, std::string>> headers = {
      {"Content-Security-Policy", "default-src 'self'"},
      {"X-Content-Type-Options", "nosniff"},
      {"X-Frame-Options", "DENY"},
      {"Referrer-Policy", "no-referrer"},
      {"Cache-Control", "no-store"}};
  // Without a configured origin these headers are not sent, and browsers keep the scripts of other
  // origins from reading the answers.
  if (!o.cors_origin.empty()) {
    headers.push_back({"Access-Control-Allow-Origin", o.cors_origin});
    headers.push_back({"Vary", "Origin"});
  }
  // The server also copies these onto the 503 it writes by hand, so a refused connection carries
  // the same policy.
  server.set_common_headers(headers);

  // What each path allows, for 405 against 404.
  static const std::map<std::string, std::string> methods = {
      {"/api/v1/health", "GET"},     {"/api/v1/version", "GET"},       {"/api/v1/stations", "GET"},
      {"/api/v1/estimate", "POST"},  {"/api/v1/batch", "POST"},        {"/api/v1/curve.svg", "GET"},
      {"/api/v1/report.html", "GET"}, {"/api/v1/openapi.json", "GET"}};
  // Judges a request by its line and headers alone, in a fixed order: unknown path 404, CORS
  // preflight 204, wrong method 405, announced size 413. What passes goes on to the routes.
  server.set_pre_routing_handler([s](const httplib::Request& req, httplib::Response& res) {
    // An answer given here is given before any body is read: the connection
    // then closes, so that the body is not taken for the next request.
    auto answered = [&req] {
      // A request without a body leaves nothing unread, so its connection may stay open.
      if (req.has_header("Content-Length") || req.has_header("Transfer-Encoding")) HttpServer::close_after_answer();
      return httplib::Server::HandlerResponse::Handled;
    };
    std::string allowed;
    if (auto it = methods.find(req.path); it != methods.end()) allowed = it->second;
    else if (s->files.count(req.path == "/" ? "/index.html" : req.path)) allowed = "GET";
    else {
      send_error(res, Refusal{404, "not_found", "no such page or endpoint", ""});
      return answered();
    }
    // With no origin configured, OPTIONS is not special and falls through to the 405.
    if (req.method == "OPTIONS" && !s->options.cors_origin.empty()) {
      res.status = 204;
      res.set_header("Access-Control-Allow-Methods", allowed + ", OPTIONS");
      res.set_header("Access-Control-Allow-Headers", "Content-Type");
      res.set_header("Access-Control-Max-Age", "600");
      return answered();
    }
    // The library serves HEAD through the GET routes, so it is allowed wherever GET is.
    if (req.method != allowed && !(allowed == "GET" && req.method == "HEAD")) {
      res.set_header("Allow", allowed == "GET" ? "GET, HEAD" : allowed);
      send_error(res, Refusal{405, "method_not_allowed", req.method + " is not allowed here; use " + allowed, ""});
      return answered();
    }
    // A body announced beyond the limit is refused before it is read.
    if (req.has_header("Content-Length")) {
      const std::size_t limit = req.path == "/api/v1/batch" ? s->options.batch_limit : s->options.json_limit;
      const std::string n = req.get_header_value("Content-Length");
      // The tests stand in this order so that stoull sees only 1 to 15 digits: it cannot throw on
      // other characters, nor overflow, as 15 digits stay far below 2 to the 64th. With a limit of
      // 65536 a length of 65536 passes and 65537 is refused.
      if (n.empty() || n.size() > 15 || n.find_first_not_of("0123456789") != std::string::npos ||
          std::stoull(n) > limit) {
        send_error(res, Refusal{413, "payload_too_large", "the body exceeds " + std::to_string(limit) + " bytes", ""});
        return answered();
      }
    }
    // A chunked body announces no length and gets through here; read_body counts it as it comes
    // in.
    return httplib::Server::HandlerResponse::Unhandled;
  });
  // Refusals of the HTTP library itself (a request line it cannot read, a
  // URI or a body over its limits) get the same error document.
  server.set_error_handler(httplib::Server::HandlerWithResponse(
      [](const httplib::Request&, httplib::Response& res) {
        // The library calls this for error statuses set by the handlers above as well; those
        // already have their document, which must not be replaced by a general one.
        if (!res.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
        const int st = res.status;
        const char* code = st == 413 ? "payload_too_large" : st == 404 ? "not_found" : st == 414 ? "uri_too_long"
                                                                                             : "bad_request";
        const char* message = st == 413 ? "the body is over the limit"
                              : st == 404 ? "no such page or endpoint"
                              : st == 414 ? "the request's address is too long"
                                          : "the request cannot be read";
        res.set_content(error_body(code, message), "application/json");
        return httplib::Server::HandlerResponse::Handled;
      }));
  server.set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
    // No stack, no path, no message of a library: the engine's failures are
    // already refusals, so this is a fault of the server.
    res.status = 500;
    res.set_content(error_body("internal", "the server could not answer this request"), "application/json");
  });

  server.Get("/api/v1/health", [s](const httplib::Request&, httplib::Response& res) {
    // During a stop a request already on its way can still be answered, and then says "stopping".
    json j = {{"status", s->server->stopping() ? "stopping" : "ok"},
              {"stations", s->db(kelvor::Units::english).size()}};
    res.set_content(j.dump() + "\n", "application/json");
  });
  server.Get("/api/v1/version", [](const httplib::Request&, httplib::Response& res) {
    json j = {{"version", kelvor::version()}, {"api", "v1"}};
    res.set_content(j.dump() + "\n", "application/json");
  });
  server.Get("/api/v1/stations", [s](const httplib::Request& req, httplib::Response& res) {
    Fields f = fields_of_query(req);
    // Only units is let through, so defaults_of cannot find any other option to act on.
    if (auto r = check_names(f, {"units"})) return send_error(res, *r);
    kelvor::app::RunDefaults d;
    if (auto r = defaults_of(f, d)) return send_error(res, *r);
    res.set_content(s->stations.at(d.units), "application/geo+json");
  });
  server.Get("/api/v1/curve.svg", [s](const httplib::Request& req, httplib::Response& res) { s->picture(req, res, false); });
  server.Get("/api/v1/report.html", [s](const httplib::Request& req, httplib::Response& res) { s->picture(req, res, true); });

  // Bodies are read here, against each endpoint's own limit, also when sent
  // in chunks without a length.
  auto read_body = [s](const httplib::ContentReader& reader, std::size_t limit, std::string& body) {
    bool over = false;
    reader([&](const char* data, std::size_t n) {
      // Tested before the piece is added, so the body in memory does not grow past the limit: with
      // a limit of 10 and 8 bytes held, a piece of 3 is refused. Returning false makes the library
      // stop reading.
      if (body.size() + n > limit) {
        over = true;
        return false;
      }
      body.append(data, n);
      return true;
    });
    (void)s;
    return !over;
  };
  auto too_large = [](httplib::Response& res, std::size_t limit) {
    // The rest of the body is still on its way and would otherwise be taken for the next request.
    HttpServer::close_after_answer();
    send_error(res, Refusal{413, "payload_too_large", "the body exceeds " + std::to_string(limit) + " bytes", ""});
  };
  server.Post("/api/v1/estimate", [s, read_body, too_large](const httplib::Request& req, httplib::Response& res,
                                                             const httplib::ContentReader& reader) {
    std::string body;
    if (!read_body(reader, s->options.json_limit, body)) return too_large(res, s->options.json_limit);
    s->estimate(req, res, body);
  });
  server.Post("/api/v1/batch", [s, read_body, too_large](const httplib::Request& req, httplib::Response& res,
                                                          const httplib::ContentReader& reader) {
    std::string body;
    if (!read_body(reader, s->options.batch_limit, body)) return too_large(res, s->options.batch_limit);
    // The body is handed over, not copied; a GeoJSON layer keeps it for the whole run.
    s->batch(req, res, std::move(body));
  });

  // Matches every path, and the library tries routes in the order they were added, so this one
  // must stay last. The path is only looked up among the files loaded at start; no request opens a
  // file by its name.
  server.Get(R"(/.*)", [s](const httplib::Request& req, httplib::Response& res) {
    auto it = s->files.find(req.path == "/" ? "/index.html" : req.path);
    if (it == s->files.end()) return send_error(res, Refusal{404, "not_found", "no such page or endpoint", ""});
    res.set_content(it->second.body, it->second.type);
  });
}

}  // namespace kelvor::serve
