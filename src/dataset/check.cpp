// Checking a station data set as the interactive program reads it.
#include "dataset/check.h"
#include "numerics/via_double.h"
#include "text/textfmt.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <unordered_map>

namespace dataset {

// The index is that of the value within a record. MIN and SEC occur twice, so a name alone does
// not identify a field; field_label puts the number before it.
const char* const FIELD_NAMES[VALUES_PER_RECORD] = {
    "STATION", "LAT",   "MIN",    "SEC",    "LONG",   "MIN",    "SEC",     "EQYRS",
    "LOGCDA",  "LOGMAP", "LOGP224", "LOGSLOPE", "LOGSHAPE", "LOGQ2", "LOGQ5", "LOGQ10",
    "LOGQ25",  "LOGQ50", "LOGQ100", "C2",     "C25",    "C100"};

namespace {

const char* const DB = "mv664.dat";
const char* const REC = "rec664.txt";
const char* const INFO = "kelvor_info.txt";
constexpr std::size_t MAX_PER_KIND = 20;  // findings of one kind shown; the rest counted

std::string shown(std::string_view tok) {
  std::string s;
  // Text from the file is cut to 24 characters and its control and non-ASCII bytes become question
  // marks, so a broken file cannot split or flood a message.
  for (char c : tok.substr(0, 24)) s.push_back((c >= 32 && c < 127) ? c : '?');
  if (tok.size() > 24) s += "...";
  return s;
}

std::string num(double v) {
  char buf[64];
  // Nine significant digits keep neighbouring 32-bit reals apart, so a message never shows two
  // different values as the same number.
  std::snprintf(buf, sizeof buf, "%.9g", v);
  return buf;
}

// Findings, at most MAX_PER_KIND of each kind; the rest counted and summed up.
struct Collector {
  // This refers to the findings of the result being built, so the result must outlive the
  // collector, and finish must run after the last add.
  std::vector<Finding>& out;
  std::map<std::string, std::size_t> count;
  std::map<std::string, Finding> first_dropped;

