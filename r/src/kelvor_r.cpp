// The engine for the R package: loading, one site, batches on the engine's
// own threads, cross-validation. Nothing here calls R from a worker thread:
// the workers fill plain C++ values, and R vectors are made afterwards on the
// calling thread. A failure comes back as a list with `error` (code, stage,
// message) for the R side to signal as a classed condition, so that no C++
// exception or R long jump crosses the other's frames.
#include <Rcpp.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "application/batch.h"
#include "application/cv_runs.h"
#include "application/diagnostics.h"
#include "application/gaged_sites.h"
#include "application/pairs_runs.h"
#include "application/results.h"
#include "application/site_input.h"
#include "application/site_runs.h"
#include "datafiles/crs.h"
#include "kelvor/engine.h"
#include "kelvor/version.h"
#include "parallel/worker_pool.h"
#include "text/csv.h"
#include "validation/cross_validation.h"

#if defined(__FAST_MATH__)
#error "the engine's digits need IEEE arithmetic: build without -ffast-math or -Ofast"
#endif

using kelvor::Units;
namespace app = kelvor::app;
using namespace kelvor::detail;

namespace {

// Thrown by the helpers below and caught at the exported functions, which turn it into a list with
// failure_list. It is a plain struct not derived from std::exception, so a catch for
// std::exception does not take it, and a function that can raise it needs its own catch for
// Failure.
struct Failure {
  std::string code, stage, message;
};

// The one place that fixes the shape of a failure for R: a list whose single element `error` holds
// the three strings. A successful return has no element of that name, which is how the two are
// told apart.
Rcpp::List failure_list(const Failure& f) {
  return Rcpp::List::create(Rcpp::Named("error") = Rcpp::List::create(
                                Rcpp::Named("code") = f.code, Rcpp::Named("stage") = f.stage,
                                Rcpp::Named("message") = f.message));
}

// A refusal by parse_units becomes a Failure, so a call to this belongs inside a try that catches
// one.
Units units_of(const std::string& text) {
  Units u = Units::english;
  if (auto e = app::parse_units(text, u)) throw Failure{"units", "units", e->message};
  return u;
}

// A loaded database with its folder and the stations left out, so that a row
// in the other unit system is served from the same data.
struct RDatabase {
  // Kept after loading because the twin is read from the same folder on demand, and kv_crs looks
  // there too. The folder therefore still matters after the first load.
  std::string dir;
  Units units = Units::english;
  // Applied again when the twin is loaded, since the files in `dir` still hold these stations.
  // `db` itself already lacks them.
  std::vector<long long> excluded;  // left out with without(), in both unit systems
  // Shared and const: once built it is only read, so workers can use it together without a lock.
  std::shared_ptr<const kelvor::Database> db;
  // Held behind a pointer because a std::once_flag cannot be copied or moved, and so that the
  // const method in() can fill it. After the call_once exactly one of `db` and `error` is set.
  struct Twin {
    std::once_flag once;
    std::shared_ptr<const kelvor::Database> db;
    std::optional<Failure> error;
  };
  // Each newly built RDatabase gets its own twin. That matters in kv_without, where the new
  // database has a longer list of exclusions and must not serve a twin loaded under the shorter
  // one.
  std::shared_ptr<Twin> twin = std::make_shared<Twin>();

