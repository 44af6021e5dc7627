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
#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <cmath>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "application/batch.h"
#include "application/diagnostics.h"
#include "application/gaged_sites.h"
#include "application/pairs_runs.h"
#include "application/result_table.h"
#include "application/results.h"
#include "application/site_input.h"
#include "application/site_runs.h"
#include "datafiles/crs.h"
#include "gis/fields.h"
#include "kelvor/engine.h"
#include "kelvor/version.h"
#include "parallel/worker_pool.h"
#include "text/csv.h"
#include "validation/cross_validation.h"

using namespace kelvor::detail;

namespace py = pybind11;
namespace app = kelvor::app;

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
  if (auto e = app::parse_units(text, u)) throw EngineError{"units", "units", e->message};
  return u;
}

// The code of an engine stop: the engine's own.
std::string code_of_stop(const kelvor::Error& e) { return kelvor::code_name(e.code); }

// A loaded database, with the folder it came from and the stations left out,
// so that a row in the other unit system can be served from the same data.
struct PyDatabase {
  // Kept after loading because in() reads the same folder again for the other unit system.
  std::string dir;
  Units units = Units::english;
  // Adds up over successive calls of without(). in() needs the whole list, because it starts again
  // from all the stations in the folder.
  std::vector<long long> excluded;
  // Held as const and shared: copies of a PyDatabase point at one table, and worker threads can
  // read it without a lock.
  std::shared_ptr<const kelvor::Database> db;

  // The same stations in the other unit system, loaded on first use.
  struct Twin {
    // A once_flag can be neither copied nor moved. Keeping it in a Twin behind a shared_ptr is
    // what leaves PyDatabase itself copyable.
    std::once_flag once;
    std::shared_ptr<const kelvor::Database> db;
    // The failure of the one load attempt, kept so that each later request for the other units
    // gets the same answer without reading the disk again.
    std::optional<EngineError> error;
  };
  // Copies share one twin, and so one load. An object built afresh, as load() and without() do,
  // gets its own, which must be so because a twin reflects one particular list of excluded
  // stations.
  std::shared_ptr<Twin> twin = std::make_shared<Twin>();

  // The reference points into this object's shared data, so it is good only while a PyDatabase
  // holding that data lives. Batch workers may call this at the same time.
  const kelvor::Database& in(Units u) const {
    if (u == units) return *db;
    // Callers that arrive during the load wait for it to end. The error is stored and not thrown
    // from here: an exception leaving call_once would keep the flag unset, and each further row in
    // these units would load the files again.
    std::call_once(twin->once, [this, u] {
      kelvor::LoadOutcome lo = kelvor::load_database(dir, u);
      if (lo.error) {
        twin->error = EngineError{code_of_stop(*lo.error), lo.error->stage, lo.error->message};
        return;
      }
      // The fresh load holds all the stations again, so the exclusions are applied once more;
      // otherwise a row in the other units would be estimated from stations the caller had
      // removed.
      twin->db = std::make_shared<const kelvor::Database>(excluded.empty() ? *lo.database
                                                                          : lo.database->without(excluded));
    });
    // call_once has returned, so its writes are visible to this thread and exactly one of `error`
    // and `db` is set.
    if (twin->error) throw *twin->error;
    return *twin->db;
  }
};

// The checks run from cheap to costly: the unit word, the folder, the presence of the database
// file, then the load. The first to fail decides the error the caller sees.
PyDatabase load(const std::string& dir, const std::string& units_text) {
  const Units units = units_of(units_text);
  // With an error_code the file tests return false where they would otherwise throw, so a path
  // that cannot be examined ends in the same EngineError as a missing one.
  std::error_code ec;
  if (!std::filesystem::is_directory(dir, ec))
    throw EngineError{"data", "mv664.dat", "'" + dir + "' is not a folder"};
  if (!std::filesystem::is_regular_file(std::filesystem::path(dir) / "mv664.dat", ec))
    throw EngineError{"data", "mv664.dat", "'" + dir + "' holds no station database (mv664.dat)"};
  kelvor::LoadOutcome lo;
  {
    // The lock is given up for the reading only. Nothing inside this block may touch a Python
    // object, and the result is declared outside so that it outlives the block.
    py::gil_scoped_release release;
    lo = kelvor::load_database(dir, units);
  }
  if (lo.error)
    throw EngineError{code_of_stop(*lo.error), lo.error->stage,
                      "cannot load the station database in '" + dir + "': " + lo.error->message};
  PyDatabase out;
  out.dir = dir;
  out.units = units;
  out.db = std::make_shared<const kelvor::Database>(*lo.database);
  return out;
}