  void add(const std::string& kind, Severity sev, const std::string& file, std::size_t line,
           const std::string& field, const std::string& message) {
    std::size_t& n = count[kind];
    ++n;
    Finding f{sev, file, line, field, message};
    // The 21st finding of a kind is set aside as the sample for the closing summary; later ones
    // are merely counted.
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

// The lines of a text: LF ends a line; one CR before it belongs to the line
// end, as the program's input channels read it. A last line without LF counts.
std::vector<std::string_view> split_lines(std::string_view text) {
  // The pieces are views into the text, which must stay alive as long as they are used. "a\n\nb"
  // gives three lines with the middle one empty, while "a\n" gives one, as nothing follows the
  // last line end.
  std::vector<std::string_view> lines;
  std::size_t p = 0;
  while (p < text.size()) {
    std::size_t e = text.find('\n', p);
    if (e == std::string_view::npos) e = text.size();
    std::string_view l = text.substr(p, e - p);
    if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
    lines.push_back(l);
    p = e + 1;
  }
  return lines;
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }


// A free-form real: false when unreadable; `range` set when well formed but
// beyond a 32-bit real.
bool read_real(std::string_view tok, float& v, bool& range, double* exact = nullptr) {
  std::string norm;
  bool point;
  range = false;
  if (!normalise_number(tok, norm, point)) return false;
  // The text is converted straight to 32 bits, so it is rounded once. On failure v keeps its old
  // content, and the double in exact lets the caller see what the rounding changed.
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
// Station file

struct ValueSource {
  std::size_t line = 0;  // where the value of the current record came from (0: kept)
  std::string text;      // its token
};

void check_station_file(std::string_view text, CheckResult& res, Collector& c) {
  // The walk below follows the rules of a free-form list read: values split by blanks or commas,
  // records that may span lines, r*v repeats, and "/" to stop early. Each completed record is
  // added to res.stations, and that count later fixes the size of the matrix.
  std::vector<std::string_view> lines = split_lines(text);
  if (lines.empty()) {
    c.add("db-empty", Severity::error, DB, 0, "",
          "the file is empty: it needs a header line, then one record of 22 values per station "
          "(the program stops with a read error)");
    return;
  }
  // Line 1 is the header. Does it read as a whole station record?
  {
    std::string_view l = lines[0];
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
    // A header of words, or one with fewer than 22 numbers, passes. Only a line in which every
    // item is a number and at least 22 are present is taken for a lost station.
    if (all_numbers && good >= static_cast<std::size_t>(VALUES_PER_RECORD))
      c.add("header", Severity::error, DB, 1, "",
            "line 1 reads as a complete station record, but the program skips line 1 as the header: the "
            "header line is probably missing and this station would be lost (add a header line)");
  }

  float v[VALUES_PER_RECORD] = {};  // one set of read variables serves every record, as in the loader
  ValueSource src[VALUES_PER_RECORD];
  std::size_t ln = 1;  // index of the next line to read (0-based into lines)
  std::unordered_map<float, std::size_t> seen;  // station number -> line of its first record

  while (true) {
    if (res.stations.size() == static_cast<std::size_t>(MAX_STATIONS)) {
      // Anything left besides blank lines is ignored.
      for (std::size_t k = ln; k < lines.size(); ++k) {
        if (lines[k].find_first_not_of(" \t") == std::string_view::npos) continue;
        c.add("over700", Severity::warning, DB, k + 1, "",
              "more than 700 station records: the program reads the first 700 and ignores the rest, from "
              "this line on");
        break;
      }
      break;
    }
    if (ln >= lines.size()) break;  // end of file before a record: normal end
    StationRecord rec;
    std::size_t k = 0;             // values filled
    std::size_t at = ln;           // current line index
    // After the increment, at is the index of the next line and also the number, counted from 1,
    // of the line now in l. Findings use it in the second sense.
    std::string_view l = lines[at++];
    std::size_t p = 0;
    std::size_t first_value_line = 0;
    bool ended_by_eof = false, bad = false;
    // Clearing the line alone is enough: the text of a source is looked at only when its line is
    // not 0.
    for (ValueSource& s : src) s.line = 0;
    while (k < static_cast<std::size_t>(VALUES_PER_RECORD)) {
      while (p < l.size() && is_blank(l[p])) ++p;
      // A line that runs out before 22 values have been found is continued on the next one, and
      // blank lines are passed over in the same way.
      if (p >= l.size()) {
        if (at >= lines.size()) {
          ended_by_eof = true;
          break;
        }
        l = lines[at++];
        p = 0;
        continue;
      }
      if (!first_value_line) first_value_line = at;
      char ch = l[p];
      if (ch == '/') {
        c.add("slash", Severity::warning, DB, at, field_label(static_cast<int>(k)),
              "\"/\" ends the record after " + std::to_string(k) +
                  " values: the rest keep the values of the record before");
        // A full count ends the loop. The values not reached stay in v from the record before, or
        // 0 in the first record, and their source line stays 0.
        k = VALUES_PER_RECORD;
        break;
      }
      if (ch == ',') {
        c.add("empty", Severity::warning, DB, at, field_label(static_cast<int>(k)),
              "empty value: it keeps the value of the record before");
        ++p;
        ++k;
        continue;
      }
      std::size_t s = p;
      while (p < l.size() && !is_blank(l[p]) && l[p] != ',' && l[p] != '/') ++p;
      std::string_view tok = l.substr(s, p - s);
      while (p < l.size() && is_blank(l[p])) ++p;
      // One comma after a value, with or without blanks before it, belongs to that value. In
      // "5,,6" the second comma is therefore met at the top of the loop and counts as an empty
      // value.
      if (p < l.size() && l[p] == ',') ++p;
      std::size_t repeat = 1;
      std::size_t star = tok.find('*');
      if (star != std::string_view::npos) {
        std::string_view count = tok.substr(0, star);
        // Six digits at most keep the accepted count at 999999 or below. A longer string of digits
        // is refused whatever number the loop arrives at.
        bool ok = !count.empty() && count.size() <= 6;
        repeat = 0;
        for (char d : count) {
          if (!is_digit(d)) ok = false;
          else repeat = repeat * 10 + static_cast<std::size_t>(d - '0');
        }
        if (!ok || repeat == 0) {
          c.add("unreadable", Severity::error, DB, at, field_label(static_cast<int>(k)),
                "\"" + shown(tok) + "\" is not a number (a repeat count r*v needs r from 1 to 999999)");
          bad = true;
          // A faulty item still takes up one position, so the fields after it keep their right
          // numbers and can be checked in the same pass.
          ++k;
          continue;
        }
        tok = tok.substr(star + 1);
        if (tok.empty()) {
          c.add("empty", Severity::warning, DB, at, field_label(static_cast<int>(k)),
                std::to_string(repeat) + "* leaves " + std::to_string(repeat) +
                    " values as the record before had them");
          // This may take k past 22, which simply ends the loop. v is left alone, so the skipped
          // values are those of the record before.
          k += repeat;
          continue;
        }
      }
      // "3*1.5" fills three positions in a row. A repeat that reaches past the 22nd value is cut
      // off there.
      for (std::size_t r = 0; r < repeat && k < static_cast<std::size_t>(VALUES_PER_RECORD); ++r, ++k) {
        float x;
        bool range;
        if (!read_real(tok, x, range)) {
          c.add("unreadable", Severity::error, DB, at, field_label(static_cast<int>(k)),
                "\"" + shown(tok) + (range ? "\" is out of range for a 32-bit real" : "\" is not a number") +
                    " (the program stops with a read error here)");
          bad = true;
          continue;
        }
        v[k] = x;
        src[k].line = at;
        src[k].text = std::string(tok);
      }
    }
    // Blank lines at the end of the file also set ended_by_eof, so this test has to come before
    // the next one, or they would be reported as a record cut short.
    if (!first_value_line) {  // only blank lines up to the end
      break;
    }
    if (ended_by_eof) {
      c.add("cut", Severity::error, DB, first_value_line, "",
            "the last record is cut short by the end of the file: " + std::to_string(k) +
                " of 22 values; the program drops it without a message");
      break;
    }
    rec.line = first_value_line;
    rec.last_line = at;
    // The rest of the last line is dropped.
    std::string_view rest = p < l.size() ? l.substr(p) : std::string_view();
    if (rest.find_first_not_of(" \t,") != std::string_view::npos) {
      if (at != first_value_line)
        c.add("runs-into", Severity::error, DB, first_value_line, "",
              "the record has fewer than 22 values on its line and runs into line " + std::to_string(at) +
                  ", taking values from it; the rest of line " + std::to_string(at) +
                  " is ignored (a value missing on line " + std::to_string(first_value_line) + "?)");
      else
        c.add("extra", Severity::warning, DB, at, "",
              "values after the 22nd are ignored: \"" + shown(rest) + "\"");
    }
    // The next record starts on a fresh line, whatever was left over on this one.
    ln = at;
    if (bad) {
      // A record with a fault is stored with its line numbers but without values. It still counts
      // towards the number of matrix rows that check_concurrent_file expects.
      res.stations.push_back(rec);  // counted, so that later line numbers stay right
      continue;
    }
    for (int j = 0; j < VALUES_PER_RECORD; ++j) rec.value[j] = v[j];
    // Line of a value for findings: where it was read, or the record's first line.
    auto line_of = [&](int j) { return src[j].line ? src[j].line : first_value_line; };
    auto err = [&](const std::string& kind, int j, const std::string& msg) {
      c.add(kind, Severity::error, DB, line_of(j), field_label(j), msg);
    };
    auto warn = [&](const std::string& kind, int j, const std::string& msg) {
      c.add(kind, Severity::warning, DB, line_of(j), field_label(j), msg);
    };

    // Station number.
    float stn = v[0];
    // A station number that was not read in this record has no text to examine. It is the number
    // of the record before, and the duplicate test below reports it.
    if (src[0].line) {
      float f;
      bool range;
      double exact = 0.0;
      read_real(src[0].text, f, range, &exact);
      // The same text is compared as a 32-bit and as a 64-bit number. 16777217 reads as 16777216
      // and fails here; 16777218 is held exactly and is caught by the size test that follows.
      if (static_cast<double>(f) != exact)
        err("station-inexact", 0,
            "station number " + shown(src[0].text) + " is not held exactly by a 32-bit real (it reads as " +
                num(f) + "); station numbers must be whole numbers below 16777216");
      else if (std::fabs(f) > 16777216.0f)
        err("station-inexact", 0, "station number " + shown(src[0].text) + " is above 16777216: neighbouring "
                                  "numbers cannot be told apart in a 32-bit real");
      else if (f != std::trunc(f) || f <= 0.0f)
        warn("station-odd", 0, "station number " + shown(src[0].text) + " is not a positive whole number");
    }
    auto dup = seen.find(stn);
    if (dup != seen.end())
      err("duplicate", 0, "station number " + num(stn) + " is already the station of line " +
                              std::to_string(dup->second));
    else
      seen.emplace(stn, first_value_line);

    // Positions.
    auto range_check = [&](int j, float lo, float hi, const char* what) {
      // Negating the inside test makes a NaN count as outside.
      if (!(v[j] >= lo && v[j] <= hi))
        err("position", j, std::string(what) + " " + num(v[j]) + " is outside " + num(lo) + ".." + num(hi));
    };
    range_check(1, -90.0f, 90.0f, "latitude degrees");
    range_check(4, 0.0f, 180.0f, "longitude degrees (west, positive)");
    for (int j : {2, 3, 5, 6}) range_check(j, 0.0f, 60.0f, j == 2 || j == 5 ? "minutes" : "seconds");
    // The parts can each be in range while their sum is not: 90 degrees 30 minutes is 90.5. The
    // sum is tested only if the degrees passed on their own, so that one fault is not reported
    // twice.
    float lat = ((v[3] / 60.0f) + v[2]) / 60.0f + v[1];
    float lon = ((v[6] / 60.0f) + v[5]) / 60.0f + v[4];
    if (v[1] >= -90.0f && v[1] <= 90.0f && !(lat >= -90.0f && lat <= 90.0f))
      err("position", 1, "the latitude " + num(lat) + " degrees is outside -90..90");
    if (v[4] >= 0.0f && v[4] <= 180.0f && !(lon >= 0.0f && lon <= 180.0f))
      err("position", 4, "the longitude " + num(lon) + " degrees is outside 0..180");

    if (!(v[7] > 0.0f)) err("years", 7, "equivalent years of record " + num(v[7]) + " must be above 0");

    // Logarithms: the power of ten must be a finite 32-bit real above zero.
    struct Plausible {
      // j is the index in v, and lo and hi bound the logarithm, not the natural value: -3 to 6 for
      // the drainage area means 0.001 to 1000000 square miles.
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
      // This mainly catches natural values in a logarithm column. An area of 250 would mean
      // 10^250, which overflows and is an error; 12.5 stays finite but lies above 6, so it gets
      // the warning.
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
    // Indices 13 to 18 hold the peaks from Q2 to Q100, so the loop starts at the second. Equal
    // neighbours are an error too.
    for (int j = 14; j <= 18; ++j)
      if (!(v[j] > v[j - 1]))
        err("quantiles", j, std::string(FIELD_NAMES[j]) + " " + num(v[j]) + " is not above " + FIELD_NAMES[j - 1] +
                                " " + num(v[j - 1]) + ": the peaks must rise from Q2 to Q100");
    res.stations.push_back(rec);
  }
  std::size_t n = res.stations.size();
  // Records with faults are included in this count.
  if (n < static_cast<std::size_t>(MIN_STATIONS))
    c.add("few", Severity::error, DB, 0, "",
          std::to_string(n) + (n == 1 ? " station record" : " station records") +
              ": an estimate pools at least 20 stations");
}

// ---------------------------------------------------------------------------
// Concurrent-record file

// One 20F4.0 field from column `pos` of the line, as the laid-out read takes
// it: 4 columns, ending early at a comma.
std::string_view take_field(std::string_view l, std::size_t& pos) {
  // A position past the end of the line is pulled back to it, which gives an empty field. Short
  // lines therefore read as if they were filled up with blanks.
  std::size_t begin = pos < l.size() ? pos : l.size();
  std::size_t end = begin + 4 < l.size() ? begin + 4 : l.size();
  for (std::size_t k = begin; k < end; ++k)
    if (l[k] == ',') {
      // The comma is skipped and the next field starts right after it, not at the next multiple of
      // 4: "12,345 " gives "12" and then "345 ".
      pos = k + 1;
      return l.substr(begin, k - begin);
    }
  pos += 4;
  return l.substr(begin, end - begin);
}

void check_concurrent_file(std::string_view text, CheckResult& res, Collector& c) {
  std::vector<std::string_view> lines = split_lines(text);
  // The size of the triangle comes from the station file, so check_station_file must have run on
  // res first.
  const std::size_t n = res.stations.size();
  std::size_t ln = 0;
  res.concurrent.assign(n, {});
  std::vector<std::vector<std::size_t>> where(n);  // line of each value
  bool complete = true;
  for (std::size_t i = 0; i < n && complete; ++i) {
    std::vector<float>& row = res.concurrent[i];
    // The row starts out as zeros, which is the value a blank or unreadable field keeps.
    row.assign(i + 1, 0.0f);
    where[i].assign(i + 1, 0);
    std::size_t j = 0;
    // Each row begins on a new line and takes as many lines of 20 fields as it needs: row 45 takes
    // three, with 20, 20 and 5 values.
    while (j <= i) {
      if (ln >= lines.size()) {
        c.add("rec-short", Severity::error, REC, lines.size(), "",
              "the file ends in row " + std::to_string(i + 1) + " of the matrix, but the station file has " +
                  std::to_string(n) + " records and each needs its row (the program stops with a read error)");
        complete = false;
        break;
      }
      std::string_view l = lines[ln++];
      std::size_t pos = 0;
      // f counts the fields on the line and j the values of the row, so both advance together and
      // either can end the line.
      for (int f = 0; f < 20 && j <= i; ++f, ++j) {
        std::size_t col = pos + 1;
        std::string_view raw = take_field(l, pos);
        std::string label = "field " + std::to_string(f + 1) + " (columns " + std::to_string(col) + "-" +
                            std::to_string(col + 3) + ", station " + std::to_string(j + 1) + ")";
        std::string t;
        bool inner_blank = false, seen_text = false, gap = false;
        // Blanks are taken out and the rest is joined, so "1 2 " reads as 12. Blanks before or
        // after the digits are normal; only text that follows a gap sets inner_blank.
        for (char ch : raw) {
          if (ch == ' ') {
            if (seen_text) gap = true;
            continue;
          }
          if (gap) inner_blank = true;
          seen_text = true;
          t.push_back(ch);
        }
        where[i][j] = ln;
        if (t.empty()) continue;  // blank reads as 0
        std::string norm;
        bool point;
        float x = 0.0f;
        if (!normalise_number(t, norm, point) || !std::isfinite(x = std::strtof(norm.c_str(), nullptr))) {
          c.add("rec-unreadable", Severity::error, REC, ln, label,
                "\"" + shown(raw) + "\" is not a number (the program stops with a read error here)");
          continue;
        }
        if (inner_blank)
          c.add("rec-blanks", Severity::error, REC, ln, label,
                "\"" + shown(raw) + "\" has blanks between its digits and reads as " + num(x) +
                    ": fields are 4 columns wide, right-aligned (was the file written free-form?)");
        row[j] = x;
      }
      // The rest of the line is skipped.
      std::string_view rest = pos < l.size() ? l.substr(pos) : std::string_view();
      // If the row is complete, the extra text suggests a full matrix instead of a triangle. If it
      // is not, the text stands behind the 20th field and the row goes on with the next line.
      if (rest.find_first_not_of(' ') != std::string_view::npos)
        c.add("rec-extra", Severity::error, REC, ln, "",
              j > i ? "row " + std::to_string(i + 1) + " takes " + std::to_string(i + 1) +
                          " values, but its line holds more (\"" + shown(rest) +
                          "\" is ignored): the file holds the lower triangle, row i with i values"
                    : "text after the 20th field (column 80) is ignored: \"" + shown(rest) + "\"");
    }
  }
  // have_concurrent stays false for a file that ends early, which is how export_matrix_csv knows
  // not to use the rows read so far.
  if (!complete) return;
  res.have_concurrent = true;
  for (std::size_t k = ln; k < lines.size(); ++k) {
    if (lines[k].find_first_not_of(" \t") == std::string_view::npos) continue;
    c.add("rec-more", Severity::warning, REC, k + 1, "",
          "more rows than the " + std::to_string(n) + " station records: the program ignores the rest, from this "
          "line on");
    // One warning covers everything that follows, so the search stops at the first line that is
    // not blank.
    break;
  }
  auto label = [&](std::size_t, std::size_t j) {
    return "station " + std::to_string(j + 1) + " (record of line " + std::to_string(res.stations[j].line) + ")";
  };
  // This is a second pass because a pair is compared with both stations' own years, and row i has
  // its own at the very end.
  for (std::size_t i = 0; i < n; ++i) {
    const std::vector<float>& row = res.concurrent[i];
    for (std::size_t j = 0; j <= i; ++j) {
      float x = row[j];
      std::string at = "row " + std::to_string(i + 1) + ", ";
      if (x < 0.0f) {
        c.add("rec-negative", Severity::error, REC, where[i][j], label(i, j),
              at + "column " + std::to_string(j + 1) + ": " + num(x) + " concurrent years is negative");
      } else if (j == i && x == 0.0f) {
        c.add("rec-diagonal", Severity::error, REC, where[i][j], label(i, j),
              at + "the station's own years of record (the diagonal) are 0: its sampling covariance is undefined");
      } else if (j < i) {
        // With 30 own years for station i and 12 for station j, a shared count of 15 is reported
        // against j. If both are exceeded, the message names i.
        float own_i = res.concurrent[i][i], own_j = res.concurrent[j][j];
        // A diagonal of 0 is reported once, not with every pair of its station.
        if (own_i > 0.0f && own_j > 0.0f && (x > own_i || x > own_j))
          c.add("rec-above", Severity::error, REC, where[i][j], label(i, j),
                at + "column " + std::to_string(j + 1) + ": " + num(x) + " concurrent years is more than " +
                    (x > own_i ? "station " + std::to_string(i + 1) + "'s own " + num(own_i)
                               : "station " + std::to_string(j + 1) + "'s own " + num(own_j)));
      }
    }
  }
}

void check_info_file(std::string_view text, Collector& c) {
  std::vector<std::string_view> lines = split_lines(text);
  for (std::size_t k = 0; k < lines.size(); ++k)
    if (lines[k].size() > static_cast<std::size_t>(INFO_WIDTH))
      c.add("info-long", Severity::warning, INFO, k + 1, "",
            "the line has " + std::to_string(lines[k].size()) + " characters: the FULL output keeps the first 80");
}

}  // namespace

std::size_t CheckResult::errors() const {
  // This counts the entries in the list, not the faults in the files: 23 duplicates appear as 20
  // findings and a summary, and so count as 21.
  std::size_t n = 0;
  for (const Finding& f : findings) n += f.severity == Severity::error;
  return n;
}

// Whatever is not an error counts as a warning.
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
  CheckResult res;
  Collector c{res.findings, {}, {}};
  // The station file comes first because the matrix check needs its record count and line numbers.
  check_station_file(mv664, res, c);
  // An absent text and an empty one are different cases: the first is reported as a missing file,
  // the second is read and found too short for the stations.
  if (rec664)
    check_concurrent_file(*rec664, res, c);
  else
    c.add("rec-missing", Severity::error, REC, 0, "", "the file is missing (the program stops: it cannot open it)");
  if (info)
    check_info_file(*info, c);
  else
    c.add("info-missing", Severity::warning, INFO, 0, "",
          "the documentation file is missing: the FULL output says so and goes on");
  // The summaries are written here, once the checks of all three texts have added their findings.
  c.finish();
  return res;
}

bool read_file(const std::string& path, std::string& text, std::string& why) {
  return read_whole_file(path, text, why);
}

CheckResult check_folder(const std::string& dir) {
  std::string db, rec, info, why;
  std::string base = dir.empty() ? std::string(".") : dir;
  // Without the station file there is nothing to measure the matrix against, so this one finding
  // is the whole result.
  if (!read_file(base + "/" + DB, db, why)) {
    CheckResult res;
    res.findings.push_back(Finding{Severity::error, DB, 0, "", "cannot be read: " + why + " (the program stops)"});
    return res;
  }
  bool have_rec = read_file(base + "/" + REC, rec, why);
  // The info file has its own reason string because why must still hold the reason for the matrix
  // file when it is compared below.
  std::string why_info;
  bool have_info = read_file(base + "/" + INFO, info, why_info);
  CheckResult res = check_texts(db, have_rec ? std::optional<std::string_view>(rec) : std::nullopt,
                                have_info ? std::optional<std::string_view>(info) : std::nullopt);
  // A matrix file that is there but cannot be read (a pipe, a device, a
  // failing disk) says why instead of being called missing.
  const std::string absent = std::strerror(ENOENT);
  if (!have_rec && why != absent)
    for (Finding& f : res.findings)
      if (f.file == REC && f.line == 0) f.message = "cannot be read: " + why + " (the program stops: it cannot open it)";
  return res;
}

std::string verdict(const CheckResult& r) {
  // The word takes an s except after exactly 1, so a result reads like "usable: 120 stations, 0
  // errors, 1 warning".
  auto plural = [](std::size_t n, const char* word) {
    return std::to_string(n) + " " + word + (n == 1 ? "" : "s");
  };
  std::string s = r.usable() ? "usable: " : "NOT usable: ";
  s += plural(r.stations.size(), "station") + ", " + plural(r.errors(), "error") + ", " +
       plural(r.warnings(), "warning");
  return s;
}

}  // namespace dataset