  // Safe from any thread: the twin is loaded once.
  const kelvor::Database& in(Units u) const {
    if (u == units) return *db;
    // Threads that arrive during the load wait here until it ends. A load error is stored and not
    // thrown inside the lambda: an exception leaving it would keep the flag unset and make the
    // next caller load the files again.
    std::call_once(twin->once, [this, u] {
      kelvor::LoadOutcome lo = kelvor::load_database(dir, u);
      if (lo.error)
        twin->error = Failure{kelvor::code_name(lo.error->code), lo.error->stage, lo.error->message};
      else
        twin->db = std::make_shared<const kelvor::Database>(excluded.empty() ? *lo.database
                                                                            : lo.database->without(excluded));
    });
    // Thrown as a copy on each call, so each row in the other units gets the same refusal without
    // another attempt at loading.
    if (twin->error) throw *twin->error;
    return *twin->db;
  }
};

using DbPtr = Rcpp::XPtr<RDatabase>;

// The exported functions call this before their try block, so a bad pointer surfaces as an
// ordinary R error through Rcpp and not as an `error` list. The type is tested first because an
// address can only be asked of an external pointer.
const RDatabase& database_of(SEXP x) {
  if (TYPEOF(x) != EXTPTRSXP || R_ExternalPtrAddr(x) == nullptr)
    Rcpp::stop("not a loaded kelvor database (was it saved and restored? load it again)");
  // The reference outlives the temporary XPtr because the R object owns the RDatabase. It is valid
  // as long as the caller keeps `x` reachable, which an argument of a running .Call is.
  return *DbPtr(x);
}

// The run's options for every site that does not say otherwise.
app::RunDefaults run_options(const Rcpp::List& d, Units units) {
  // Fields that the list leaves empty or NA are not assigned below, so the defaults of RunDefaults
  // stand for them. Every element read here must be present in the list, whatever its value; kv_cv
  // builds such a list by hand for that reason.
  app::RunDefaults r;
  r.units = units;
  r.stations = Rcpp::as<int>(d["stations"]);
  r.criterion = Rcpp::as<int>(d["criterion"]);
  r.area_only = Rcpp::as<bool>(d["area_only"]);
  // Station numbers travel as R doubles, because R's own integer has 32 bits. Whole numbers are
  // exact in a double up to 2^53.
  for (double s : Rcpp::as<std::vector<double>>(d["exclude"])) r.exclude.push_back(static_cast<long long>(s));
  for (double s : Rcpp::as<std::vector<double>>(d["include"])) r.include.push_back(static_cast<long long>(s));
  for (double l : Rcpp::as<std::vector<double>>(d["levels"])) r.levels.push_back(static_cast<float>(l));
  const std::string variables = Rcpp::as<std::string>(d["variables"]);
  const std::string weighting = Rcpp::as<std::string>(d["weighting"]);
  // An empty string means no choice was made and leaves the default in place; any other text must
  // be one that variables_of knows.
  if (!variables.empty()) {
    const auto v = app::variables_of(variables);
    if (!v) throw Failure{"options", "options", "variables is 'stepwise' or 'same', not '" + variables + "'"};
    r.variables = *v;
  }
  if (!weighting.empty()) {
    const auto w = app::weighting_of(weighting);
    if (!w) throw Failure{"options", "options", "weighting is 'covariance' or 'independent', not '" + weighting + "'"};
    r.weighting = *w;
  }
  // NA: derived from the database, as the command line's default.
  const double mse = Rcpp::as<double>(d["regional_skew_mse"]);
  // ISNAN is true for R's NA as well as for NaN, so neither reaches the range test.
  if (!ISNAN(mse)) {
    // Written as a negated comparison, it refuses anything not known to be 0 or above, and lets
    // Inf through, which is a meaningful value here.
    if (!(mse >= 0.0)) throw Failure{"options", "options", "regional_skew_mse is 0 or above (Inf: station skews alone)"};
    r.regional_skew_mse = mse;
  }
  const std::string rule = Rcpp::as<std::string>(d["transfer_rule"]);
  if (rule == "area-ratio") r.transfer_rule = kelvor::TransferRule::area_ratio;
  else if (rule == "weighted") r.transfer_rule = kelvor::TransferRule::weighted;
  else if (!rule.empty())
    throw Failure{"options", "options", "transfer_rule is 'weighted' or 'area-ratio', not '" + rule + "'"};
  const double weight = Rcpp::as<double>(d["transfer_weight"]);
  // As with the skew above, NA leaves the field unset. Both ends of the range are allowed, so 0
  // and 1 pass and 1.01 is refused.
  if (!ISNAN(weight)) {
    if (!(weight >= 0.0 && weight <= 1.0)) throw Failure{"options", "options", "transfer_weight lies from 0 to 1"};
    r.transfer_weight = weight;
  }
  return r;
}

// The pairs of a file, read against the database, or the file's refusal.
std::vector<kelvor::detail::validation::StationPair> pairs_of(const std::string& path, const kelvor::Database& db) {
  // Whatever read_pairs raises as a standard exception is turned into a Failure with the stage
  // `pairs`, so callers need only the one catch.
  try {
    return app::read_pairs(path, db);
  } catch (const CsvError& e) {
    throw Failure{"options", "pairs", std::string("pairs: ") + e.what()};
  } catch (const std::exception& e) {
    throw Failure{"options", "pairs", std::string("pairs: ") + e.what()};
  }
}

// Rows are named by their position in the sites table, from 1 as R counts.
std::string placed(const std::string& message) { return app::placed_in_table(message, 1); }

// Builds the same table a sites file would give, so one site and a batch share the reading code.
// Cells are appended column by column, which keeps the fields of each row in header order:
// fields[k] belongs to header[k].
CsvTable table_of(const Rcpp::List& columns, std::size_t n) {
  CsvTable t;
  t.source = app::TABLE_SOURCE;
  t.rows.resize(n);
  for (std::size_t i = 0; i < n; ++i) t.rows[i].line = i + 1;
  const Rcpp::CharacterVector names = columns.names();
  for (R_xlen_t k = 0; k < columns.size(); ++k) {
    // A column that is not character is coerced by Rcpp here, so numbers reach the engine as text.
    const Rcpp::CharacterVector cells = columns[k];
    const std::string name = Rcpp::as<std::string>(names[k]);
    // Checked before the cells are read, so the loop below cannot run past a short column. In
    // kv_estimate n is 1, which makes each argument a single cell.
    if (static_cast<std::size_t>(cells.size()) != n)
      throw Failure{"options", "input", "column " + name + " has " + std::to_string(cells.size()) + " cells for " +
                                            std::to_string(n) + " rows"};
    t.header.push_back(name);
    // NA becomes an empty cell, the way a CSV file leaves a value out; otherwise the text "NA"
    // would be read as the value.
    for (std::size_t i = 0; i < n; ++i)
      t.rows[i].fields.push_back(Rcpp::CharacterVector::is_na(cells[i]) ? std::string()
                                                                          : std::string(cells[i]));
  }
  return t;
}

// Raises Failure in place of CsvError, with the row in the message counted as in the R table.
app::SiteColumns columns_of(const CsvTable& t) {
  try {
    return app::site_columns(t);
  } catch (const CsvError& e) {
    throw Failure{"options", "input", placed(e.what())};
  }
}

// The database of a row's units, or the row's refusal.
app::DatabaseFor database_for(const RDatabase& dbs) {
  // The lambda keeps a reference to `dbs`, so the RDatabase must outlive it. A Failure from in()
  // is written into the row's outcome and answered with a null pointer: one row in units that
  // cannot be loaded is refused on its own and the rest of the batch goes on.
  return [&dbs](Units u, app::SiteOutcome& refusal) -> const kelvor::Database* {
    try {
      return &dbs.in(u);
    } catch (const Failure& f) {
      refusal.error = f.message;
      refusal.error_code = f.code;
      refusal.error_stage = f.stage;
      return nullptr;
    }
  };
}

// The outcome of every row of `t`, in order, through the layer's batch; each
// outcome is handed to `done` on the worker that ran it, with its row index.
app::BatchCounts run_rows(const CsvTable& t, const app::SiteColumns& cols, const app::RunDefaults& run,
                          const RDatabase& dbs, int threads,
                          const std::function<void(std::size_t, app::SiteOutcome&, const app::SiteRequest*)>& done) {
  // The hook refers to `done` and is used during run_batch, so `done` has to stay alive until that
  // returns. The callers pass lambdas that live for the whole call.
  app::BatchHooks hooks;
  hooks.prepare = [&](app::BatchItem& item) {
    app::SiteOutcome& o = item.outcome;
    // Error text is settled before `done` sees the outcome. With index 4, a message that placed()
    // leaves without a row becomes "row 5: " followed by the message, while one that already
    // begins with "row " is kept as it is.
    if (!o.error.empty()) {
      o.error = placed(o.error);
      if (o.error.rfind("row ", 0) != 0) o.error = "row " + std::to_string(item.index + 1) + ": " + o.error;
      // After this a failed row has a code that is not empty. kv_batch depends on it, since it
      // counts failures by their codes.
      if (o.error_code.empty()) o.error_code = "fit";
    }
    // Last, because `done` may move the outcome away, as kv_estimate does. It runs on a worker, so
    // it must not touch R.
    done(item.index, o, item.request);
  };
  return app::run_batch(t, cols, app::rows_of(t), run, database_for(dbs), threads, hooks);
}

// Decides whether the gage columns are part of the CSV. Header and rows must be written with the
// same answer, or the cells would no longer line up with their names.
bool gaged_columns(const app::SiteColumns& c) { return c.gage || c.near_gage; }

// ---------------------------------------------------------------------------
// Values to R

// A JSON document as R values: objects as named lists, arrays of scalars as
// vectors (null as NA), other arrays as lists.
SEXP r_of(const nlohmann::json& j) {
  using nlohmann::json;
  // Nested values go through this function again, so the depth of the document becomes the depth
  // of the R lists. A null member stays in its list as a logical NA.
  if (j.is_object()) {
    Rcpp::List out(j.size());
    Rcpp::CharacterVector names(j.size());
    R_xlen_t k = 0;
    for (auto it = j.begin(); it != j.end(); ++it, ++k) {
      names[k] = it.key();
      out[k] = r_of(it.value());
    }
    out.attr("names") = names;
    return out;
  }
  if (j.is_array()) {
    // A null fits all three kinds, so [1, null, 3] is still numeric and becomes 1, NA, 3. An array
    // with only nulls passes all three tests and, by the order below, becomes numeric NAs.
    bool numbers = true, strings = true, bools = true;
    for (const json& v : j) {
      numbers = numbers && (v.is_number() || v.is_null());
      strings = strings && (v.is_string() || v.is_null());
      bools = bools && (v.is_boolean() || v.is_null());
    }
    // An empty array passes all three tests too. It is held back here and at the logical branch,
    // and so comes out as a character vector of length 0.
    if (!j.empty() && numbers) {
      Rcpp::NumericVector out(j.size());
      for (std::size_t k = 0; k < j.size(); ++k) out[k] = j[k].is_null() ? NA_REAL : j[k].get<double>();
      return out;
    }
    if (!j.empty() && bools) {
      Rcpp::LogicalVector out(j.size());
      for (std::size_t k = 0; k < j.size(); ++k) out[k] = j[k].is_null() ? NA_LOGICAL : j[k].get<bool>();
      return out;
    }
    if (strings) {
      Rcpp::CharacterVector out(j.size());
      for (std::size_t k = 0; k < j.size(); ++k)
        out[k] = j[k].is_null() ? Rcpp::String(NA_STRING) : Rcpp::String(j[k].get<std::string>());
      return out;
    }
    // Reached by arrays that hold objects or arrays, or that mix scalar kinds, such as [1, "a"].
    // Each element is converted on its own and keeps its own type.
    Rcpp::List out(j.size());
    for (std::size_t k = 0; k < j.size(); ++k) out[k] = r_of(j[k]);
    return out;
  }
  if (j.is_null()) return Rcpp::LogicalVector::create(NA_LOGICAL);
  if (j.is_boolean()) return Rcpp::wrap(j.get<bool>());
  // Whole numbers go to R as doubles, since a station number may not fit in an R integer.
  if (j.is_number_integer() || j.is_number_unsigned()) return Rcpp::wrap(j.get<double>());
  if (j.is_number()) return Rcpp::wrap(j.get<double>());
  return Rcpp::wrap(j.get<std::string>());
}

// The kinds of a CSV column: text, whole numbers, station numbers (reals:
// they may exceed an R integer), flags (1/0, yes/no) and reals.
enum class Kind { text, whole, station, flag, real };
using KindOf = Kind (*)(const std::string&);

// Used by frame_of when no other function is given. A name not listed falls through to real, so a
// new text column must be added here, or its words would fail to parse and appear as NA.
Kind batch_kind(const std::string& name) {
  if (name == "id" || name == "units" || name == "error" || name == "warning") return Kind::text;
  if (name == "T" || name == "n_stations" || name == "criterion") return Kind::whole;
  if (name == "gage" || name == "near_gage") return Kind::station;
  if (name == "outside_extent" || name == "outside_range" || name == "hint") return Kind::flag;
  return Kind::real;
}

// The cv summary file; T "all" (the six intervals pooled) is 0.
Kind cv_summary_kind(const std::string& name) {
  if (name == "regressors" || name == "variables") return Kind::text;
  // rfind with position 0 looks only at the start of the name, so it tests for the prefix "n_" and
  // does not match names with "n_" further on.
  if (name == "criterion" || name == "stations" || name == "T" || name.rfind("n_", 0) == 0) return Kind::whole;
  if (name == "within_noise" || name == "best" || name == "recommended") return Kind::flag;
  return Kind::real;
}

// The pairs validation's files: T "all" is 0, as in the cv summary.
Kind pairs_kind(const std::string& name) {
  if (name == "error") return Kind::text;
  // Station numbers are tested apart from the counts because they need a double; `n` and `n_truth`
  // fit an R integer.
  if (name == "held" || name == "gage") return Kind::station;
  if (name == "T" || name == "n" || name == "n_truth") return Kind::whole;
  if (name == "applied") return Kind::flag;
  return Kind::real;
}

// The cv residual file: its inside columns are one station's 1/0.
Kind cv_residual_kind(const std::string& name) {
  if (name == "regressors" || name == "variables" || name == "error") return Kind::text;
  // `station` is a station's number and becomes a double, while `stations` on the next line is a
  // count and becomes an integer. The two names differ by one letter.
  if (name == "station") return Kind::station;
  if (name == "criterion" || name == "stations" || name == "T" || name == "df") return Kind::whole;
  if (name.rfind("inside", 0) == 0 || name == "curve_falls") return Kind::flag;
  return Kind::real;
}

// A CSV text the layer writes, as typed R columns (the reals parsed from the
// same digits the file holds).
Rcpp::List frame_of(const std::string& text, KindOf kind_of = batch_kind) {
  // The text is read back with the engine's own CSV reader, so quoted cells are undone by the same
  // rules. Afterwards each column is filled as a whole, because an R data frame is stored by
  // column.
  const CsvTable t = read_csv(text, "results");
  const std::size_t n = t.rows.size();
  Rcpp::List out(t.header.size());
  Rcpp::CharacterVector names(t.header.size());
  for (std::size_t c = 0; c < t.header.size(); ++c) {
    names[c] = t.header[c];
    // A row shorter than the header reads as empty in its missing cells. The static string gives
    // the returned reference something that outlives the call.
    auto cell = [&](std::size_t i) -> const std::string& {
      static const std::string empty;
      return c < t.rows[i].fields.size() ? t.rows[i].fields[c] : empty;
    };
    // A cell that does not parse is NA, not 0, so an absent value cannot be mistaken for a
    // measured one.
    auto real = [&](std::size_t i) {
      double x = 0.0;
      return parse_double(cell(i), x) ? x : NA_REAL;
    };
    switch (kind_of(t.header[c])) {
      case Kind::text: {
        Rcpp::CharacterVector v(n);
        for (std::size_t i = 0; i < n; ++i) v[i] = cell(i);
        out[c] = v;
        break;
      }
      case Kind::whole: {
        Rcpp::IntegerVector v(n);
        for (std::size_t i = 0; i < n; ++i) {
          const double x = real(i);
          // "all" gives 0, "100" gives 100, and a cell that does not parse gives NA. The bound
          // keeps the cast inside an int, and also keeps out -2147483648, the bit pattern R uses
          // for an integer NA.
          v[i] = cell(i) == "all" ? 0 : !std::isnan(x) && std::fabs(x) < 2147483647.0 ? static_cast<int>(x) : NA_INTEGER;
        }
        out[c] = v;
        break;
      }
      case Kind::flag: {
        Rcpp::LogicalVector v(n);
        for (std::size_t i = 0; i < n; ++i) {
          const std::string& x = cell(i);
          // Four spellings are accepted, exactly as written here; any other cell, an empty one
          // included, is NA and not false.
          v[i] = x == "1" || x == "yes" ? 1 : x == "0" || x == "no" ? 0 : NA_LOGICAL;
        }
        out[c] = v;
        break;
      }
      // Both are doubles in R. The separate kind for stations only keeps them away from the
      // integer branch.
      case Kind::station:
      case Kind::real: {
        Rcpp::NumericVector v(n);
        for (std::size_t i = 0; i < n; ++i) v[i] = real(i);
        out[c] = v;
        break;
      }
    }
  }
  out.attr("names") = names;
  return out;
}

// The final fits' GLS problems, one list per interval.
Rcpp::List problems_of(const kelvor::Result& r) {
  Rcpp::List out(r.intervals.size());
  for (std::size_t k = 0; k < r.intervals.size(); ++k) {
    const kelvor::IntervalResult& t = r.intervals[k];
    // Dereferenced without a test, so this function is for results whose intervals hold a final
    // fit. kv_estimate calls it after an outcome with an error has been thrown out.
    const kelvor::FinalFit& f = *t.final_fit;
    const kelvor::FitProblem& p = f.problem;
    // The engine stores both matrices row by row in flat arrays, and R stores them column by
    // column; indexing by (i, j) does the turn. With p.p = 3, the cell in row 2, column 1 (from 0)
    // is design[2 * 3 + 1], that is design[7].
    Rcpp::NumericMatrix X(p.n, p.p), V(p.n, p.n);
    for (int i = 0; i < p.n; ++i) {
      for (int j = 0; j < p.p; ++j) X(i, j) = p.design[static_cast<std::size_t>(i * p.p + j)];
      for (int j = 0; j < p.n; ++j) V(i, j) = p.sampling_covariance[static_cast<std::size_t>(i * p.n + j)];
    }
    Rcpp::CharacterVector labels(p.p);
    Rcpp::NumericVector beta(p.p), se(p.p);
    for (int j = 0; j < p.p; ++j) {
      // Trailing blanks are padding in the label and would otherwise end up in the R column names.
      std::string l = f.fit.coefficients[static_cast<std::size_t>(j)].label;
      while (!l.empty() && l.back() == ' ') l.pop_back();
      labels[j] = l;
      beta[j] = f.fit.coefficients[static_cast<std::size_t>(j)].beta;
      se[j] = f.fit.coefficients[static_cast<std::size_t>(j)].std_error;
    }
    Rcpp::colnames(X) = labels;
    Rcpp::NumericVector station(p.n);
    // Row i of the design is taken to be the station at place i of the pool, so the two must stay
    // in the same order. The pool may be longer than p.n; only its first p.n stations are used.
    for (int i = 0; i < p.n; ++i) station[i] = static_cast<double>(r.pool[static_cast<std::size_t>(i)].station);
    out[k] = Rcpp::List::create(
        Rcpp::Named("T") = t.T, Rcpp::Named("X") = X,
        Rcpp::Named("y") = Rcpp::NumericVector(p.response.begin(), p.response.end()), Rcpp::Named("V") = V,
        Rcpp::Named("gamma2") = static_cast<double>(f.fit.gamma2),
        Rcpp::Named("x_site") = Rcpp::NumericVector(p.site.begin(), p.site.end()), Rcpp::Named("beta") = beta,
        Rcpp::Named("std_error") = se, Rcpp::Named("station") = station,
        Rcpp::Named("log_estimate") = static_cast<double>(t.log_estimate),
        Rcpp::Named("var_prediction") = static_cast<double>(t.var_prediction),
        Rcpp::Named("var_sampling") = static_cast<double>(t.var_sampling));
  }
  return out;
}

// The pool with the stations' positions (west negative), for the map.
Rcpp::List pool_of(const kelvor::Result& r, const kelvor::Database& db) {
  const std::size_t n = r.pool.size();
  Rcpp::IntegerVector rank(n);
  Rcpp::NumericVector station(n), lat(n), lon(n), distance(n), similarity(n);
  for (std::size_t i = 0; i < n; ++i) {
    const kelvor::PoolStation& p = r.pool[i];
    // The rank is simply the place in the pool, counted from 1, so the pool must arrive in its
    // final order.
    rank[i] = static_cast<int>(i + 1);
    station[i] = static_cast<double>(p.station);
    lat[i] = db.value(p.row, kelvor::LAT);
    // The database holds longitude positive to the west; 105.5 there becomes -105.5 here.
    lon[i] = -static_cast<double>(db.value(p.row, kelvor::LON_WEST));
    // Taken through the text of real9 and parsed back, so the numbers in R are the ones that text
    // shows and not a wider copy of the stored value.
    distance[i] = std::stod(app::real9(p.distance));
    similarity[i] = std::stod(app::real9(p.similarity));
  }
  return Rcpp::List::create(Rcpp::Named("rank") = rank, Rcpp::Named("station") = station, Rcpp::Named("lat") = lat,
                            Rcpp::Named("lon") = lon, Rcpp::Named("distance") = distance,
                            Rcpp::Named("similarity") = similarity);
}

}  // namespace

