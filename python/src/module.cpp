// kelvor._kelvor: the engine for the Python package.
//
// The pure-Python package (python/kelvor) gives the public API; this module
// does the work with the interpreter lock released: loading, estimating,
// batches on the engine's own threads, cross-validation. Results leave as
// the command line's own CSV and JSON documents, so that the package and
// `kelvor estimate`/`kelvor batch` give the same digits; failures leave as
// EngineError, which the translator turns into the package's KelvorError
// subclasses.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "cli/estimate_options.h"
#include "cli/results.h"
#include "cli/site_input.h"
#include "kelvor/engine.h"
#include "parallel/worker_pool.h"
#include "validation/cross_validation.h"

namespace py = pybind11;

namespace {

using kelvor::Units;

// A failure for Python: the code the package maps to an exception class, the
// engine's stage, and the message.
struct EngineError {
  std::string code;
  std::string stage;
  std::string message;
};

Units units_of(const std::string& text) {
  Units u = Units::english;
  if (auto e = cli::parse_units(text, u)) throw EngineError{"units", "units", e->message};
  return u;
}

// The code of an engine stop: the engine's own.
std::string code_of_stop(const kelvor::Error& e) { return kelvor::code_name(e.code); }

// A loaded database, with the folder it came from and the stations left out,
// so that a row in the other unit system can be served from the same data.
struct PyDatabase {
  std::string dir;
  Units units = Units::english;
  std::vector<long long> excluded;
  std::shared_ptr<const kelvor::Database> db;

  // The same stations in the other unit system, loaded on first use.
  struct Twin {
    std::once_flag once;
    std::shared_ptr<const kelvor::Database> db;
    std::optional<EngineError> error;
  };
  std::shared_ptr<Twin> twin = std::make_shared<Twin>();