// Gives a new database and leaves `d` as it was. Leaving out A and then B records the list A, B,
// while the table is cut only by B, since `d.db` already lacks A.
PyDatabase without(const PyDatabase& d, const std::vector<long long>& stations) {
  PyDatabase out;
  out.dir = d.dir;
  out.units = d.units;
  out.excluded = d.excluded;
  out.excluded.insert(out.excluded.end(), stations.begin(), stations.end());
  // Held to the end of the function, so the lock is back before pybind11 turns the result into a
  // Python object.
  py::gil_scoped_release release;
  out.db = std::make_shared<const kelvor::Database>(d.db->without(stations));
  return out;
}

// The station table in natural units: names and columns in the order of the
// station CSV, logarithms turned back into their quantities.
py::dict stations_table(const PyDatabase& d) {
  // Chooses the column names only. The numbers need no conversion here, because the database was
  // loaded in these units.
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
    // Database rows count from 1 and the vector from 0, hence the r - 1 below.
    std::vector<double> v(static_cast<std::size_t>(db.size()));
    // The test relies on the order of the column constants: from LOG_AREA up to just before C2 a
    // column is taken as a base-10 logarithm. A stored 2 there leaves as 100, while the c2, c25
    // and c100 columns pass unchanged. A new column placed in that range would be raised to a
    // power too.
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

// The run's options for every site that does not say otherwise.
struct RunDefaults {
  int stations = 0;   // 0: the default
  int criterion = 0;  // 0: the default
  bool area_only = false;
  std::vector<long long> exclude;
  std::vector<float> levels;
  std::string variables;  // "stepwise" or "same"; empty: the default
  std::string weighting;  // "covariance" or "independent"; empty: the default
  std::optional<double> regional_skew_mse;  // empty: derived from the database
  std::string transfer_rule;                // "weighted" or "area-ratio"; empty: the default
  std::optional<double> transfer_weight;    // empty: the default
  std::vector<long long> include;           // stations forced into the pool
};

// A regional skew's mean square error from Python: 0 or above (inf: station
// skews alone); NaN or a negative value is refused, not read as "derive".
void check_skew_mse(const std::optional<double>& v) {
  if (v && !(*v >= 0.0))
    throw EngineError{"options", "options",
                      "regional_skew_mse is 0 or above (inf for station skews alone), not " + std::to_string(*v)};
}

app::RunDefaults run_options(const RunDefaults& d, Units units) {
  auto check = [](const std::string& what, const std::string& v, const char* a, const char* b) {
    if (!v.empty() && v != a && v != b)
      throw EngineError{"options", "options", what + " is '" + a + "' or '" + b + "', not '" + v + "'"};
  };
  check("variables", d.variables, "stepwise", "same");
  check("weighting", d.weighting, "covariance", "independent");
  app::RunDefaults r;
  r.units = units;
  r.stations = d.stations;
  r.criterion = d.criterion;
  r.area_only = d.area_only;
  r.exclude = d.exclude;
  r.include = d.include;
  r.levels = d.levels;
  r.variables = app::variables_of(d.variables).value_or(r.variables);
  r.weighting = app::weighting_of(d.weighting).value_or(r.weighting);
  check_skew_mse(d.regional_skew_mse);
  r.regional_skew_mse = d.regional_skew_mse;
  check("transfer_rule", d.transfer_rule, "weighted", "area-ratio");
  if (d.transfer_rule == "area-ratio") r.transfer_rule = kelvor::TransferRule::area_ratio;
  if (d.transfer_weight) {
    if (!(*d.transfer_weight >= 0.0 && *d.transfer_weight <= 1.0))
      throw EngineError{"options", "options",
                        "transfer_weight lies between 0 and 1, not " + std::to_string(*d.transfer_weight)};
    r.transfer_weight = *d.transfer_weight;
  }
  return r;
}

// Rows are named by their position in the sites table, from 0 as pandas counts.
std::string placed(const std::string& message) { return app::placed_in_table(message, 0); }

// A table of text cells given column by column (name -> one cell per row),
// read as the command line reads a sites file; its rows are rows `first` on.
CsvTable table_of(const std::map<std::string, std::vector<std::string>>& columns, std::size_t n, std::size_t first) {
  CsvTable t;
  t.source = app::TABLE_SOURCE;
  t.rows.resize(n);
  for (std::size_t i = 0; i < n; ++i) t.rows[i].line = first + i + 1;
  for (const auto& [name, cells] : columns) {
    if (cells.size() != n)
      throw EngineError{"options", "input", "column " + name + " has " + std::to_string(cells.size()) +
                                                " cells for " + std::to_string(n) + " rows"};
    t.header.push_back(name);
    for (std::size_t i = 0; i < n; ++i) t.rows[i].fields.push_back(cells[i]);
  }
  return t;
}

app::SiteColumns columns_of(const CsvTable& t) {
  try {
    return app::site_columns(t);
  } catch (const CsvError& e) {
    throw EngineError{"options", "input", placed(e.what())};
  }
}

// A finished or failed site as Python sees it: the outcome itself, held
// once and shared by every view of it.
struct PyOutcome {
  std::shared_ptr<const app::SiteOutcome> outcome;
  bool gaged = false;
  std::vector<float> levels;
};

// A JSON value as Python objects: the document the command line writes,
// without writing and parsing its text.
py::object python_of(const nlohmann::json& j) {
  switch (j.type()) {
    case nlohmann::json::value_t::null: return py::none();
    case nlohmann::json::value_t::boolean: return py::bool_(j.get<bool>());
    case nlohmann::json::value_t::number_integer: return py::int_(j.get<long long>());
    case nlohmann::json::value_t::number_unsigned: return py::int_(j.get<unsigned long long>());
    case nlohmann::json::value_t::number_float: return py::float_(j.get<double>());
    case nlohmann::json::value_t::string: return py::str(j.get_ref<const std::string&>());
    case nlohmann::json::value_t::array: {
      py::list l;
      for (const nlohmann::json& v : j) l.append(python_of(v));
      return std::move(l);
    }
    case nlohmann::json::value_t::object: {
      py::dict d;
      for (auto it = j.begin(); it != j.end(); ++it) d[py::str(it.key())] = python_of(it.value());
      return std::move(d);
    }
    default: return py::none();
  }
}

// A vector handed to numpy without a copy: the array owns it.
template <typename T>
py::array owned_array(std::vector<T>&& v) {
  auto* held = new std::vector<T>(std::move(v));
  py::capsule owner(held, [](void* p) { delete static_cast<std::vector<T>*>(p); });
  return py::array_t<T>({static_cast<py::ssize_t>(held->size())}, {static_cast<py::ssize_t>(sizeof(T))},
                        held->data(), owner);
}

// The missing-value mask pandas takes: true where nothing is known.
py::array missing_mask(std::vector<std::uint8_t>&& present) {
  py::array_t<bool> mask(static_cast<py::ssize_t>(present.size()));
  bool* m = mask.mutable_data();
  for (std::size_t i = 0; i < present.size(); ++i) m[i] = present[i] == 0;
  std::vector<std::uint8_t>().swap(present);
  return std::move(mask);
}

// A table's columns as (name, kind, values, missing mask or None), emptying
// the table; the package builds the frame from them.
py::list columns_of_table(app::ResultTable& table) {
  using Kind = app::ResultTable::Kind;
  py::list out;
  for (app::ResultTable::Column& c : table.columns()) {
    py::object values, mask = py::none();
    const char* kind = "";
    switch (c.kind) {
      case Kind::text: {
        kind = "text";
        // One str object per distinct text, shared by the rows that hold it.
        std::vector<py::str> words;
        words.reserve(c.dictionary.size());
        for (const std::string& w : c.dictionary) {
          PyObject* text = PyUnicode_DecodeUTF8(w.data(), static_cast<py::ssize_t>(w.size()), "replace");
          if (text == nullptr) throw py::error_already_set();
          words.push_back(py::reinterpret_steal<py::str>(text));
        }
        std::vector<std::string>().swap(c.dictionary);
        py::array cells(py::dtype("O"), {static_cast<py::ssize_t>(c.codes.size())}, {});
        auto** slot = static_cast<PyObject**>(cells.mutable_data());
        for (std::size_t i = 0; i < c.codes.size(); ++i) {
          PyObject* w = words[static_cast<std::size_t>(c.codes[i])].ptr();
          Py_INCREF(w);
          Py_XDECREF(slot[i]);
          slot[i] = w;
        }
        std::vector<std::int32_t>().swap(c.codes);
        values = std::move(cells);
        break;
      }
      case Kind::small:
        kind = "small";
        values = owned_array(std::move(c.smalls));
        mask = missing_mask(std::move(c.present));
        break;
      case Kind::station:
        kind = "station";
        values = owned_array(std::move(c.stations));
        mask = missing_mask(std::move(c.present));
        break;
      case Kind::flag: {
        kind = "flag";
        py::array_t<bool> flags(static_cast<py::ssize_t>(c.flags.size()));
        bool* f = flags.mutable_data();
        for (std::size_t i = 0; i < c.flags.size(); ++i) f[i] = c.flags[i] != 0;
        std::vector<std::uint8_t>().swap(c.flags);
        values = std::move(flags);
        mask = missing_mask(std::move(c.present));
        break;
      }
      case Kind::real32:
        kind = "real32";
        values = owned_array(std::move(c.reals32));
        break;
      case Kind::real64:
        kind = "real64";
        values = owned_array(std::move(c.reals64));
        break;
    }
    out.append(py::make_tuple(c.name, kind, values, mask));
  }
  table.clear();
  return out;
}

const char* kind_name(app::ResultTable::Kind k) {
  using Kind = app::ResultTable::Kind;
  switch (k) {
    case Kind::text: return "text";
    case Kind::small: return "small";
    case Kind::station: return "station";
    case Kind::flag: return "flag";
    case Kind::real32: return "real32";
    case Kind::real64: return "real64";
  }
  return "text";
}

// The database of a row's units: the loaded one, or its twin in the other
// units; one that cannot be loaded makes the row an error row with its code.
app::DatabaseFor database_for(const PyDatabase& dbs) {
  return [&dbs](Units u, app::SiteOutcome& refusal) -> const kelvor::Database* {
    try {
      return &dbs.in(u);
    } catch (const EngineError& e) {
      refusal.error = e.message;
      refusal.error_code = e.code;
      refusal.error_stage = e.stage;
      return nullptr;
    }
  };
}

// The sites of a table of cells (rows `first` on), run as `kelvor batch`
// runs a file; `deliver` gets each outcome in input order, its error placed
// by row.
app::BatchCounts run_rows(const PyDatabase& dbs, const std::map<std::string, std::vector<std::string>>& columns,
                          std::size_t n, std::size_t first, const RunDefaults& d, int threads,
                          const std::function<void(app::SiteOutcome&, const app::SiteRequest*)>& deliver) {
  const CsvTable t = table_of(columns, n, first);
  const app::SiteColumns cols = columns_of(t);
  const app::RunDefaults run = run_options(d, dbs.units);
  app::BatchHooks hooks;
  hooks.deliver = [&](app::BatchItem& item) {
    if (!item.outcome.error.empty()) item.outcome.error = placed(item.outcome.error);
    deliver(item.outcome, item.request);
  };
  return app::run_batch(t, cols, app::rows_of(t), run, database_for(dbs), threads, hooks, n);
}

bool gaged_columns(const std::map<std::string, std::vector<std::string>>& columns) {
  return columns.count("gage") > 0 || columns.count("near_gage") > 0;
}

// One site, as a one-row table: its outcome, or an EngineError with the
// outcome's code.
// The pairs of a file (the command line's reader), or its refusal.
std::vector<kelvor::detail::validation::StationPair> pairs_of(const std::string& path, const kelvor::Database& db) {
  try {
    return app::read_pairs(path, db);
  } catch (const std::exception& e) {
    throw EngineError{"options", "pairs", std::string("pairs: ") + e.what()};
  }
}

PyOutcome estimate(const PyDatabase& dbs, const std::map<std::string, std::string>& cells, const RunDefaults& d,
                   const std::string& pairs) {
  if (!pairs.empty() && !cells.count("near_gage")) throw EngineError{"options", "pairs", "pairs: only with near_gage"};
  std::map<std::string, std::vector<std::string>> columns;
  for (const auto& [name, cell] : cells) columns[name] = {cell};
  auto o = std::make_shared<app::SiteOutcome>();
  std::optional<EngineError> failure;
  {
    py::gil_scoped_release release;
    try {
      const CsvTable t = table_of(columns, 1, 0);
      const app::SiteColumns cols = columns_of(t);
      const app::RunDefaults run = run_options(d, dbs.units);
      *o = app::run_row(t, t.rows[0], cols, run, database_for(dbs));
      if (!o->error.empty()) o->error = placed(o->error);
      // The pairs validated with the site's own rule and options, as
      // `kelvor estimate --near-gage --pairs` validates them.
      app::SiteRequest req;
      if (!pairs.empty() && o->transfer && !app::request_of_row(t, t.rows[0], cols, run, req)) {
        const kelvor::Database& at = dbs.in(req.units);
        o->pairs_verdict = kelvor::detail::validation::verdict_line(
            kelvor::detail::validation::validate_pairs(at, pairs_of(pairs, at), app::gage_options_of(req), 0));
      }
    } catch (const EngineError& e) {
      failure = e;
    }
    if (!failure && !o->error.empty()) {
      // One site: no row to name.
      std::string message = o->error;
      for (const char* row : {"row 0, ", "row 0: "})
        if (message.rfind(row, 0) == 0) message = message.substr(std::strlen(row));
      failure = EngineError{o->error_code.empty() ? "fit" : o->error_code, o->error_stage, message};
    }
  }
  if (failure) throw *failure;
  PyOutcome out;
  out.gaged = gaged_columns(columns);
  out.levels = o->result ? o->result->options.levels : d.levels;
  out.outcome = std::move(o);
  return out;
}

// Many sites, appended chunk by chunk to one table of columns that `take`
// hands to the package: the engine's pool runs each chunk, the interpreter
// lock released.
class PyBatch {
 public:
  PyBatch(const PyDatabase& dbs, RunDefaults run, int threads, bool gaged, const std::string& pairs)
      : dbs_(dbs), run_(std::move(run)), threads_(threads), table_(run_.levels, gaged) {
    if (!pairs.empty()) verdicts_.emplace(pairs_of(pairs, *dbs_.db));
  }

  // Runs `n` rows of cells, the first being row `first` of the whole table.
  void run(const std::map<std::string, std::vector<std::string>>& columns, std::size_t n, std::size_t first) {
    py::gil_scoped_release release;
    // A site has one row per interval, a failed one a single row.
    table_.reserve(n * kelvor::N_INTERVALS);
    if (verdicts_ && !columns.count("near_gage"))
      throw EngineError{"options", "pairs", "pairs: only with a near_gage column in the sites"};
    const app::BatchCounts c = run_rows(dbs_, columns, n, first, run_, threads_,
                                        [this](app::SiteOutcome& o, const app::SiteRequest* req) {
      if (verdicts_ && o.transfer && req) {
        const std::string v = verdicts_->of(*req, dbs_.in(req->units));
        if (std::find(verdict_lines_.begin(), verdict_lines_.end(), v) == verdict_lines_.end())
          verdict_lines_.push_back(v);
      }
      bool warns = !o.warnings.empty();
      if (o.result)
        for (const kelvor::IntervalResult& r : o.result->intervals)
          warns = warns || !app::interval_warnings(r, true).empty();
      warned_ += warns && o.error.empty() ? 1 : 0;
      table_.append(o);
    });
    failed_ += c.failed;
    sites_ += c.rows;
  }
  // Room for the rows of `sites` more sites, made once rather than grown
  // chunk by chunk.
  void reserve(std::size_t sites) { table_.reserve(sites * kelvor::N_INTERVALS); }
  py::list take() { return columns_of_table(table_); }
  std::size_t failed() const { return failed_; }
  std::size_t warned() const { return warned_; }
  std::size_t sites() const { return sites_; }
  // The distinct verdicts of the near-gage rows run since the last call, in
  // row order.
  std::vector<std::string> take_pairs() { return std::exchange(verdict_lines_, {}); }

 private:
  PyDatabase dbs_;
  RunDefaults run_;
  int threads_ = 0;
  app::ResultTable table_;
  std::optional<app::PairsVerdicts> verdicts_;
  std::vector<std::string> verdict_lines_;
  std::size_t failed_ = 0, warned_ = 0, sites_ = 0;
};

// ---------------------------------------------------------------------------
// Cross-validation

// Columns of a table being built row by row, in the order first named.
class Columns {
 public:
  // The first use of a name creates its column. Lists stay equally long only if each row adds the
  // same names, which is why the callers below fill in NaN or false where a value does not exist.
  // Needs the interpreter lock, since it appends to Python lists.
  template <typename T>
  void add(const std::string& name, T value) {
    auto it = index_.find(name);
    if (it == index_.end()) {
      // The index is taken before the two push_backs, when order_.size() is still the position the
      // new column will get.
      it = index_.emplace(name, order_.size()).first;
      order_.push_back(name);
      lists_.emplace_back();
    }
    lists_[it->second].append(value);
  }
  py::dict dict() const {
    py::dict d;
    for (std::size_t k = 0; k < order_.size(); ++k) d[py::str(order_[k])] = lists_[k];
    return d;
  }

 private:
  // Finds a column by name. A map sorts its keys, so `order_` keeps the order of first use
  // separately, and both vectors are indexed by the number stored here.
  std::map<std::string, std::size_t> index_;
  std::vector<std::string> order_;
  std::vector<py::list> lists_;
};

// `kelvor cv --pairs`: the transfer near a gage validated on the pairs with
// one configuration (an empty choice: the engine's default); its summary and
// rows as the command line's CSV.
py::dict validate_pairs(const PyDatabase& dbs, const std::string& pairs, const std::vector<int>& criteria,
                        const std::vector<int>& stations, const std::vector<bool>& area_only,
                        const std::vector<std::string>& variables, int threads,
                        std::optional<double> regional_skew_mse, const std::string& weighting,
                        const std::string& transfer_rule, std::optional<double> transfer_weight) {
  namespace kv = kelvor::detail::validation;
  check_skew_mse(regional_skew_mse);
  // The transfer validated, read as estimate() reads it.
  RunDefaults transfer;
  transfer.weighting = weighting;
  transfer.transfer_rule = transfer_rule;
  transfer.transfer_weight = transfer_weight;
  const app::RunDefaults chosen = run_options(transfer, dbs.units);
  if (criteria.size() > 1 || stations.size() > 1 || area_only.size() > 1 || variables.size() > 1)
    throw EngineError{"options", "options", "pairs: give one criterion, pool size, regressor set and variables choice"};
  kelvor::GageOptions go;
  if (!criteria.empty()) go.regional.criterion = criteria[0];
  if (!stations.empty()) go.regional.stations = stations[0];
  if (!area_only.empty()) go.regional.area_only = area_only[0];
  if (!variables.empty()) {
    const auto v = app::variables_of(variables[0]);
    if (!v) throw EngineError{"options", "options", "'" + variables[0] + "' is neither 'stepwise' nor 'same'"};
    go.regional.variables = *v;
  }
  if (go.regional.criterion < 1 || go.regional.criterion > 3)
    throw EngineError{"options", "options", std::to_string(go.regional.criterion) + " is not a criterion (1, 2 or 3)"};
  if (go.regional.stations < kelvor::MIN_STATIONS || go.regional.stations > kelvor::MAX_STATIONS)
    throw EngineError{"options", "options", "a pool of " + std::to_string(go.regional.stations) + " stations is outside " +
                                                std::to_string(kelvor::MIN_STATIONS) + " to " +
                                                std::to_string(kelvor::MAX_STATIONS)};
  go.regional_skew_mse = regional_skew_mse;
  go.weighting = chosen.weighting;
  go.transfer_rule = chosen.transfer_rule;
  go.transfer_weight = chosen.transfer_weight;
  const std::vector<kv::StationPair> list = pairs_of(pairs, *dbs.db);
  kv::PairsOutcome o;
  {
    py::gil_scoped_release release;
    o = kv::validate_pairs(*dbs.db, list, go, threads);
  }
  std::size_t failed = 0;
  for (const kv::PairRow& r : o.rows) failed += r.ok() ? 0 : 1;
  py::dict out;
  out["summary"] = py::bytes(app::pairs_summary_csv(o));
  out["rows"] = py::bytes(app::pairs_rows_csv(o));
  out["verdict"] = kv::verdict_line(o);
  out["best_weight"] = o.best_weight;
  out["failed"] = failed;
  return out;
}

py::dict cross_validate(const PyDatabase& dbs, const std::vector<int>& criteria, const std::vector<int>& stations,
                        const std::vector<bool>& area_only, const std::vector<std::string>& variables, int threads,
                        std::optional<double> regional_skew_mse) {
  check_skew_mse(regional_skew_mse);
  namespace kv = kelvor::detail::validation;
  kv::Grid grid;
  grid.criteria = criteria;
  grid.stations = stations;
  grid.area_only = area_only;
  grid.variables.clear();
  for (const std::string& v : variables) {
    if (v == "stepwise") grid.variables.push_back(kelvor::Variables::stepwise);
    else if (v == "same") grid.variables.push_back(kelvor::Variables::same);
    else throw EngineError{"options", "options", "'" + v + "' is neither 'stepwise' nor 'same'"};
  }
  for (int c : criteria)
    if (c < 1 || c > 3) throw EngineError{"options", "options", std::to_string(c) + " is not a criterion (1, 2 or 3)"};
  for (int n : stations)
    if (n < kelvor::MIN_STATIONS || n > kelvor::MAX_STATIONS || n > dbs.db->size() - 1)
      throw EngineError{"options", "options",
                        "a pool of " + std::to_string(n) + " stations is outside " +
                            std::to_string(kelvor::MIN_STATIONS) + " to " + std::to_string(kelvor::MAX_STATIONS)};
  if (criteria.empty() || stations.empty() || area_only.empty() || grid.variables.empty())
    throw EngineError{"options", "options", "the grid is empty: give criteria, pool sizes, regressor sets and variables"};
  kv::Outcome o;
  {
    py::gil_scoped_release release;
    o = kv::cross_validate(*dbs.db, grid, threads, {}, {}, regional_skew_mse);
  }
  const double nan = std::nan("");
  auto configuration = [&](Columns& t, int config) {
    const kv::Configuration& c = o.configurations[static_cast<std::size_t>(config)];
    t.add("criterion", c.criterion);
    t.add("stations", c.stations);
    t.add("regressors", c.area_only ? "area" : "all");
    t.add("variables", c.variables == kelvor::Variables::same ? "same" : "stepwise");
  };
  auto level_name = [](int k) { return std::to_string(static_cast<int>(kv::LEVELS[k])); };
  Columns summary;
  for (const kv::SummaryRow& r : o.summary) {
    const bool pooled = r.T == 0;
    bool best = false;
    for (const kv::Best& b : o.best) best = best || (b.T == r.T && b.config == r.config);
    configuration(summary, r.config);
    summary.add("T", r.T);
    summary.add("n_estimated", r.n_estimated);
    summary.add("n_failed", r.n_failed);
    summary.add("rmse_log", r.rmse);
    summary.add("bias_log", r.bias);
    summary.add("rmse_percent", r.rmse_percent);
    summary.add("mean_percent_error", r.mean_percent_error);
    for (int k = 0; k < kv::N_LEVELS; ++k) summary.add("inside" + level_name(k), r.inside[k]);
    for (int k = 0; k < kv::N_LEVELS; ++k) summary.add("inside_net" + level_name(k), r.inside_net[k]);
    summary.add("n_samp_var", r.n_samp_var);
    summary.add("n_samp_var_undefined", r.n_samp_var_undefined);
    summary.add("mean_at_site_sampling_variance", r.mean_samp_var);
    summary.add("mean_cov_prediction_at_site", r.mean_cov);
    summary.add("net_rmse_log", r.net_rmse);
    summary.add("n_common", r.n_common);
    summary.add("rmse_common_log", r.rmse_common);
    summary.add("delta_best", pooled ? r.delta_best : nan);
    summary.add("se_delta", pooled ? r.se_delta : nan);
    summary.add("within_noise", pooled && r.within_noise);
    summary.add("n_curves_falling", pooled ? r.n_curves_falling : 0);
    summary.add("best", best);
    summary.add("recommended", pooled && r.config == o.recommended);
  }
  Columns residuals;
  for (const kv::ResidualRow& r : o.residuals) {
    const bool ok = r.ok();
    residuals.add("station", static_cast<double>(r.station));
    configuration(residuals, r.config);
    residuals.add("T", r.T);
    residuals.add("at_site_log", static_cast<double>(r.at_site_log));
    residuals.add("predicted_log", ok ? static_cast<double>(r.predicted_log) : nan);
    residuals.add("residual", ok ? static_cast<double>(r.residual) : nan);
    residuals.add("var_prediction", ok ? static_cast<double>(r.var_prediction) : nan);
    residuals.add("percent_error", ok ? static_cast<double>(r.percent_error) : nan);
    residuals.add("samp_var", ok ? r.samp_var : nan);
    residuals.add("cov_prediction_at_site", ok ? r.cov_prediction : nan);
    for (int k = 0; k < kv::N_LEVELS; ++k) {
      residuals.add("lower" + level_name(k), ok ? static_cast<double>(r.lower[k]) : nan);
      residuals.add("upper" + level_name(k), ok ? static_cast<double>(r.upper[k]) : nan);
    }
    for (int k = 0; k < kv::N_LEVELS; ++k) residuals.add("inside" + level_name(k), ok && r.inside[k]);
    for (int k = 0; k < kv::N_LEVELS; ++k) residuals.add("inside_net" + level_name(k), ok && r.inside_net[k]);
    residuals.add("curve_falls", ok && r.curve_falls);
    residuals.add("error", r.error);
  }
  py::dict out;
  out["summary"] = summary.dict();
  out["residuals"] = residuals.dict();
  out["n_stations"] = o.n_stations;
  out["n_skipped"] = o.n_skipped;
  return out;
}

}  // namespace