// Whether `x` still points at a loaded database (a pointer restored from a
// saved session points at nothing).
// [[Rcpp::export(.kv_loaded)]]
bool kv_loaded(SEXP x) { return TYPEOF(x) == EXTPTRSXP && R_ExternalPtrAddr(x) != nullptr; }

// The coordinate system of the database's positions: its folder's crs.txt,
// else the bundled data's.
// [[Rcpp::export(.kv_crs)]]
Rcpp::List kv_crs(SEXP dbx) {
  const RDatabase& d = database_of(dbx);
  try {
    // Looked up in the folder on each call, not remembered from the load. A folder that has since
    // changed is seen as it is now.
    const kelvor::detail::datafiles::DataCrs c = kelvor::detail::datafiles::data_crs(d.dir);
    return Rcpp::List::create(Rcpp::Named("crs") = c.text, Rcpp::Named("stated") = c.stated);
  } catch (const kelvor::detail::datafiles::CrsFileError& e) {
    return failure_list(Failure{"data", "crs.txt", e.what()});
  }
}

// [[Rcpp::export(.kv_version)]]
std::string kv_version() { return kelvor::version(); }

// [[Rcpp::export(.kv_intervals)]]
Rcpp::IntegerVector kv_intervals() {
  return Rcpp::IntegerVector(kelvor::RECURRENCE_INTERVALS.begin(), kelvor::RECURRENCE_INTERVALS.end());
}

