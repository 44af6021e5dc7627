/*
 * Lays site outcomes out as columns, each kept in the vector its kind calls for, so a front end
 * can take whole columns without parsing text. The constructor fixes the layout from csv_columns,
 * and append then walks that layout left to right through a RowWriter, which picks the column by
 * position. The values in append therefore have to come in the same order as the names in
 * csv_columns, and a change to one needs the same change in the other. Rows build up over calls to
 * append until clear or clear_rows drops them.
 */
#include "application/result_table.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "application/gaged_sites.h"

namespace kelvor::app {

namespace {

constexpr float NAN32 = std::numeric_limits<float>::quiet_NaN();
constexpr double NAN64 = std::numeric_limits<double>::quiet_NaN();

// A double as the CSV shows it: 9 significant digits, empty (NaN) when not finite.
double shown9(double v) {
  if (!std::isfinite(v)) return NAN64;
  char buf[48];
  std::snprintf(buf, sizeof buf, "%.9g", v);
  return std::strtod(buf, nullptr);
}


// Writes one row, column after column, in the layout's order.
class RowWriter {
 public:
  explicit RowWriter(std::vector<ResultTable::Column>& cols) : cols_(cols) {}
  void text(const std::string& s) {
    ResultTable::Column& c = next();
    // Rows of one site repeat its texts, and most cells are empty: a text
    // equal to the last one, or empty, shares its code.
    std::int32_t code = 0;
    if (!s.empty()) {
      // Just the newest entry is compared, which keeps the cost constant but lets a text occur
      // twice: A, A, B, A gives codes 1, 1, 2, 3. Codes are thus not unique per text, and equal
      // codes mean equal texts but not the reverse.
      if (c.dictionary.size() > 1 && c.dictionary.back() == s) {
        code = static_cast<std::int32_t>(c.dictionary.size() - 1);
      } else {
        c.dictionary.push_back(s);
        code = static_cast<std::int32_t>(c.dictionary.size() - 1);
      }
    }
    c.codes.push_back(code);
  }
  void small(std::optional<int> v) {
    ResultTable::Column& c = next();
    // The value is narrowed to 16 bits, so it has to lie within -32768 to 32767. An empty cell
    // stores 0, and `present` alone tells it from a real 0.
    c.smalls.push_back(static_cast<std::int16_t>(v.value_or(0)));
    c.present.push_back(v ? 1 : 0);
  }
  void station(std::optional<long long> v) {
    ResultTable::Column& c = next();
    c.stations.push_back(v.value_or(0));
    c.present.push_back(v ? 1 : 0);
  }
  void flag(std::optional<bool> v) {
    ResultTable::Column& c = next();
    c.flags.push_back(v && *v ? 1 : 0);
    c.present.push_back(v ? 1 : 0);
  }
  void real32(std::optional<float> v) { next().reals32.push_back(v ? *v : NAN32); }
  void real64(std::optional<double> v) { next().reals64.push_back(v ? shown9(*v) : NAN64); }
  // Empty cells to the end of the row.
  void rest_empty() {
    while (k_ < cols_.size()) {
      switch (cols_[k_].kind) {
        case ResultTable::Kind::text: text(""); break;
        case ResultTable::Kind::small: small(std::nullopt); break;
        case ResultTable::Kind::station: station(std::nullopt); break;
        case ResultTable::Kind::flag: flag(std::nullopt); break;
        case ResultTable::Kind::real32: real32(std::nullopt); break;
        case ResultTable::Kind::real64: real64(std::nullopt); break;
      }
    }
  }
  std::size_t at() const { return k_; }