  const kelvor::Database& in(Units u) const {
    if (u == units) return *db;
    std::call_once(twin->once, [this, u] {
      kelvor::LoadOutcome lo = kelvor::load_database(dir, u);
      if (lo.error) {
        twin->error = EngineError{"data", lo.error->stage, lo.error->message};
        return;
      }
      twin->db = std::make_shared<const kelvor::Database>(excluded.empty() ? *lo.database
                                                                          : lo.database->without(excluded));
    });
    if (twin->error) throw *twin->error;
    return *twin->db;
  }
};

PyDatabase load(const std::string& dir, const std::string& units_text) {
  const Units units = units_of(units_text);
  std::error_code ec;
  if (!std::filesystem::is_directory(dir, ec))
    throw EngineError{"data", "mv664.dat", "'" + dir + "' is not a folder"};
  if (!std::filesystem::is_regular_file(std::filesystem::path(dir) / "mv664.dat", ec))
    throw EngineError{"data", "mv664.dat", "'" + dir + "' holds no station database (mv664.dat)"};
  kelvor::LoadOutcome lo;
  {
    py::gil_scoped_release release;
    lo = kelvor::load_database(dir, units);
  }
  if (lo.error)
    throw EngineError{"data", lo.error->stage,
                      "cannot load the station database in '" + dir + "': " + lo.error->message};
  PyDatabase out;
  out.dir = dir;
  out.units = units;
  out.db = std::make_shared<const kelvor::Database>(*lo.database);
  return out;
}

PyDatabase without(const PyDatabase& d, const std::vector<long long>& stations) {
  PyDatabase out;
  out.dir = d.dir;
  out.units = d.units;
  out.excluded = d.excluded;
  out.excluded.insert(out.excluded.end(), stations.begin(), stations.end());
  py::gil_scoped_release release;
  out.db = std::make_shared<const kelvor::Database>(d.db->without(stations));
  return out;
}

// The station table in natural units: names and columns in the order of the
// station CSV, logarithms turned back into their quantities.
py::dict stations_table(const PyDatabase& d) {
  const bool metric = d.units == Units::metric;
  const std::vector<std::pair<std::string, int>> cols = {
      {"station", kelvor::STATION},
      {"lat", kelvor::LAT},
      {"lon", kelvor::LON_WEST},
      {"years", kelvor::YEARS},
      {metric ? "area_km2" : "area_sqmi", kelvor::LOG_AREA},
      {metric ? "map_mm" : "map_in", kelvor::LOG_MAP},
      {metric ? "p224_mm" : "p224_in", kelvor::LOG_P224},
      {metric ? "slope_mkm" : "slope_ftmi", kelvor::LOG_SLOPE},
      {"shape", kelvor::LOG_SHAPE},
      {"q2", kelvor::LOG_Q2},
      {"q5", kelvor::LOG_Q2 + 1},
      {"q10", kelvor::LOG_Q2 + 2},
      {"q25", kelvor::LOG_Q2 + 3},
      {"q50", kelvor::LOG_Q2 + 4},
      {"q100", kelvor::LOG_Q2 + 5},
      {"c2", kelvor::C2},
      {"c25", kelvor::C2 + 1},
      {"c100", kelvor::C2 + 2}};
  py::dict out;
  const kelvor::Database& db = *d.db;
  for (const auto& [name, col] : cols) {
    std::vector<double> v(static_cast<std::size_t>(db.size()));
    const bool logarithm = col >= kelvor::LOG_AREA && col < kelvor::C2;
    for (int r = 1; r <= db.size(); ++r) {
      const double x = static_cast<double>(db.value(r, col));
      v[static_cast<std::size_t>(r - 1)] = logarithm ? std::pow(10.0, x) : (col == kelvor::LON_WEST ? -x : x);
    }
    out[py::str(name)] = v;
  }
  return out;
}

// ---------------------------------------------------------------------------
// Sites

// What the caller gave for a site, as text cells (Python has turned numbers
// into their shortest exact text), and the run's own options.
struct SiteCells {
  std::string id, lat, lon, area, shape, slope, units, stations, criterion, area_only;
};

struct RunDefaults {
  int stations = 0;   // 0: the engine's default
  int criterion = 0;  // 0: the engine's default
  bool area_only = false;
  std::vector<long long> exclude;
  std::vector<float> levels;
};

// A cell that failed to read: which field, what was wrong.
struct CellError {
  std::string field;
  std::string message;
  std::string code;
};

std::optional<CellError> request_of(const SiteCells& c, const RunDefaults& run, Units db_units,
                                    cli::SiteRequest& req) {
  req = cli::SiteRequest{};
  req.id = c.id;
  req.units = db_units;
  req.stations = run.stations;
  req.criterion = run.criterion;
  req.area_only = run.area_only;
  req.exclude = run.exclude;
  req.levels = run.levels;
  // An empty position or area is said as the command line's batch says it.
  auto blank = [](const std::string& t) { return t.find_first_not_of(" \t") == std::string::npos; };
  if (blank(c.lat)) return CellError{"lat", "is empty", "position"};
  if (blank(c.lon)) return CellError{"lon", "is empty", "position"};
  if (blank(c.area)) return CellError{"area", "is empty", "options"};
  if (auto e = cli::parse_latitude(c.lat, req.lat, &req.lat_shown)) return CellError{"lat", e->message, "position"};
  if (auto e = cli::parse_longitude(c.lon, req.lon_west, &req.lon_shown)) return CellError{"lon", e->message, "position"};
  if (auto e = cli::parse_real(c.area, req.area)) return CellError{"area", e->message, "options"};
  if (!c.shape.empty()) {
    if (auto e = cli::parse_real(c.shape, req.shape)) return CellError{"shape", e->message, "options"};
    req.shape_given = true;
  }
  if (!c.slope.empty()) {
    if (auto e = cli::parse_real(c.slope, req.slope)) return CellError{"slope", e->message, "options"};
    req.slope_given = true;
  }
  if (!c.units.empty())
    if (auto e = cli::parse_units(c.units, req.units)) return CellError{"units", e->message, "units"};
  if (!c.stations.empty())
    if (auto e = cli::parse_whole(c.stations, req.stations)) return CellError{"stations", e->message, "options"};
  if (!c.criterion.empty())
    if (auto e = cli::parse_whole(c.criterion, req.criterion)) return CellError{"criterion", e->message, "options"};
  if (!c.area_only.empty())
    if (auto e = cli::parse_yes_no(c.area_only, req.area_only)) return CellError{"area_only", e->message, "options"};
  if (req.stations == 0) req.stations = cli::DEFAULT_STATIONS;
  if (req.criterion == 0) req.criterion = cli::DEFAULT_CRITERION;
  return std::nullopt;
}

// One site run: the outcome the command line would report, and the failure's
// code and stage when there is one.
struct SiteRun {
  cli::SiteOutcome outcome;
  std::string code, stage;
};

SiteRun run_site(const cli::SiteRequest& req, const PyDatabase& dbs) {
  SiteRun out;
  cli::SiteOutcome& o = out.outcome;
  o.id = req.id;
  o.lat_shown = req.lat_shown;
  o.lon_shown = req.lon_shown;
  if (auto p = cli::request_problem(req)) {
    o.error = *p;
    out.code = out.stage = "options";
    return out;
  }
  const kelvor::Database* db = nullptr;
  try {
    db = &dbs.in(req.units);
  } catch (const EngineError& e) {
    o.error = e.message;
    out.code = e.code;
    out.stage = e.stage;
    return out;
  }
  const kelvor::Site site = cli::site_of(req);
  const kelvor::Options options = cli::options_of(req);
  if (auto bad = kelvor::check_options(*db, site, options)) {
    o.error = bad->message;
    out.code = code_of_stop(*bad);
    out.stage = bad->stage;
    return out;
  }
  kelvor::Result r = kelvor::estimate(*db, site, options);
  o.warnings = cli::warnings_of(r);
  if (r.error) {
    o.error = "the estimate stopped (" + r.error->stage + "): " + r.error->message;
    out.code = code_of_stop(*r.error);
    out.stage = r.error->stage;
    return out;
  }
  o.result = std::move(r);
  return out;
}

std::vector<float> levels_or_default(const RunDefaults& run) {
  return run.levels.empty() ? kelvor::Options{}.levels : run.levels;
}

// One site: its JSON document and CSV rows (header first), or an EngineError.
py::dict estimate(const PyDatabase& dbs, const SiteCells& cells, const RunDefaults& run) {
  std::string json_text, csv_text;
  std::vector<std::string> warnings;
  std::optional<EngineError> failure;
  {
    py::gil_scoped_release release;
    cli::SiteRequest req;
    if (auto e = request_of(cells, run, dbs.units, req)) {
      failure = EngineError{e->code, "input", e->field + ": " + e->message};
    } else {
      SiteRun s = run_site(req, dbs);
      if (!s.outcome.error.empty()) {
        failure = EngineError{s.code, s.stage, s.outcome.error};
      } else {
        const nlohmann::json j = cli::json_of(s.outcome);
        json_text = j.dump();
        for (const auto& w : j["warnings"]) warnings.push_back(w.get<std::string>());
        csv_text = cli::csv_header(s.outcome.result->options.levels) +
                   cli::csv_rows(s.outcome, s.outcome.result->options.levels);
      }
    }
  }
  if (failure) throw *failure;
  py::dict out;
  out["json"] = json_text;
  out["csv"] = csv_text;
  out["warnings"] = warnings;
  return out;
}

// The sites of a table given column by column (name -> one text cell per
// row; a column left out is empty in every row).
std::vector<SiteCells> sites_of_columns(const std::map<std::string, std::vector<std::string>>& columns,
                                        std::size_t n) {
  std::vector<SiteCells> sites(n);
  const std::vector<std::pair<const char*, std::string SiteCells::*>> fields = {
      {"id", &SiteCells::id},         {"lat", &SiteCells::lat},
      {"lon", &SiteCells::lon},       {"area", &SiteCells::area},
      {"shape", &SiteCells::shape},   {"slope", &SiteCells::slope},
      {"units", &SiteCells::units},   {"stations", &SiteCells::stations},
      {"criterion", &SiteCells::criterion}, {"area_only", &SiteCells::area_only}};
  for (const auto& [name, member] : fields) {
    auto it = columns.find(name);
    if (it == columns.end()) continue;
    if (it->second.size() != n)
      throw EngineError{"options", "input", std::string("column ") + name + " has " +
                                                std::to_string(it->second.size()) + " cells for " +
                                                std::to_string(n) + " rows"};
    for (std::size_t i = 0; i < n; ++i) sites[i].*member = it->second[i];
  }
  return sites;
}

// Many sites on `threads` workers (0: all cores): the batch CSV, one row per
// site and T in input order, a failed site as one row with its error.
py::dict batch(const PyDatabase& dbs, const std::map<std::string, std::vector<std::string>>& columns,
               std::size_t n, const RunDefaults& run, int threads) {
  const std::vector<float> levels = levels_or_default(run);
  std::vector<std::string> rows(n);
  std::size_t failed = 0, warned = 0;
  {
    py::gil_scoped_release release;
    const std::vector<SiteCells> sites = sites_of_columns(columns, n);
    std::vector<char> bad(n, 0), with_warning(n, 0);
    auto work = [&](std::size_t i) {
      cli::SiteRequest req;
      cli::SiteOutcome o;
      if (auto e = request_of(sites[i], run, dbs.units, req)) {
        o.id = sites[i].id;
        o.error = "row " + std::to_string(i) + ", column " + e->field + ": " + e->message;
      } else {
        o = run_site(req, dbs).outcome;
        if (!o.error.empty()) o.error = "row " + std::to_string(i) + ": " + o.error;
      }
      bad[i] = !o.error.empty();
      bool warns = !o.warnings.empty();
      if (o.result)
        for (const kelvor::IntervalResult& t : o.result->intervals)
          warns = warns || !cli::interval_warnings(t, true).empty();
      with_warning[i] = warns;
      rows[i] = cli::csv_rows(o, levels);
    };
    parallel::WorkerPool pool(parallel::thread_count(threads, n));
    parallel::for_each_index(pool, n, work);
    for (std::size_t i = 0; i < n; ++i) {
      failed += bad[i] ? 1 : 0;
      warned += with_warning[i] && !bad[i] ? 1 : 0;
    }
  }
  std::string text = cli::csv_header(levels);
  std::size_t size = text.size();
  for (const std::string& r : rows) size += r.size();
  text.reserve(size);
  for (const std::string& r : rows) text += r;
  py::dict out;
  out["csv"] = py::bytes(text);
  out["failed"] = failed;
  out["warned"] = warned;
  return out;
}

// ---------------------------------------------------------------------------
// Cross-validation

py::dict cross_validate(const PyDatabase& dbs, const std::vector<int>& criteria, const std::vector<int>& stations,
                        const std::vector<bool>& area_only, int threads) {
  namespace kv = kelvor::validation;
  kv::Grid grid;
  grid.criteria = criteria;
  grid.stations = stations;
  grid.area_only = area_only;
  for (int c : criteria)
    if (c < 1 || c > 3) throw EngineError{"options", "options", std::to_string(c) + " is not a criterion (1, 2 or 3)"};
  for (int s : stations)
    if (s < 20 || s > 50 || s > dbs.db->size() - 1)
      throw EngineError{"options", "options", "a pool of " + std::to_string(s) + " stations is outside 20 to 50"};
  if (criteria.empty() || stations.empty() || area_only.empty())
    throw EngineError{"options", "options", "the grid is empty: give criteria, pool sizes and regressor sets"};
  kv::Outcome o;
  {
    py::gil_scoped_release release;
    o = kv::cross_validate(*dbs.db, grid, threads);
  }
  auto config_columns = [&](py::dict& d, const std::vector<int>& idx) {
    std::vector<int> crit, pool;
    std::vector<std::string> regr;
    for (int i : idx) {
      const kv::Configuration& c = o.configurations[static_cast<std::size_t>(i)];
      crit.push_back(c.criterion);
      pool.push_back(c.stations);
      regr.push_back(c.area_only ? "area" : "all");
    }
    d["criterion"] = crit;
    d["stations"] = pool;
    d["regressors"] = regr;
  };
  py::dict summary;
  {
    std::vector<int> idx, T, n_est, n_fail;
    std::vector<double> rmse, bias, rmse_pct, mean_pct, in90, in67, in50, sv;
    std::vector<bool> best;
    for (const kv::SummaryRow& r : o.summary) {
      idx.push_back(r.config);
      T.push_back(r.T);
      n_est.push_back(r.n_estimated);
      n_fail.push_back(r.n_failed);
      rmse.push_back(r.rmse);
      bias.push_back(r.bias);
      rmse_pct.push_back(r.rmse_percent);
      mean_pct.push_back(r.mean_percent_error);
      in90.push_back(r.inside[0]);
      in67.push_back(r.inside[1]);
      in50.push_back(r.inside[2]);
      sv.push_back(r.mean_samp_var);
      bool b = false;
      for (const kv::Best& x : o.best) b = b || (x.T == r.T && x.config == r.config);
      best.push_back(b);
    }
    config_columns(summary, idx);
    summary["T"] = T;
    summary["n_estimated"] = n_est;
    summary["n_failed"] = n_fail;
    summary["rmse_log"] = rmse;
    summary["bias_log"] = bias;
    summary["rmse_percent"] = rmse_pct;
    summary["mean_percent_error"] = mean_pct;
    summary["inside90"] = in90;
    summary["inside67"] = in67;
    summary["inside50"] = in50;
    summary["mean_at_site_sampling_variance"] = sv;
    summary["best"] = best;
  }
  py::dict residuals;
  {
    std::vector<int> idx, T;
    std::vector<double> station, at_site, predicted, residual, var_pred;
    std::vector<bool> in90, in67, in50;
    std::vector<std::string> error;
    const double nan = std::nan("");
    for (const kv::ResidualRow& r : o.residuals) {
      idx.push_back(r.config);
      T.push_back(r.T);
      station.push_back(static_cast<double>(r.station));
      at_site.push_back(static_cast<double>(r.at_site_log));
      predicted.push_back(r.ok() ? static_cast<double>(r.predicted_log) : nan);
      residual.push_back(r.ok() ? static_cast<double>(r.residual) : nan);
      var_pred.push_back(r.ok() ? static_cast<double>(r.var_prediction) : nan);
      in90.push_back(r.inside[0]);
      in67.push_back(r.inside[1]);
      in50.push_back(r.inside[2]);
      error.push_back(r.error);
    }
    residuals["station"] = station;
    config_columns(residuals, idx);
    residuals["T"] = T;
    residuals["at_site_log"] = at_site;
    residuals["predicted_log"] = predicted;
    residuals["residual"] = residual;
    residuals["var_prediction"] = var_pred;
    residuals["inside90"] = in90;
    residuals["inside67"] = in67;
    residuals["inside50"] = in50;
    residuals["error"] = error;
  }
  py::dict out;
  out["summary"] = summary;
  out["residuals"] = residuals;
  out["n_stations"] = o.n_stations;
  out["n_skipped"] = o.n_skipped;
  return out;
}

}  // namespace