// [[Rcpp::export(.kv_load)]]
Rcpp::List kv_load(std::string dir, std::string units_text) {
  try {
    const Units units = units_of(units_text);
    // The overloads with an error code return false where the plain ones would throw, so a path
    // that cannot be examined gets the message below and not a filesystem exception.
    std::error_code ec;
    if (!std::filesystem::is_directory(dir, ec)) throw Failure{"data", "mv664.dat", "'" + dir + "' is not a folder"};
    if (!std::filesystem::is_regular_file(std::filesystem::path(dir) / "mv664.dat", ec))
      throw Failure{"data", "mv664.dat", "'" + dir + "' holds no station database (mv664.dat)"};
    kelvor::LoadOutcome lo = kelvor::load_database(dir, units);
    if (lo.error)
      throw Failure{kelvor::code_name(lo.error->code), lo.error->stage,
                    "cannot load the station database in '" + dir + "': " + lo.error->message};
    auto* d = new RDatabase;
    d->dir = dir;
    d->units = units;
    d->db = std::make_shared<const kelvor::Database>(*lo.database);
    // The second argument registers a finalizer: R owns the object from here on and deletes it
    // when the pointer is collected. The shared pointers inside are released with it.
    DbPtr ptr(d, true);
    return Rcpp::List::create(Rcpp::Named("ptr") = ptr, Rcpp::Named("size") = lo.database->size());
  } catch (const Failure& f) {
    return failure_list(f);
  }
}