 private:
  ResultTable::Column& next() { return cols_[k_++]; }
  std::vector<ResultTable::Column>& cols_;
  std::size_t k_ = 0;
};

// Finds the gage figures for one recurrence interval, or null when the gage has none for that T.
// The pointer leads into `g`, so it must not outlive the outcome.
const kelvor::GageInterval* gage_interval(const kelvor::GageResult& g, int T) {
  for (const kelvor::GageInterval& i : g.intervals)
    if (i.T == T) return &i;
  return nullptr;
}

const kelvor::TransferInterval* transfer_interval(const kelvor::TransferResult& tr, int T) {
  for (const kelvor::TransferInterval& i : tr.intervals)
    if (i.T == T) return &i;
  return nullptr;
}

}  // namespace

// Names are matched whole, and whatever matches no list falls through to real32. That is how names
// built from a level, such as "lower90", get their kind; a new column of another kind has to be
// listed here.
ResultTable::Kind ResultTable::kind_of(const std::string& name) {
  for (const char* t : {"id", "units", "error", "warning"})
    if (name == t) return Kind::text;
  for (const char* s : {"T", "n_stations", "criterion"})
    if (name == s) return Kind::small;
  if (name == "gage" || name == "near_gage") return Kind::station;
  for (const char* f : {"outside_extent", "outside_range", "hint"})
    if (name == f) return Kind::flag;
  for (const char* d : {"at_site", "at_site_var", "regional", "regional_var", "cov_regional_at_site", "weight_at_site",
                        "weighted", "weighted_var", "weighted_independent", "erl_years", "area_ratio", "gage_ratio",
                        "transferred"})
    if (name == d) return Kind::real64;
  // The regional figures and every limit (the gage's too) are 32-bit reals.
  return Kind::real32;
}

// The layout is built from levels_, not the argument, so that an empty argument still yields the
// columns of the default levels.
ResultTable::ResultTable(const std::vector<float>& levels, bool gaged)
    : levels_(levels.empty() ? kelvor::Options{}.levels : levels), gaged_(gaged) {
  for (const std::string& name : csv_columns(levels_, gaged_)) {
    Column c;
    c.name = name;
    c.kind = kind_of(name);
    // Code 0 must exist before the first row, because an empty cell stores 0 without touching the
    // dictionary.
    if (c.kind == Kind::text) c.dictionary.push_back("");
    columns_.push_back(std::move(c));
  }
}

void ResultTable::reserve(std::size_t rows) {
  // vector::reserve takes a total, not an increment, so the rows already held are added.
  // Dictionaries are left to grow, as their size depends on the texts.
  const std::size_t n = rows_ + rows;
  for (Column& c : columns_) {
    switch (c.kind) {
      case Kind::text: c.codes.reserve(n); break;
      case Kind::small: c.smalls.reserve(n); c.present.reserve(n); break;
      case Kind::station: c.stations.reserve(n); c.present.reserve(n); break;
      case Kind::flag: c.flags.reserve(n); c.present.reserve(n); break;
      case Kind::real32: c.reals32.reserve(n); break;
      case Kind::real64: c.reals64.reserve(n); break;
    }
  }
}

void ResultTable::clear() {
  for (Column& c : columns_) {
    // A fresh column replaces the old one, which also gives up the old vectors' memory. Name and
    // kind are carried over and a text column gets its code 0 back.
    Column empty;
    empty.name = std::move(c.name);
    empty.kind = c.kind;
    if (empty.kind == Kind::text) empty.dictionary.push_back("");
    c = std::move(empty);
  }
  rows_ = 0;
}

void ResultTable::clear_rows() {
  for (Column& c : columns_) {
    c.codes.clear();
    // Cutting a text dictionary to one entry keeps the empty text at code 0; other kinds have no
    // dictionary.
    c.dictionary.resize(c.kind == Kind::text ? 1 : 0);
    c.smalls.clear();
    c.stations.clear();
    c.flags.clear();
    c.present.clear();
    c.reals32.clear();
    c.reals64.clear();
  }
  rows_ = 0;
}

// Adds one row for a failed outcome, otherwise one per interval; a result without intervals adds
// none.
void ResultTable::append(const SiteOutcome& o) {
  if (!o.error.empty() || !o.result) {
    RowWriter w(columns_);
    w.text(o.id);
    // Every cell empty but the id, the error and the warnings.
    const std::size_t n_fields = 7 + 2 * levels_.size() + 12;
    while (w.at() < n_fields - 2) {
      switch (columns_[w.at()].kind) {
        case Kind::text: w.text(""); break;
        case Kind::small: w.small(std::nullopt); break;
        case Kind::station: w.station(std::nullopt); break;
        case Kind::flag: w.flag(std::nullopt); break;
        case Kind::real32: w.real32(std::nullopt); break;
        case Kind::real64: w.real64(std::nullopt); break;
      }
    }
    w.text(o.error);
    w.text(joined_messages(o.warnings));
    // With the gaged layout, columns remain after the warnings; without it the row is already
    // complete.
    w.rest_empty();
    ++rows_;
    return;
  }
  const kelvor::Result& r = *o.result;
  for (const kelvor::IntervalResult& t : r.intervals) {
    RowWriter w(columns_);
    // final_fit is dereferenced unchecked, so every interval of a result must carry one.
    const kelvor::Fit& fit = t.final_fit->fit;
    w.text(o.id);
    w.text(kelvor::units_name(r.units));
    w.small(t.T);
    w.real32(t.estimate);
    w.real32(t.percent_error);
    w.real32(t.var_prediction);
    w.real32(t.var_sampling);
    // The loop runs over the table's levels, not the interval's limits, so each row fills the same
    // number of cells. Levels beyond the interval's limits stay empty.
    for (std::size_t k = 0; k < levels_.size(); ++k) {
      w.real32(k < t.limits.size() ? std::optional<float>(t.limits[k].lower) : std::nullopt);
      w.real32(k < t.limits.size() ? std::optional<float>(t.limits[k].upper) : std::nullopt);
    }
    w.real32(fit.gamma2);
    w.real32(fit.constant());
    w.real32(fit.b_area());
    w.real32(fit.b_slope());
    w.real32(fit.b_shape());
    w.small(static_cast<int>(r.pool.size()));
    w.small(r.options.criterion);
    w.flag(r.outside_extent());
    w.flag(t.outside_range);
    w.flag(t.hint);
    w.text("");
    // Copied afresh for each interval, so that one row's warnings don't run on into the next.
    std::vector<SiteWarning> warnings = o.warnings;
    for (SiteWarning& s : interval_warnings(t, true)) warnings.push_back(std::move(s));
    w.text(joined_messages(warnings));
    if (gaged_) {
      const kelvor::GageInterval* g = o.gage ? gage_interval(*o.gage, t.T) : nullptr;
      w.station(o.gage ? std::optional<long long>(o.gage->gage) : std::nullopt);
      // Reads one figure through a pointer to member, or gives an empty cell when the gage has
      // nothing for this T. The list below sets the column order.
      auto d = [&](double kelvor::GageInterval::*m) { return g ? std::optional<double>(g->*m) : std::nullopt; };
      for (double kelvor::GageInterval::*m :
           {&kelvor::GageInterval::at_site, &kelvor::GageInterval::at_site_var, &kelvor::GageInterval::regional,
            &kelvor::GageInterval::regional_var, &kelvor::GageInterval::cov_regional_at_site,
            &kelvor::GageInterval::weight_at_site, &kelvor::GageInterval::weighted,
            &kelvor::GageInterval::weighted_var, &kelvor::GageInterval::weighted_independent,
            &kelvor::GageInterval::erl_years})
        w.real64(d(m));
      for (std::size_t k = 0; k < levels_.size(); ++k) {
        // These print through the double writer, which leaves a non-finite value empty.
        const bool has = g && k < g->limits.size();
        // The 0.0f passed when there is no limit is never stored: `has` is false then, and the
        // cell stays empty.
        auto finite = [has](float v) { return has && std::isfinite(v) ? std::optional<float>(v) : std::nullopt; };
        w.real32(finite(has ? g->limits[k].lower : 0.0f));
        w.real32(finite(has ? g->limits[k].upper : 0.0f));
      }
      for (std::size_t k = 0; k < levels_.size(); ++k) {
        const bool has = g && k < g->at_site_limits.size();
        auto finite = [has](float v) { return has && std::isfinite(v) ? std::optional<float>(v) : std::nullopt; };
        w.real32(finite(has ? g->at_site_limits[k].lower : 0.0f));
        w.real32(finite(has ? g->at_site_limits[k].upper : 0.0f));
      }
      const kelvor::TransferInterval* tr = o.transfer ? transfer_interval(*o.transfer, t.T) : nullptr;
      // The nearby gage's number depends on a transfer for this T, whereas the site's own gage
      // number above is written on every row once the outcome has a gage.
      w.station(tr ? std::optional<long long>(o.transfer->near_gage) : std::nullopt);
      w.real64(tr ? std::optional<double>(o.transfer->area_ratio) : std::nullopt);
      w.real64(tr ? std::optional<double>(tr->gage_ratio) : std::nullopt);
      w.real64(tr ? std::optional<double>(tr->transferred) : std::nullopt);
    }
    ++rows_;
  }
}

}  // namespace kelvor::app