PYBIND11_MODULE(_kelvor, m) {
  m.doc() = "The kelvor engine; use the kelvor package, not this module.";
  m.attr("__version__") = kelvor::version();
  m.attr("RECURRENCE_INTERVALS") = std::vector<int>(kelvor::RECURRENCE_INTERVALS.begin(),
                                                    kelvor::RECURRENCE_INTERVALS.end());
  m.attr("MIN_STATIONS") = kelvor::MIN_STATIONS;
  m.attr("MAX_STATIONS") = kelvor::MAX_STATIONS;
  m.attr("DEFAULT_CV_STATIONS") = kelvor::detail::validation::default_pool_sizes();
  {
    const kelvor::Options d;
    m.attr("DEFAULT_STATIONS") = d.stations;
    m.attr("DEFAULT_CRITERION") = d.criterion;
    m.attr("DEFAULT_LEVELS") = std::vector<double>(d.levels.begin(), d.levels.end());
    m.attr("DEFAULT_VARIABLES") = app::variables_name(d.variables);
    m.attr("DEFAULT_WEIGHTING") = app::weighting_name(kelvor::GageOptions{}.weighting);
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

  py::class_<RunDefaults>(m, "RunDefaults")
      .def(py::init([](int stations, int criterion, bool area_only, std::vector<long long> exclude,
                       std::vector<float> levels, std::string variables, std::string weighting,
                       std::optional<double> regional_skew_mse, std::string transfer_rule,
                       std::optional<double> transfer_weight, std::vector<long long> include) {
             return RunDefaults{stations,          criterion,           area_only,
                                std::move(exclude), std::move(levels), std::move(variables),
                                std::move(weighting), regional_skew_mse, std::move(transfer_rule),
                                transfer_weight, std::move(include)};
           }),
           py::arg("stations") = 0, py::arg("criterion") = 0, py::arg("area_only") = false,
           py::arg("exclude") = std::vector<long long>{}, py::arg("levels") = std::vector<float>{},
           py::arg("variables") = "", py::arg("weighting") = "", py::arg("regional_skew_mse") = py::none(),
           py::arg("transfer_rule") = "", py::arg("transfer_weight") = py::none(),
           py::arg("include") = std::vector<long long>{});

  m.def("load", &load, py::arg("path"), py::arg("units"));
  py::class_<PyOutcome>(m, "Outcome")
      .def_property_readonly("id", [](const PyOutcome& o) { return o.outcome->id; })
      .def_property_readonly("units", [](const PyOutcome& o) {
        return std::string(kelvor::units_name(o.outcome->result ? o.outcome->result->units : Units::english));
      })
      // (code, message) of every warning, in the document's order.
      .def_property_readonly("warnings", [](const PyOutcome& o) {
        std::vector<std::pair<std::string, std::string>> out;
        for (const app::SiteWarning& w : app::shown_warnings(*o.outcome)) out.emplace_back(w.code, w.message);
        return out;
      })
      .def("document", [](const PyOutcome& o) { return python_of(app::json_of(*o.outcome)); })
      .def("diagnostics_csv", [](const PyOutcome& o) { return py::bytes(app::diagnostics_csv(*o.outcome)); })
      .def("columns", [](const PyOutcome& o) {
        app::ResultTable table(o.levels, o.gaged);
        table.append(*o.outcome);
        return columns_of_table(table);
      });

  py::class_<PyBatch>(m, "Batch")
      .def(py::init<const PyDatabase&, RunDefaults, int, bool, const std::string&>(), py::arg("db"), py::arg("run"),
           py::arg("threads"), py::arg("gaged"), py::arg("pairs") = "")
      .def("take_pairs", &PyBatch::take_pairs)
      .def("run", &PyBatch::run, py::arg("columns"), py::arg("n"), py::arg("first"))
      .def("reserve", &PyBatch::reserve, py::arg("sites"))
      .def("take", &PyBatch::take)
      .def_property_readonly("failed", &PyBatch::failed)
      .def_property_readonly("warned", &PyBatch::warned)
      .def_property_readonly("sites", &PyBatch::sites);

  m.def("estimate", &estimate, py::arg("db"), py::arg("cells"), py::arg("run"), py::arg("pairs") = "");
  m.def("validate_pairs", &validate_pairs, py::arg("db"), py::arg("pairs"), py::arg("criteria"), py::arg("stations"),
        py::arg("area_only"), py::arg("variables"), py::arg("threads"), py::arg("regional_skew_mse") = py::none(),
        py::arg("weighting") = "", py::arg("transfer_rule") = "", py::arg("transfer_weight") = py::none());
  // The batch table's columns and their kinds, for the given levels.
  m.def("batch_layout", [](const std::vector<float>& levels, bool gaged) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const std::string& name : app::csv_columns(levels.empty() ? kelvor::Options{}.levels : levels, gaged))
      out.emplace_back(name, kind_name(app::ResultTable::kind_of(name)));
    return out;
  }, py::arg("levels"), py::arg("gaged") = false);
  // The wide fields of a site layer (name, shapefile name, T, long-row column, type)
  // and the coordinate system of a data folder, for kelvor.batch on a GeoDataFrame.
  m.def("result_fields", [](const std::vector<float>& levels, bool gaged) {
    std::vector<std::tuple<std::string, std::string, int, std::string, std::string>> out;
    using T = kelvor::gis::LayerField::Type;
    for (const kelvor::gis::ResultField& f :
         kelvor::gis::result_fields(levels.empty() ? kelvor::Options{}.levels : levels, gaged))
      out.emplace_back(f.name, f.shp_name, f.T, f.column,
                       f.type == T::text ? "text" : f.type == T::integer || f.type == T::small ? "integer" : "real");
    return out;
  }, py::arg("levels"), py::arg("gaged") = false);
  m.def("data_crs", [](const std::string& folder) {
    try {
      return kelvor::detail::datafiles::data_crs(folder).text;
    } catch (const kelvor::detail::datafiles::CrsFileError& e) {
      throw py::value_error(e.what());
    }
  }, py::arg("folder"));
  m.def("column_kind", [](const std::string& name) { return kind_name(app::ResultTable::kind_of(name)); });
  m.def("cross_validate", &cross_validate, py::arg("db"), py::arg("criteria"), py::arg("stations"),
        py::arg("area_only"), py::arg("variables"), py::arg("threads"), py::arg("regional_skew_mse") = py::none());
}