// The database as if `stations` had never been in its files (those it does
// not hold are ignored), in both unit systems.
// [[Rcpp::export(.kv_without)]]
Rcpp::List kv_without(SEXP dbx, std::vector<double> stations) {
  const RDatabase& d = database_of(dbx);
  std::vector<long long> numbers;
  for (double s : stations) numbers.push_back(static_cast<long long>(s));
  auto* out = new RDatabase;
  out->dir = d.dir;
  out->units = d.units;
  // The list grows from call to call. Leaving out A and then B gives a list with both, which the
  // twin needs because it is loaded afresh from the files. The source database is not changed and
  // stays usable.
  out->excluded = d.excluded;
  out->excluded.insert(out->excluded.end(), numbers.begin(), numbers.end());
  // Only the new numbers are passed, since `d.db` already lacks the earlier ones.
  out->db = std::make_shared<const kelvor::Database>(d.db->without(numbers));
  DbPtr ptr(out, true);
  return Rcpp::List::create(Rcpp::Named("ptr") = ptr, Rcpp::Named("size") = out->db->size(),
                            Rcpp::Named("excluded") = Rcpp::NumericVector(out->excluded.begin(), out->excluded.end()));
}

// The station table in natural units, the columns of `kelvor export`.
// [[Rcpp::export(.kv_stations)]]
Rcpp::List kv_stations(SEXP dbx) {
  const RDatabase& d = database_of(dbx);
  const bool metric = d.units == Units::metric;
  // The names of the area, precipitation and slope columns carry the unit, so they follow the
  // database's system. The flow and C columns count on from their first one, so LOG_Q2 + 5 is q100
  // and C2 + 2 is c100.
  const std::vector<std::pair<std::string, int>> cols = {
      {"station", kelvor::STATION},        {"lat", kelvor::LAT},
      {"lon", kelvor::LON_WEST},           {"years", kelvor::YEARS},
      {metric ? "area_km2" : "area_sqmi", kelvor::LOG_AREA},
      {metric ? "map_mm" : "map_in", kelvor::LOG_MAP},
      {metric ? "p224_mm" : "p224_in", kelvor::LOG_P224},
      {metric ? "slope_mkm" : "slope_ftmi", kelvor::LOG_SLOPE},
      {"shape", kelvor::LOG_SHAPE},        {"q2", kelvor::LOG_Q2},
      {"q5", kelvor::LOG_Q2 + 1},          {"q10", kelvor::LOG_Q2 + 2},
      {"q25", kelvor::LOG_Q2 + 3},         {"q50", kelvor::LOG_Q2 + 4},
      {"q100", kelvor::LOG_Q2 + 5},        {"c2", kelvor::C2},
      {"c25", kelvor::C2 + 1},             {"c100", kelvor::C2 + 2}};
  const kelvor::Database& db = *d.db;
  Rcpp::List out(cols.size());
  Rcpp::CharacterVector names(cols.size());
  for (std::size_t k = 0; k < cols.size(); ++k) {
    const int col = cols[k].second;
    names[k] = cols[k].first;
    Rcpp::NumericVector v(db.size());
    // Relies on the column constants: those from LOG_AREA up to just before C2 are base-10
    // logarithms. A column placed inside that range without being a logarithm would be raised to a
    // power here by mistake.
    const bool logarithm = col >= kelvor::LOG_AREA && col < kelvor::C2;
    // Database rows count from 1 and vector elements from 0, hence r - 1 below. A stored logarithm
    // of 2 comes out as 100.
    for (int r = 1; r <= db.size(); ++r) {
      const double x = static_cast<double>(db.value(r, col));
      v[r - 1] = col == kelvor::STATION ? static_cast<double>(db.station_number(r))
                 : logarithm            ? std::pow(10.0, x)
                 : col == kelvor::LON_WEST ? -x
                                           : x;
    }
    out[k] = v;
  }
  out.attr("names") = names;
  return out;
}

