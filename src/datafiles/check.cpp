// Checking a station data set as the interactive program reads it.
#include "datafiles/check.h"

#include "core/constants.h"
#include "core/degrees.h"
#include "core/records.h"
#include "database/station_data.h"
#include "numerics/via_double.h"
#include "text/channels.h"
#include "text/diagnostics.h"
#include "text/textfmt.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <unordered_map>

namespace kelvor::detail::datafiles {

const char* const FIELD_NAMES[VALUES_PER_RECORD] = {
    "STATION", "LAT",   "MIN",    "SEC",    "LONG",   "MIN",    "SEC",     "EQYRS",
    "LOGCDA",  "LOGMAP", "LOGP224", "LOGSLOPE", "LOGSHAPE", "LOGQ2", "LOGQ5", "LOGQ10",
    "LOGQ25",  "LOGQ50", "LOGQ100", "C2",     "C25",    "C100"};

namespace {

const char* const DB = "mv664.dat";
const char* const REC = "rec664.txt";
const char* const INFO = "kelvor_info.txt";
constexpr std::size_t MAX_PER_KIND = 20;  // findings of one kind shown; the rest counted

std::string num(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.9g", v);
  return buf;
}
// Reals of the files are 32-bit: widened here, once, for printing.
std::string num(float v) { return num(static_cast<double>(v)); }

// Findings, at most MAX_PER_KIND of each kind; the rest counted and summed up.
struct Collector {
  std::vector<Finding>& out;
  std::map<std::string, std::size_t> count;
  std::map<std::string, Finding> first_dropped;

  void add(const std::string& kind, Severity sev, const std::string& file, std::size_t line,
           const std::string& field, const std::string& message) {
    std::size_t& n = count[kind];
    ++n;
    Finding f{sev, file, line, field, message};
    if (n <= MAX_PER_KIND)
      out.push_back(f);
    else if (n == MAX_PER_KIND + 1)
      first_dropped[kind] = f;
  }
  void finish() {
    for (auto& [kind, f] : first_dropped) {
      std::size_t more = count[kind] - MAX_PER_KIND;
      out.push_back(Finding{f.severity, f.file, 0, "",
                            "and " + std::to_string(more) + " more like: " +
                                (f.line ? "line " + std::to_string(f.line) + ": " : std::string()) + f.message});
    }
  }
};

std::string field_label(int k) { return "field " + std::to_string(k + 1) + " (" + FIELD_NAMES[k] + ")"; }

bool is_blank(char c) { return c == ' ' || c == '\t'; }


// A free-form real: false when unreadable; `range` set when well formed but
// beyond a 32-bit real.
bool read_real(std::string_view tok, float& v, bool& range, double* exact = nullptr) {
  std::string norm;
  bool point;
  range = false;
  if (!normalise_number(tok, norm, point)) return false;
  float r = std::strtof(norm.c_str(), nullptr);
  if (!std::isfinite(r)) {
    range = true;
    return false;
  }
  v = r;
  if (exact) *exact = std::strtod(norm.c_str(), nullptr);
  return true;
}

// ---------------------------------------------------------------------------
// Station file and matrix, as the loader reads them

// What the loader's free-form reads of the station file took: each record's
// lines, where each value came from, what was kept, cut or dropped.
struct StationObserver : ReadObserver {
  struct Source {
    std::size_t line = 0;  // where the value of the current record came from (0: kept)
    std::string text;      // its token
  };
  struct Observed {
    StationRecord rec;
    Source src[VALUES_PER_RECORD];
    std::string rest;  // what the read dropped of its last line
  };
  struct Kept {
    std::size_t line, item, count;
    bool slash;
  };

  std::size_t line = 0;  // the record handed out last
  std::string header;
  std::vector<Observed> records;
  std::vector<Kept> kept;  // empty values, "r*" and "/" of every record, in order
  // The read in progress.
  Observed cur;
  std::size_t first_value_line = 0;
  std::size_t next_item = 0;