PYBIND11_MODULE(_kelvor, m) {
  m.doc() = "The kelvor engine; use the kelvor package, not this module.";
  m.attr("__version__") = KELVOR_VERSION;
  m.attr("BUNDLED_DATA") = KELVOR_BUNDLED_DATA;
  m.attr("RECURRENCE_INTERVALS") = std::vector<int>(kelvor::RECURRENCE_INTERVALS.begin(),
                                                    kelvor::RECURRENCE_INTERVALS.end());
  {
    const kelvor::Options d;
    m.attr("DEFAULT_STATIONS") = cli::DEFAULT_STATIONS;
    m.attr("DEFAULT_CRITERION") = cli::DEFAULT_CRITERION;
    m.attr("DEFAULT_LEVELS") = std::vector<double>(d.levels.begin(), d.levels.end());
  }

  // EngineError becomes kelvor.errors.KelvorError or the subclass of its code.
  py::register_exception_translator([](std::exception_ptr p) {
    try {
      if (p) std::rethrow_exception(p);
    } catch (const EngineError& e) {
      py::object make = py::module_::import("kelvor.errors").attr("_from_engine");
      py::object exc = make(e.code, e.stage, e.message);
      PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(exc.ptr())), exc.ptr());
    }
  });

  py::class_<PyDatabase>(m, "Database")
      .def_property_readonly("units", [](const PyDatabase& d) { return std::string(kelvor::units_name(d.units)); })
      .def_property_readonly("path", [](const PyDatabase& d) { return d.dir; })
      .def_property_readonly("excluded", [](const PyDatabase& d) { return d.excluded; })
      .def("__len__", [](const PyDatabase& d) { return d.db->size(); })
      .def("stations_table", &stations_table)
      .def("without", &without)
      .def("row_of", [](const PyDatabase& d, long long station) { return d.db->row_of(station); });

  py::class_<SiteCells>(m, "SiteCells")
      .def(py::init([](std::string id, std::string lat, std::string lon, std::string area, std::string shape,
                       std::string slope, std::string units, std::string stations, std::string criterion,
                       std::string area_only) {
             return SiteCells{std::move(id),    std::move(lat),   std::move(lon),      std::move(area),
                              std::move(shape), std::move(slope), std::move(units),    std::move(stations),
                              std::move(criterion), std::move(area_only)};
           }),
           py::arg("id"), py::arg("lat"), py::arg("lon"), py::arg("area"), py::arg("shape") = "",
           py::arg("slope") = "", py::arg("units") = "", py::arg("stations") = "", py::arg("criterion") = "",
           py::arg("area_only") = "");

  py::class_<RunDefaults>(m, "RunDefaults")
      .def(py::init([](int stations, int criterion, bool area_only, std::vector<long long> exclude,
                       std::vector<float> levels) {
             return RunDefaults{stations, criterion, area_only, std::move(exclude), std::move(levels)};
           }),
           py::arg("stations") = 0, py::arg("criterion") = 0, py::arg("area_only") = false,
           py::arg("exclude") = std::vector<long long>{}, py::arg("levels") = std::vector<float>{});

  m.def("load", &load, py::arg("path"), py::arg("units"));
  m.def("estimate", &estimate, py::arg("db"), py::arg("site"), py::arg("run"));
  m.def("batch", &batch, py::arg("db"), py::arg("columns"), py::arg("n"), py::arg("run"), py::arg("threads"));
  m.def("batch_header", [](const std::vector<float>& levels) {
    return cli::csv_header(levels.empty() ? kelvor::Options{}.levels : levels);
  }, py::arg("levels"));
  m.def("cross_validate", &cross_validate, py::arg("db"), py::arg("criteria"), py::arg("stations"),
        py::arg("area_only"), py::arg("threads"));
}