// The diagnostics CSV: its whole numbers and flag.
Kind diagnostics_kind(const std::string& name) {
  // Both columns are whole counts or intervals and fit an R integer, unlike the station number.
  if (name == "T" || name == "rank") return Kind::whole;
  if (name == "station") return Kind::station;
  if (name == "influential") return Kind::flag;
  return Kind::real;
}

// One site from its cells (the columns of a sites file); with `diagnostics`
// the final equations' per-station diagnostics, and near a gage with a
// `pairs` file the verdict of the transfer on them.
// [[Rcpp::export(.kv_estimate)]]
Rcpp::List kv_estimate(SEXP dbx, Rcpp::List cells, Rcpp::List defaults, bool diagnostics, std::string pairs) {
  const RDatabase& dbs = database_of(dbx);
  try {
    const CsvTable t = table_of(cells, 1);
    const app::SiteColumns cols = columns_of(t);
    const app::RunDefaults run = run_options(defaults, dbs.units);
    // Refused before any work is done, because the verdict concerns a transfer and without
    // near_gage there is none to judge.
    if (!pairs.empty() && !cols.near_gage) throw Failure{"options", "pairs", "pairs: only with near_gage"};
    // These are filled by the callback and used after the run. The request is copied because the
    // callback gets only a pointer to it.
    app::SiteOutcome o;
    std::optional<app::SiteRequest> request;
    run_rows(t, cols, run, dbs, 1, [&](std::size_t, app::SiteOutcome& out, const app::SiteRequest* req) {
      o = std::move(out);
      if (req) request = *req;
    });
    // Tested before `o.result` is used below, because a failed outcome need not have one.
    if (!o.error.empty()) {
      std::string message = o.error;
      // One site: no row to name, and a column is the argument of that name.
      for (const char* p : {"row 1, ", "row 1: "})
        if (message.rfind(p, 0) == 0) message = message.substr(7);
      // The opening `column "` has 8 characters, so the name starts at 8 and ends at the closing
      // quote. `column "lat": out of range` becomes `lat: out of range`.
      if (message.rfind("column \"", 0) == 0) {
        const std::size_t end = message.find("\": ", 8);
        if (end != std::string::npos) message = message.substr(8, end - 8) + ": " + message.substr(end + 3);
      }
      throw Failure{o.error_code.empty() ? "fit" : o.error_code, o.error_stage, message};
    }
    if (!pairs.empty() && o.transfer && request) {
      // The pairs are read against the database in the site's own units, which need not be those
      // it was loaded in.
      const kelvor::Database& at = dbs.in(request->units);
      o.pairs_verdict = kelvor::detail::validation::verdict_line(
          kelvor::detail::validation::validate_pairs(at, pairs_of(pairs, at), app::gage_options_of(*request), 0));
    }
    // Set before the outcome is rendered, as is the verdict above, so that the document, the text
    // and the tables below are made from the same finished outcome.
    o.diagnostics = diagnostics;
    const nlohmann::json doc = app::json_of(o);
    // Taken from the options of the finished result, not from the defaults, so the header names
    // the levels this site was run with.
    const std::vector<float>& levels = o.result->options.levels;
    const bool gaged = gaged_columns(cols);
    const std::vector<app::SiteWarning> warnings = app::shown_warnings(o);
    Rcpp::CharacterVector wcode(warnings.size()), wmessage(warnings.size());
    for (std::size_t k = 0; k < warnings.size(); ++k) {
      wcode[k] = warnings[k].code;
      wmessage[k] = valid_utf8(warnings[k].message);
    }
    // The pool refers to stations by row, so it must be read with the database in the units of the
    // result.
    const kelvor::Database& db = dbs.in(o.result->units);
    return Rcpp::List::create(
        Rcpp::Named("doc") = r_of(doc), Rcpp::Named("json") = doc.dump(),
        Rcpp::Named("rows") = frame_of(app::csv_header(levels, gaged) + app::csv_rows(o, levels, gaged)),
        Rcpp::Named("text") = app::table_text(o),
        Rcpp::Named("warnings") = Rcpp::List::create(Rcpp::Named("code") = wcode, Rcpp::Named("message") = wmessage),
        Rcpp::Named("pool") = pool_of(*o.result, db), Rcpp::Named("problems") = problems_of(*o.result),
        Rcpp::Named("diagnostics") = diagnostics ? Rcpp::RObject(frame_of(app::diagnostics_csv(o), diagnostics_kind))
                                                 : Rcpp::RObject(R_NilValue));
  } catch (const Failure& f) {
    return failure_list(f);
  }
}