  void record(std::size_t number, std::string_view text) override {
    line = number;
    if (number == 1) header = std::string(text);
  }
  void start_value() {
    if (!first_value_line) first_value_line = line;
  }
  void free_value(std::size_t item, std::string_view token) override {
    start_value();
    cur.src[item] = Source{line, std::string(token)};
    next_item = item + 1;
  }
  void free_kept(std::size_t item, std::size_t count) override {
    start_value();
    kept.push_back(Kept{line, item, count, false});
    next_item = item + count;
  }
  void free_slash(std::size_t item) override {
    start_value();
    kept.push_back(Kept{line, item, VALUES_PER_RECORD - item, true});
    next_item = VALUES_PER_RECORD;
  }
  void free_done(const Target* targets, std::size_t n, std::string_view rest) override {
    for (std::size_t k = 0; k < n && k < static_cast<std::size_t>(VALUES_PER_RECORD); ++k)
      cur.rec.value[k] = *targets[k].r;
    cur.rec.line = first_value_line;
    cur.rec.last_line = line;
    cur.rest = std::string(rest);
    records.push_back(std::move(cur));
    cur = Observed{};
    first_value_line = 0;
    next_item = 0;
  }
};

// Lines of the concurrent-record file as the loader's reads handed them out.
struct LineObserver : ReadObserver {
  std::vector<std::string> lines;
  void record(std::size_t, std::string_view text) override { lines.emplace_back(text); }
};

// Lines of matrix row i (1-based) under the layout 20F4.0: each row starts on
// a new line and takes 20 values to a line.
std::size_t lines_of_row(std::size_t i) { return (i + 19) / 20; }

// One 20F4.0 field from column `pos` of the line, as the laid-out read takes
// it: 4 columns, ending early at a comma.
std::string_view take_field(std::string_view l, std::size_t& pos) {
  std::size_t begin = pos < l.size() ? pos : l.size();
  std::size_t end = begin + 4 < l.size() ? begin + 4 : l.size();
  for (std::size_t k = begin; k < end; ++k)
    if (l[k] == ',') {
      pos = k + 1;
      return l.substr(begin, k - begin);
    }
  pos += 4;
  return l.substr(begin, end - begin);
}

std::string matrix_field_label(int f, std::size_t col, std::size_t station) {
  return "field " + std::to_string(f + 1) + " (columns " + std::to_string(col) + "-" + std::to_string(col + 3) +
         ", station " + std::to_string(station) + ")";
}

// The station records' own faults: numbers, positions, logarithms, quantiles.
void check_records(const StationObserver& obs, CheckResult& res, Collector& c) {
  std::unordered_map<long long, std::size_t> seen;  // exact station number -> line of its first record
  for (const StationObserver::Observed& o : obs.records) {
    const StationRecord& rec = o.rec;
    const float* v = rec.value;
    auto line_of = [&](int j) { return o.src[j].line ? o.src[j].line : rec.line; };
    auto err = [&](const std::string& kind, int j, const std::string& msg) {
      c.add(kind, Severity::error, DB, line_of(j), field_label(j), msg);
    };
    auto warn = [&](const std::string& kind, int j, const std::string& msg) {
      c.add(kind, Severity::warning, DB, line_of(j), field_label(j), msg);
    };

    // Station number.
    const std::string& number_text = o.src[0].text;
    if (o.src[0].line) {
      float f = 0.0f;  // set by read_real; initialised for the optimiser's sake
      bool range;
      double exact = 0.0;
      read_real(number_text, f, range, &exact);
      if (static_cast<double>(f) != exact)
        err("station-inexact", 0,
            "station number " + shown_token(number_text) + " is not held exactly by a 32-bit real (it reads as " +
                num(f) + "); station numbers must be whole numbers below 16777216");
      else if (std::fabs(f) > 16777216.0f)
        err("station-inexact", 0, "station number " + shown_token(number_text) + " is above 16777216: neighbouring "
                                  "numbers cannot be told apart in a 32-bit real");
      else if (f != std::trunc(f) || f <= 0.0f)
        warn("station-odd", 0, "station number " + shown_token(number_text) + " is not a positive whole number");
    }
    const long long stn = station_number_of(number_text, v[0]);
    auto dup = seen.find(stn);
    if (dup != seen.end())
      err("duplicate", 0, "station number " + num(v[0]) + " is already the station of line " +
                              std::to_string(dup->second));
    else
      seen.emplace(stn, rec.line);

    // Positions.
    auto range_check = [&](int j, float lo, float hi, const char* what) {
      if (!(v[j] >= lo && v[j] <= hi))
        err("position", j, std::string(what) + " " + num(v[j]) + " is outside " + num(lo) + ".." + num(hi));
    };
    range_check(1, -90.0f, 90.0f, "latitude degrees");
    range_check(4, 0.0f, 180.0f, "longitude degrees (west, positive)");
    for (int j : {2, 3, 5, 6}) range_check(j, 0.0f, 60.0f, j == 2 || j == 5 ? "minutes" : "seconds");
    float lat = decimal_degrees(v[1], v[2], v[3]);
    float lon = decimal_degrees(v[4], v[5], v[6]);
    if (v[1] >= -90.0f && v[1] <= 90.0f && !(lat >= -90.0f && lat <= 90.0f))
      err("position", 1, "the latitude " + num(lat) + " degrees is outside -90..90");
    if (v[4] >= 0.0f && v[4] <= 180.0f && !(lon >= 0.0f && lon <= 180.0f))
      err("position", 4, "the longitude " + num(lon) + " degrees is outside 0..180");

    if (!(v[7] > 0.0f)) err("years", 7, "equivalent years of record " + num(v[7]) + " must be above 0");

    // Logarithms: the power of ten must be a finite 32-bit real above zero.
    struct Plausible {
      int j;
      float lo, hi;
      const char* what;
    };
    const Plausible logs[] = {
        {8, -3.0f, 6.0f, "drainage area (square miles)"},  {9, 0.0f, 3.0f, "mean annual precipitation (in)"},
        {10, -1.0f, 2.0f, "2-year 24-hour precipitation (in)"}, {11, -3.0f, 4.0f, "stream slope (ft/mi)"},
        {12, -2.0f, 3.0f, "basin shape"},                   {13, -3.0f, 7.0f, "2-year peak (ft3/s)"},
        {14, -3.0f, 7.0f, "5-year peak (ft3/s)"},          {15, -3.0f, 7.0f, "10-year peak (ft3/s)"},
        {16, -3.0f, 7.0f, "25-year peak (ft3/s)"},         {17, -3.0f, 7.0f, "50-year peak (ft3/s)"},
        {18, -3.0f, 7.0f, "100-year peak (ft3/s)"}};
    for (const Plausible& pl : logs) {
      float power = pow10_via_double(v[pl.j]);
      if (!std::isfinite(power) || !(power > 0.0f))
        err("log-range", pl.j, "10^" + num(v[pl.j]) + " for the " + pl.what +
                                   (std::isfinite(power) ? " is 0 in a 32-bit real" : " overflows a 32-bit real") +
                                   ": the column holds log10 values (is this the natural value?)");
      else if (v[pl.j] < pl.lo || v[pl.j] > pl.hi)
        warn("log-plausible", pl.j, "10^" + num(v[pl.j]) + " = " + num(power) + " is an implausible " + pl.what +
                                        " (expected log10 between " + num(pl.lo) + " and " + num(pl.hi) +
                                        "); the column holds log10 values");
    }
    for (int j = 14; j <= 18; ++j)
      if (!(v[j] > v[j - 1]))
        err("quantiles", j, std::string(FIELD_NAMES[j]) + " " + num(v[j]) + " is not above " + FIELD_NAMES[j - 1] +
                                " " + num(v[j - 1]) + ": the peaks must rise from Q2 to Q100");
    res.stations.push_back(rec);
  }
}

// How the records lie on their lines: the header, values kept from the
// record before, records over several lines, values dropped. Returns whether
// a record ran over more than one line.
bool check_layout(const StationObserver& obs, Collector& c) {
  // Line 1 is the header. Does it read as a whole station record?
  {
    std::string_view l = obs.header;
    std::size_t p = 0, good = 0;
    bool all_numbers = true;
    while (p < l.size()) {
      while (p < l.size() && (is_blank(l[p]) || l[p] == ',')) ++p;
      if (p >= l.size()) break;
      std::size_t s = p;
      while (p < l.size() && !is_blank(l[p]) && l[p] != ',') ++p;
      float v;
      bool range;
      if (read_real(l.substr(s, p - s), v, range)) ++good;
      else all_numbers = false;
    }
    if (all_numbers && good >= static_cast<std::size_t>(VALUES_PER_RECORD))
      c.add("header", Severity::error, DB, 1, "",
            "line 1 reads as a complete station record, but the program skips line 1 as the header: the "
            "header line is probably missing and this station would be lost (add a header line)");
  }
  for (const StationObserver::Kept& k : obs.kept) {
    const std::string field = field_label(static_cast<int>(k.item));
    if (k.slash)
      c.add("slash", Severity::warning, DB, k.line, field,
            "\"/\" ends the record after " + std::to_string(k.item) +
                " values: the rest keep the values of the record before");
    else if (k.count == 1)
      c.add("empty", Severity::warning, DB, k.line, field, "empty value: it keeps the value of the record before");
    else
      c.add("empty", Severity::warning, DB, k.line, field,
            std::to_string(k.count) + " values are left as the record before had them (\"r*\")");
  }
  bool split = false;
  for (const StationObserver::Observed& o : obs.records) {
    const StationRecord& rec = o.rec;
    const bool dropped = o.rest.find_first_not_of(" \t,") != std::string::npos;
    if (rec.last_line != rec.line) {
      // The values it takes from its last line and those it drops there
      // making a whole record is a station swallowed (a value missing on the
      // line before); fewer are a record laid over lines, with a few extra.
      std::size_t taken = 0, left = 0;
      for (const StationObserver::Source& src : o.src) taken += src.line == rec.last_line ? 1 : 0;
      for (std::size_t p = 0; p < o.rest.size();) {
        while (p < o.rest.size() && (is_blank(o.rest[p]) || o.rest[p] == ',')) ++p;
        if (p < o.rest.size()) ++left;
        while (p < o.rest.size() && !is_blank(o.rest[p]) && o.rest[p] != ',') ++p;
      }
      const bool swallowed = dropped && taken + left >= static_cast<std::size_t>(VALUES_PER_RECORD);
      split = split || swallowed;
      if (swallowed)
        // The values left on the last line are lost: most likely a station.
        c.add("runs-into", Severity::error, DB, rec.line, "",
              "the record has fewer than 22 values on its line and runs into line " +
                  std::to_string(rec.last_line) + ", taking values from it; the rest of line " +
                  std::to_string(rec.last_line) + " (\"" + shown_token(o.rest) + "\") is ignored (a value missing on line " +
                  std::to_string(rec.line) + "?)");
      else if (dropped)
        c.add("split", Severity::warning, DB, rec.line, "",
              "the record runs over lines " + std::to_string(rec.line) + " to " + std::to_string(rec.last_line) +
                  " (read as one record of 22 values); the rest of line " + std::to_string(rec.last_line) +
                  " (\"" + shown_token(o.rest) + "\") is ignored");
      else
        c.add("split", Severity::warning, DB, rec.line, "",
              "the record runs over lines " + std::to_string(rec.line) + " to " + std::to_string(rec.last_line) +
                  " (read as one record of 22 values)");
    } else if (dropped) {
      c.add("extra", Severity::warning, DB, rec.line, "", "values after the 22nd are ignored: \"" + shown_token(o.rest) + "\"");
    }
  }
  return split;
}

// The matrix the loader read, against the lines it came from.
void check_matrix(const StationData& data, const LineObserver& lines, CheckResult& res, Collector& c) {
  const std::size_t n = static_cast<std::size_t>(data.n_read);
  res.concurrent.assign(n, {});
  std::size_t ln = 0;  // index of a row's first line
  std::vector<std::size_t> row_line(n);
  for (std::size_t i = 0; i < n; ++i) {
    row_line[i] = ln + 1;
    std::vector<float>& row = res.concurrent[i];
    for (std::size_t j = 0; j <= i; ++j) row.push_back(data.concurrent(static_cast<int>(i + 1), static_cast<int>(j + 1)));
    // Field text the values came from: blanks inside a number, text past the row.
    std::size_t j = 0;
    for (std::size_t k = 0; k < lines_of_row(i + 1); ++k, ++ln) {
      std::string_view l = ln < lines.lines.size() ? std::string_view(lines.lines[ln]) : std::string_view();
      std::size_t pos = 0;
      for (int f = 0; f < 20 && j <= i; ++f, ++j) {
        std::size_t col = pos + 1;
        std::string_view raw = take_field(l, pos);
        bool seen_text = false, gap = false, inner_blank = false;
        for (char ch : raw) {
          if (ch == ' ') {
            if (seen_text) gap = true;
            continue;
          }
          if (gap) inner_blank = true;
          seen_text = true;
        }
        if (inner_blank)
          c.add("rec-blanks", Severity::error, REC, ln + 1, matrix_field_label(f, col, j + 1),
                "\"" + shown_token(raw) + "\" has blanks between its digits and reads as " + num(row[j]) +
                    ": fields are 4 columns wide, right-aligned (was the file written free-form?)");
      }
      std::string_view rest = pos < l.size() ? l.substr(pos) : std::string_view();
      if (rest.find_first_not_of(' ') != std::string_view::npos)
        c.add("rec-extra", Severity::error, REC, ln + 1, "",
              j > i ? "row " + std::to_string(i + 1) + " takes " + std::to_string(i + 1) +
                          " values, but its line holds more (\"" + shown_token(rest) +
                          "\" is ignored): the file holds the lower triangle, row i with i values"
                    : "text after the 20th field (column 80) is ignored: \"" + shown_token(rest) + "\"");
    }
  }
  res.have_concurrent = true;
  auto label = [&](std::size_t j) {
    return "station " + std::to_string(j + 1) + " (record of line " + std::to_string(res.stations[j].line) + ")";
  };
  auto line_of = [&](std::size_t i, std::size_t j) { return row_line[i] + j / 20; };
  for (std::size_t i = 0; i < n; ++i) {
    const std::vector<float>& row = res.concurrent[i];
    for (std::size_t j = 0; j <= i; ++j) {
      float x = row[j];
      std::string at = "row " + std::to_string(i + 1) + ", ";
      if (x < 0.0f) {
        c.add("rec-negative", Severity::error, REC, line_of(i, j), label(j),
              at + "column " + std::to_string(j + 1) + ": " + num(x) + " concurrent years is negative");
      } else if (j == i && x == 0.0f) {
        c.add("rec-diagonal", Severity::error, REC, line_of(i, j), label(j),
              at + "the station's own years of record (the diagonal) are 0: its sampling covariance is undefined");
      } else if (j < i) {
        float own_i = res.concurrent[i][i], own_j = res.concurrent[j][j];
        // A diagonal of 0 is reported once, not with every pair of its station.
        if (own_i > 0.0f && own_j > 0.0f && (x > own_i || x > own_j))
          c.add("rec-above", Severity::error, REC, line_of(i, j), label(j),
                at + "column " + std::to_string(j + 1) + ": " + num(x) + " concurrent years is more than " +
                    (x > own_i ? "station " + std::to_string(i + 1) + "'s own " + num(own_i)
                               : "station " + std::to_string(j + 1) + "'s own " + num(own_j)));
      }
    }
  }
}

// Reads the station file and the matrix with the loader itself and reports
// what the read took and what is wrong with it. `rec` is null when
// rec664.txt is missing.
void check_station_data(InChannel& mv, InChannel* rec, CheckResult& res, Collector& c) {
  StationObserver obs;
  LineObserver rec_lines;
  mv.observer = &obs;
  std::string no_matrix;
  InChannel none;
  none.memory = &no_matrix;
  none.name = REC;
  InChannel& matrix = rec ? *rec : none;
  matrix.observer = &rec_lines;
  std::shared_ptr<const StationData> data;
  std::optional<StopInfo> stop;
  int32_t n = 0;
  try {
    data = read_station_data(mv, matrix, Units::english, n, LIBRARY_ROWS);
  } catch (const StopError& e) {
    stop = e.info;
  }
  mv.observer = nullptr;
  matrix.observer = nullptr;

  if (obs.line == 0) {
    c.add("db-empty", Severity::error, DB, 0, "",
          "the file is empty: it needs a header line, then one record of 22 values per station "
          "(the program stops with a read error)");
    return;
  }
  const bool in_stations = stop && stop->stage == DB;
  const bool split = check_layout(obs, c);
  if (in_stations) {
    // The read stopped inside a record: the field it was reading.
    c.add("unreadable", Severity::error, DB, obs.line,
          obs.first_value_line ? field_label(static_cast<int>(std::min<std::size_t>(obs.next_item, VALUES_PER_RECORD - 1)))
                               : std::string(),
          stop->message + " (the program stops with a read error here)");
  } else if (obs.first_value_line) {
    // A read that met the end of the file part-way through a record.
    c.add("cut", Severity::error, DB, obs.first_value_line, "",
          "the last record is cut short by the end of the file: " + std::to_string(obs.next_item) +
              " of 22 values; the program drops it without a message");
  }
  check_records(obs, res, c);
  if (in_stations) return;
  // Every record is checked, as kelvor and the library read them all; the
  // interactive program reads its first MAX_ROWS and ignores the rest.
  if (obs.records.size() > static_cast<std::size_t>(MAX_ROWS)) {
    std::size_t at = 0;
    for (const auto& src : obs.records[static_cast<std::size_t>(MAX_ROWS)].src)
      if (src.line != 0 && (at == 0 || src.line < at)) at = src.line;
    c.add("over700", Severity::warning, DB, at, "",
          "more than " + std::to_string(MAX_ROWS) + " station records: kelvor2003 reads the first " +
              std::to_string(MAX_ROWS) + " and ignores the rest, from this line on (kelvor and the library read " +
              "them all)");
  }
  const std::size_t count = obs.records.size();
  if (count < static_cast<std::size_t>(MIN_POOL))
    c.add("few", Severity::error, DB, 0, "",
          std::to_string(count) + (count == 1 ? " station record" : " station records") +
              ": an estimate pools at least " + std::to_string(MIN_POOL) + " stations");

  if (!rec) {
    c.add("rec-missing", Severity::error, REC, 0, "", "the file is missing (the program stops: it cannot open it)");
    return;
  }
  if (stop) {
    // The matrix ended early or held a value the program cannot read.
    const bool ended = stop->message.find("end of input") != std::string::npos;
    if (ended) {
      std::size_t rows = 0, lines = 0;
      while (rows < count && lines + lines_of_row(rows + 1) <= rec_lines.lines.size()) lines += lines_of_row(++rows);
      c.add("rec-short", Severity::error, REC, rec_lines.lines.size(), "",
            "the file ends in row " + std::to_string(rows + 1) + " of the matrix, but the station file has " +
                std::to_string(count) + " records and each needs its row (the program stops with a read error)");
    } else {
      const std::size_t at = matrix.records_read;
      std::string field;
      if (at >= 1 && at <= rec_lines.lines.size()) {
        std::string_view l = rec_lines.lines[at - 1];
        std::size_t pos = 0;
        for (int f = 0; f < 20; ++f) {
          std::size_t col = pos + 1;
          std::string_view raw = take_field(l, pos);
          std::string t, norm;
          bool point;
          for (char ch : raw)
            if (ch != ' ') t.push_back(ch);
          if (!t.empty() && !normalise_number(t, norm, point)) {
            field = "field " + std::to_string(f + 1) + " (columns " + std::to_string(col) + "-" +
                    std::to_string(col + 3) + ")";
            break;
          }
        }
      }
      c.add("rec-unreadable", Severity::error, REC, at, field, stop->message + " (the program stops with a read error here)");
    }
    return;
  }
  check_matrix(*data, rec_lines, res, c);
  // Rows after the last one the stations need are never read.
  std::string line;
  while (read_record(matrix, line)) {
    if (line.find_first_not_of(" \t") == std::string::npos) continue;
    // A station swallowed by the record before leaves the matrix a row over.
    c.add("rec-more", split ? Severity::error : Severity::warning, REC, matrix.records_read, "",
          "more rows than the " + std::to_string(count) + " station records: the program ignores the rest, from "
          "this line on" +
              (split ? std::string(" (a station record run over two lines would leave the matrix a row over)")
                     : std::string()));
    break;
  }
}

void check_info_file(InChannel& info, Collector& c) {
  // Read as the FULL output's copy reads it: record by record.
  std::string line;
  while (read_record(info, line))
    if (line.size() > static_cast<std::size_t>(INFO_WIDTH))
      c.add("info-long", Severity::warning, INFO, info.records_read, "",
            "the line has " + std::to_string(line.size()) + " characters: the FULL output keeps the first 80");
}

CheckResult check_channels(InChannel& mv, InChannel* rec, InChannel* info) {
  CheckResult res;
  Collector c{res.findings, {}, {}};
  check_station_data(mv, rec, res, c);
  if (info)
    check_info_file(*info, c);
  else
    c.add("info-missing", Severity::warning, INFO, 0, "",
          "the documentation file is missing: the FULL output says so and goes on");
  c.finish();
  return res;
}

}  // namespace

std::size_t CheckResult::errors() const {
  std::size_t n = 0;
  for (const Finding& f : findings) n += f.severity == Severity::error;
  return n;
}

std::size_t CheckResult::warnings() const { return findings.size() - errors(); }

std::string format_finding(const Finding& f) {
  std::string s = f.file;
  if (f.line) s += ", line " + std::to_string(f.line);
  if (!f.field.empty()) s += ", " + f.field;
  s += f.severity == Severity::error ? ": error: " : ": warning: ";
  return s + f.message;
}

CheckResult check_texts(std::string_view mv664, std::optional<std::string_view> rec664,
                        std::optional<std::string_view> info) {
  const std::string mv_text(mv664), rec_text(rec664 ? *rec664 : std::string_view()),
      info_text(info ? *info : std::string_view());
  InChannel mv, rec, doc;
  mv.memory = &mv_text;
  mv.name = DB;
  rec.memory = &rec_text;
  rec.name = REC;
  doc.memory = &info_text;
  doc.name = INFO;
  return check_channels(mv, rec664 ? &rec : nullptr, info ? &doc : nullptr);
}

bool read_file(const std::string& path, std::string& text, std::string& why) {
  return read_whole_file(path, text, why);
}

CheckResult check_folder(const std::string& dir) {
  const std::string base = dir.empty() ? std::string(".") : dir;
  // The files are opened and read as the loader opens and reads them.
  InChannel mv, rec, info;
  if (!open_in(mv, base + "/" + DB)) {
    CheckResult res;
    res.findings.push_back(Finding{Severity::error, DB, 0, "",
                                   "cannot be read: it is missing or no regular file (the program stops)"});
    return res;
  }
  mv.name = DB;
  const bool have_rec = open_in(rec, base + "/" + REC);
  rec.name = REC;
  const bool have_info = open_in(info, base + "/" + INFO);
  info.name = INFO;
  CheckResult res = check_channels(mv, have_rec ? &rec : nullptr, have_info ? &info : nullptr);
  close_in(mv);
  close_in(rec);
  close_in(info);
  // A matrix file that is there but cannot be read (a pipe, a device) says
  // why instead of being called missing.
  std::string why;
  if (!have_rec) {
    if (std::FILE* f = open_regular_file(base + "/" + REC, why)) std::fclose(f);
    if (why != std::strerror(ENOENT))
      for (Finding& f : res.findings)
        if (f.file == REC && f.line == 0) f.message = "cannot be read: " + why + " (the program stops: it cannot open it)";
  }
  return res;
}

std::string verdict(const CheckResult& r) {
  auto plural = [](std::size_t n, const char* word) {
    return std::to_string(n) + " " + word + (n == 1 ? "" : "s");
  };
  std::string s = r.usable() ? "usable: " : "NOT usable: ";
  s += plural(r.stations.size(), "station") + ", " + plural(r.errors(), "error") + ", " +
       plural(r.warnings(), "warning");
  return s;
}

}  // namespace kelvor::detail::datafiles