// Many sites on `threads` workers (0: every core): the batch CSV's columns,
// one row per site and T in input order, a failed site as one row with its
// error and code.
// [[Rcpp::export(.kv_batch)]]
Rcpp::List kv_batch(SEXP dbx, Rcpp::List columns, int n, Rcpp::List defaults, int threads, std::string pairs) {
  const RDatabase& dbs = database_of(dbx);
  try {
    // The row count comes as its own argument because a list without columns has no length to take
    // it from. table_of checks each column against it.
    const std::size_t rows_n = static_cast<std::size_t>(n);
    const CsvTable t = table_of(columns, rows_n);
    const app::SiteColumns cols = columns_of(t);
    const app::RunDefaults run = run_options(defaults, dbs.units);
    // The CSV header is written once for all sites, so the levels are settled here and used for
    // header and rows alike. An empty choice means the engine's default levels.
    const std::vector<float> levels = run.levels.empty() ? kelvor::Options{}.levels : run.levels;
    const bool gaged = gaged_columns(cols);
    // Sized before the workers start and not resized while they run. Each worker writes only to
    // the places of its own row, so no lock is needed.
    std::vector<std::string> rows(rows_n), codes(rows_n);
    std::vector<int> counts(rows_n, 0);
    // Chars and not bools: std::vector<bool> packs several flags into one word, and two workers
    // setting neighbouring flags would then race.
    std::vector<char> with_warning(rows_n, 0);
    std::optional<app::PairsVerdicts> verdicts;
    if (!pairs.empty()) {
      if (!cols.near_gage) throw Failure{"options", "pairs", "pairs: only with a near_gage column in the sites"};
      // Read once, on the calling thread and before the batch, so a bad pairs file fails the whole
      // call and not each row in turn.
      verdicts.emplace(pairs_of(pairs, *dbs.db));
    }
    std::vector<std::string> verdict(rows_n);
    run_rows(t, cols, run, dbs, threads, [&](std::size_t i, app::SiteOutcome& o, const app::SiteRequest* req) {
      if (verdicts && o.transfer && req) verdict[i] = verdicts->of(*req, dbs.in(req->units));
      rows[i] = app::csv_rows(o, levels, gaged);
      // A failed site still takes up one CSV row, hence the count of 1. The early return keeps the
      // code below from reading a result that may not exist.
      if (!o.error.empty()) {
        codes[i] = o.error_code;
        counts[i] = 1;
        return;
      }
      counts[i] = static_cast<int>(o.result->intervals.size());
      // A site counts once as warned, whether the warning belongs to the site or to one or more of
      // its intervals.
      bool warns = !o.warnings.empty();
      for (const kelvor::IntervalResult& r : o.result->intervals)
        warns = warns || !app::interval_warnings(r, true).empty();
      with_warning[i] = warns;
    });
    // Joined by row index after the workers are done, so the order is that of the input whatever
    // order the sites finished in.
    std::string text = app::csv_header(levels, gaged);
    std::size_t size = text.size();
    for (const std::string& r : rows) size += r.size();
    text.reserve(size);
    for (const std::string& r : rows) text += r;
    // The pieces are now copied into `text`; they are dropped here so that both copies are not
    // held while the R columns are built.
    rows.clear();
    rows.shrink_to_fit();
    // The engine's code of each row's error, and the site (from 1) each row belongs to.
    std::size_t total = 0;
    // The counts must agree with the rows csv_rows wrote, because error_code and site are set
    // beside the parsed table. With counts 6, 1 and 6 the total is 13, and `site` holds six 1s,
    // one 2 and six 3s.
    for (int c : counts) total += static_cast<std::size_t>(c);
    Rcpp::CharacterVector error_code(total);
    Rcpp::IntegerVector site(total);
    std::size_t failed = 0, warned = 0, k = 0;
    for (std::size_t i = 0; i < rows_n; ++i) {
      // Goes by the code, which run_rows makes sure is filled in for a failed row.
      failed += codes[i].empty() ? 0 : 1;
      warned += with_warning[i] ? 1 : 0;
      for (int j = 0; j < counts[i]; ++j, ++k) {
        error_code[k] = codes[i];
        site[k] = static_cast<int>(i + 1);
      }
    }
    // The distinct verdicts, in the order of their first rows.
    std::vector<std::string> verdict_lines;
    for (const std::string& v : verdict)
      if (!v.empty() && std::find(verdict_lines.begin(), verdict_lines.end(), v) == verdict_lines.end())
        verdict_lines.push_back(v);
    return Rcpp::List::create(Rcpp::Named("rows") = frame_of(text), Rcpp::Named("error_code") = error_code,
                              Rcpp::Named("site") = site, Rcpp::Named("failed") = static_cast<double>(failed),
                              Rcpp::Named("warned") = static_cast<double>(warned),
                              Rcpp::Named("pairs") = Rcpp::wrap(verdict_lines));
  } catch (const Failure& f) {
    return failure_list(f);
  }
}

// Leave-one-out validation on the layer's cv run: its summary and residual
// CSV (the command line's files) as typed columns.
// [[Rcpp::export(.kv_cv)]]
Rcpp::List kv_cv(SEXP dbx, std::vector<int> criteria, std::vector<int> stations, std::vector<bool> area_only,
                 std::vector<std::string> variables, int threads, int resamples, double seed,
                 double regional_skew_mse, std::string pairs, std::string weighting, std::string transfer_rule,
                 double transfer_weight) {
  const RDatabase& dbs = database_of(dbx);
  namespace kv = kelvor::detail::validation;
  try {
    std::optional<double> mse;
    if (!ISNAN(regional_skew_mse)) {
      if (!(regional_skew_mse >= 0.0))
        throw Failure{"options", "options", "regional_skew_mse is 0 or above (Inf: station skews alone)"};
      mse = regional_skew_mse;
    }
    app::CvRequest request;
    // A reference into the request, so the choices made through `grid`, and the pool sizes dropped
    // later, are what run_cv receives.
    kv::Grid& grid = request.grid;
    grid.criteria = criteria;
    grid.stations = stations;
    grid.area_only = area_only;
    // Removes whatever the grid starts with, so that it holds only the caller's choices. The three
    // vectors above are replaced whole by assignment.
    grid.variables.clear();
    for (const std::string& v : variables) {
      const auto x = app::variables_of(v);
      if (!x) throw Failure{"options", "options", "variables are 'stepwise' or 'same', not '" + v + "'"};
      grid.variables.push_back(*x);
    }
    // The criteria and pool sizes are checked before the two kinds of run part ways, so both
    // refuse the same values with the same words.
    for (int c : criteria)
      if (c < 1 || c > 3) throw Failure{"options", "options", std::to_string(c) + " is not a criterion (1, 2 or 3)"};
    for (int n : stations)
      if (n < kelvor::MIN_STATIONS || n > kelvor::MAX_STATIONS)
        throw Failure{"options", "options",
                      "a pool of " + std::to_string(n) + " stations is outside " +
                          std::to_string(kelvor::MIN_STATIONS) + " to " + std::to_string(kelvor::MAX_STATIONS)};
    if (resamples < 2) throw Failure{"options", "options", "resamples is at least 2"};
    if (!pairs.empty()) {
      // The transfer validated on the pairs with one configuration, as
      // `kelvor cv --pairs` runs it; an empty choice is the engine's default.
      if (criteria.size() > 1 || stations.size() > 1 || area_only.size() > 1 || grid.variables.size() > 1)
        throw Failure{"options", "options", "pairs: give one criterion, pool size, regressor set and variables choice"};
      kelvor::GageOptions go;
      // Here an empty vector is allowed and keeps the default of GageOptions. The grid run further
      // down refuses an empty one, since it would have nothing to run.
      if (!criteria.empty()) go.regional.criterion = criteria[0];
      if (!stations.empty()) go.regional.stations = stations[0];
      if (!area_only.empty()) go.regional.area_only = area_only[0];
      if (!grid.variables.empty()) go.regional.variables = grid.variables[0];
      go.regional_skew_mse = mse;
      // The transfer validated: the run options' reading, as estimate() takes them.
      Rcpp::List transfer = Rcpp::List::create(
          Rcpp::Named("stations") = 0, Rcpp::Named("criterion") = 0, Rcpp::Named("area_only") = false,
          Rcpp::Named("exclude") = Rcpp::NumericVector(), Rcpp::Named("include") = Rcpp::NumericVector(),
          Rcpp::Named("levels") = Rcpp::NumericVector(), Rcpp::Named("variables") = "",
          Rcpp::Named("weighting") = weighting, Rcpp::Named("regional_skew_mse") = NA_REAL,
          Rcpp::Named("transfer_rule") = transfer_rule, Rcpp::Named("transfer_weight") = transfer_weight);
      // run_options does the checking, so the transfer choices are refused in the same words as
      // for an estimate. Only the three fields copied below are used; the zeros and empty vectors
      // in the list are there because run_options reads each element.
      const app::RunDefaults chosen = run_options(transfer, dbs.units);
      go.weighting = chosen.weighting;
      go.transfer_rule = chosen.transfer_rule;
      go.transfer_weight = chosen.transfer_weight;
      kv::Bootstrap bootstrap;
      bootstrap.resamples = resamples;
      // The seed arrives as a double because R has no 64-bit integer. Whole numbers up to 2^53
      // come through exactly.
      bootstrap.seed = static_cast<unsigned long long>(seed);
      const kv::PairsOutcome o = kv::validate_pairs(*dbs.db, pairs_of(pairs, *dbs.db), go, threads, {}, bootstrap);
      std::size_t failed = 0;
      for (const kv::PairRow& r : o.rows) failed += r.ok() ? 0 : 1;
      return Rcpp::List::create(Rcpp::Named("pairs_summary") = frame_of(app::pairs_summary_csv(o), pairs_kind),
                                Rcpp::Named("pairs_rows") = frame_of(app::pairs_rows_csv(o), pairs_kind),
                                Rcpp::Named("verdict") = kv::verdict_line(o),
                                Rcpp::Named("best_weight") = o.best_weight,
                                Rcpp::Named("failed") = static_cast<double>(failed));
    }
    // Refused and not ignored, so that a caller does not take a plain cross-validation for one of
    // the transfer.
    if (!weighting.empty() || !transfer_rule.empty() || !ISNAN(transfer_weight))
      throw Failure{"options", "options", "weighting, transfer_rule and transfer_weight: only with pairs"};
    if (criteria.empty() || stations.empty() || area_only.empty() || grid.variables.empty())
      throw Failure{"options", "options", "the grid is empty: give criteria, pool sizes, regressors and variables"};
    // Takes the pool sizes that do not fit out of the grid and returns a note about it. The note
    // goes back to R with the results, or becomes part of the error when no size is left.
    const std::string note = app::drop_unfit_pool_sizes(*dbs.db, grid);
    if (grid.stations.empty()) throw Failure{"options", "options", note + ", and no pool size of " + std::to_string(kelvor::MIN_STATIONS) + " or more fits"};
    request.threads = threads;
    request.regional_skew_mse = mse;
    request.bootstrap.resamples = resamples;
    request.bootstrap.seed = static_cast<unsigned long long>(seed);
    const kv::Outcome o = app::run_cv(*dbs.db, request);
    // The writer hands over its text piece by piece. The pieces are gathered into one string
    // because frame_of needs the whole table.
    std::string residuals;
    app::write_cv_residuals([&residuals](std::string_view text) { residuals.append(text); }, o);
    return Rcpp::List::create(Rcpp::Named("summary") = frame_of(app::cv_summary_csv(o), cv_summary_kind),
                              Rcpp::Named("residuals") = frame_of(residuals, cv_residual_kind),
                              Rcpp::Named("n_stations") = o.n_stations, Rcpp::Named("n_skipped") = o.n_skipped,
                              Rcpp::Named("note") = note,
                              Rcpp::Named("failed") = static_cast<double>(app::cv_failed_estimates(o)));
  } catch (const Failure& f) {
    return failure_list(f);
  }
}

// Whether this file's float products were fused with the following
// addition: (1 + 2^-12)^2 - (1 + 2^-11) is 0 rounded as written and 2^-24
// fused. Every source of the package is compiled with the same flags, so a
// contraction here means one in the engine.
// [[Rcpp::export(.kv_fused)]]
bool kv_fused() {
  // The volatile reads keep the compiler from working the answer out in advance, when it might not
  // fuse as the running code does. The exact square is 1 + 2^-11 + 2^-24; its last term is half
  // the spacing of floats just above 1, and the tie rounds to even, which drops it. Only a fused
  // operation still sees the 2^-24.
  volatile float a = 1.0f + 0x1p-12f, c = 1.0f + 0x1p-11f;
  const float x = a, y = c;
  return x * x - y != 0.0f;
}
