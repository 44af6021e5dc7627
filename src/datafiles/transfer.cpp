// Station data sets to and from CSV.
#include "datafiles/transfer.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>

#include "core/constants.h"
#include "core/records.h"
#include "database/station_data.h"
#include "text/csv.h"
#include "numerics/via_double.h"

namespace kelvor::detail::datafiles {

// The order is fixed: read_stations stores column k of this list in Station::v[k], and
// export_stations_csv pushes its fields in the same sequence. The loops spell out index ranges
// such as 4 to 14 for the columns turned into logarithms, so adding or moving a column means
// changing those too.
const char* const STATION_COLUMNS[kelvor::N_COLUMNS] = {"station", "lat",   "lon", "years", "area_sqmi", "map_in",
                                         "p224_in", "slope_ftmi", "shape", "q2", "q5", "q10",
                                         "q25",     "q50",   "q100", "c2", "c25", "c100"};

namespace {

std::string printf_g(double v, int digits) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*g", digits, v);
  return buf;
}

// The buffer is large because a double in fixed notation can need over 300 digits before the
// point. A result made up of a minus sign and zeros loses the sign: -0.000001 at 5 decimals gives
// 0.00000.
std::string printf_f(double v, int decimals) {
  char buf[512];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
  std::string s = buf;
  if (s[0] == '-' && s.find_first_not_of("-0.") == std::string::npos) s.erase(0, 1);  // no "-0.00000"
  return s;
}

// The shortest text that reads back as the same 32-bit real.
std::string shortest_float(float f) {
  const double d = static_cast<double>(f);
  // Whole numbers are written out in full here, since the loop below would turn 1200000 into
  // 1.2e+06.
  if (f == std::trunc(f) && std::fabs(f) < 1e9f) return printf_f(d, 0);
  // Nine significant digits tell any two 32-bit reals apart, so a number returns from inside the
  // loop: 0.1f already at p = 1. The line after it serves a NaN, which compares equal to nothing.
  for (int p = 1; p <= 9; ++p) {
    std::string s = printf_g(d, p);
    if (std::strtof(s.c_str(), nullptr) == f) return s;
  }
  return printf_g(d, 9);
}

// 10^v with the fewest digits whose log10 rounds to the same 32-bit real.
std::string natural(float v) {
  double x = std::pow(10.0, static_cast<double>(v));
  // The test runs back through log10 because the logarithm is what has to survive, not x itself.
  // The real nearest 2.30103 gives about 199.99997; six digits print 200, whose log10 rounds to
  // the same real, so 200 is returned.
  for (int p = 6; p <= 12; ++p) {
    std::string s = printf_g(x, p);
    if (static_cast<float>(std::log10(std::strtod(s.c_str(), nullptr))) == v) return s;
  }
  return printf_g(x, 17);
}

// The argument points at three neighbouring values: degrees, minutes, seconds. 38, 30 and 36 give
// 38 + 0.5 + 0.01 = 38.51.
double decimal_degrees(const float* v) {
  return static_cast<double>(v[0]) + static_cast<double>(v[1]) / 60.0 + static_cast<double>(v[2]) / 3600.0;
}

}  // namespace

std::string export_stations_csv(const CheckResult& data) {
  std::vector<std::string> header(STATION_COLUMNS, STATION_COLUMNS + 18);
  std::string out = csv_row(header);
  for (const StationRecord& r : data.stations) {
    const float* v = r.value;
    std::vector<std::string> f;
    f.push_back(shortest_float(v[0]));
    // Six decimals are finer than the hundredth of a second that dms writes on import (about
    // 0.0000028 degree), so seconds given to hundredths survive the round trip.
    f.push_back(printf_f(decimal_degrees(v + 1), 6));
    // The record holds west longitude as a positive number and the CSV as a negative one, hence
    // the sign. A longitude of 0 stays free of a minus because printf_f drops it.
    f.push_back(printf_f(-decimal_degrees(v + 4), 6));
    f.push_back(shortest_float(v[7]));
    // Values 8 to 18 are held as base-10 logarithms and go out as natural values. The climate
    // factors at 19 to 21 are not logarithms and are written as held.
    for (int k = 8; k <= 18; ++k) f.push_back(natural(v[k]));
    for (int k = 19; k <= 21; ++k) f.push_back(shortest_float(v[k]));
    out += csv_row(f);
  }
  return out;
}

std::string export_matrix_csv(const CheckResult& data) {
  const std::size_t n = data.stations.size();
  std::vector<std::string> header{"station"};
  for (const StationRecord& r : data.stations) header.push_back(shortest_float(r.value[0]));
  std::string out = csv_row(header);
  for (std::size_t i = 0; i < n; ++i) {
    std::vector<std::string> row{header[i + 1]};
    for (std::size_t j = 0; j < n; ++j) {
      float x = 0.0f;
      // Just the lower triangle is stored, so a cell above the diagonal is taken from its mirror:
      // i = 2, j = 5 reads concurrent[5][2]. Without a complete matrix the cells are written as 0.
      if (data.have_concurrent) x = j <= i ? data.concurrent[i][j] : data.concurrent[j][i];
      row.push_back(shortest_float(x));
    }
    out += csv_row(row);
  }
  return out;
}

namespace {

std::string join(const std::vector<std::string>& v) {
  std::string s;
  for (const std::string& x : v) s += (s.empty() ? "" : "\n") + x;
  return s;
}

}  // namespace

// The base class is built first and joins the texts while p still holds them; after that p is
// moved into the member. The message and the list therefore carry the same problems.
ImportError::ImportError(std::vector<std::string> p) : std::runtime_error(join(p)), problems(std::move(p)) {}

namespace {

constexpr std::size_t MAX_PROBLEMS = 30;

struct Problems {
  // Faults are gathered here so that one run can report many of them. build_import calls
  // throw_if_any between its stages, so a later stage starts with an empty list and works on input
  // that passed the earlier ones.
  std::vector<std::string> list;
  std::size_t dropped = 0;
  void add(const std::string& s) {
    // The list stops growing at 30 messages and the rest are counted. With 34 problems the
    // exception carries 30 messages and a line saying that there are 4 more.
    if (list.size() < MAX_PROBLEMS) list.push_back(s);
    else ++dropped;
  }
  void add(const CsvError& e) { add(std::string(e.what())); }
  void throw_if_any() {
    if (list.empty()) return;
    if (dropped) list.push_back("... and " + std::to_string(dropped) + " more problems");
    throw ImportError(list);
  }
};

struct Station {
  // The line is that of the CSV row, kept for messages. The values are in natural units in the
  // order of STATION_COLUMNS, and number is v[0] as an integer, set once v[0] has passed its range
  // test.
  std::size_t line;
  double v[18];
  long number;
};

// Right-aligned in `width` columns, with at least one blank before it.
std::string column(const std::string& s, std::size_t width) {
  // A text that fills or overruns its width still gets a blank, so that it cannot merge with the
  // value before it: 36.25 in 4 columns takes 6 and shifts what follows.
  if (s.size() >= width) return " " + s;
  return std::string(width - s.size(), ' ') + s;
}

// The fewest decimals from `min` to 7 that give back the same 32-bit real.
std::string decimals_for(double v, int min) {
  float f = static_cast<float>(v);
  // Starting from 3 decimals, 0.12345 fails at 3 and 4 and is returned at 5. A value that would
  // need more than 7 is rounded to 7.
  for (int d = min; d <= 7; ++d) {
    std::string s = printf_f(v, d);
    if (std::strtof(s.c_str(), nullptr) == f) return s;
  }
  return printf_f(v, 7);
}

// Degrees, minutes, seconds of |x| with seconds to hundredths.
std::string dms(double x) {
  // The angle becomes whole hundredths of a second before it is split, so rounding carries into
  // minutes and degrees and the seconds never come out as 60. 38.51 gives 13863600: 38 degrees, 30
  // minutes and 3600 hundredths, written as 36.
  long long h = std::llround(std::fabs(x) * 360000.0);
  long long d = h / 360000, m = h / 6000 % 60, cs = h % 6000;
  std::string s = cs % 100 == 0 ? std::to_string(cs / 100) : printf_f(static_cast<double>(cs) / 100.0, 2);
  return column(std::to_string(d), 4) + column(std::to_string(m), 4) + column(s, 4);
}

bool whole(double v) { return std::isfinite(v) && v == std::trunc(v); }

std::vector<Station> read_stations(const CsvTable& t, Problems& pr) {
  std::size_t col[18];
  bool missing = false;
  for (int k = 0; k < 18; ++k) {
    try {
      col[k] = require_column(t, STATION_COLUMNS[k]);
    } catch (const CsvError& e) {
      pr.add(e);
      missing = true;
    }
  }
  std::vector<Station> out;
  // The rows cannot be read without the index of each column, so the missing columns are reported
  // together and the rows are left alone.
  if (missing) return out;
  std::map<long, std::size_t> seen;
  for (const CsvRow& row : t.rows) {
    Station s{row.line, {}, 0};
    bool ok = true;
    for (int k = 0; k < 18; ++k) {
      try {
        s.v[k] = field_double(t, row, col[k]);
      } catch (const CsvError& e) {
        pr.add(e);
        ok = false;
      }
    }
    // The range tests below need numbers in all 18 fields. A row with an unreadable field is
    // therefore reported for that alone and does not enter seen.
    if (!ok) continue;
    auto bad = [&](int k, const std::string& msg) {
      pr.add(csv_error_at(t, row, col[k], msg).what());
      ok = false;
    };
    const double* v = s.v;
    // 16777216 is 2^24, above which a 32-bit real no longer holds each whole number: 16777217
    // would read back as 16777216. The limit also keeps the cast to long in range.
    if (!whole(v[0]) || v[0] < 1 || v[0] >= 16777216)
      bad(0, "\"" + shown_text(field_text(row, col[0])) +
                 "\": a station number must be a whole number from 1 to 16777215 (the program holds it as a "
                 "32-bit real)");
    else {
      s.number = static_cast<long>(v[0]);
      auto it = seen.find(s.number);
      if (it != seen.end())
        bad(0, "station " + std::to_string(s.number) + " is already in line " + std::to_string(it->second));
      else
        seen.emplace(s.number, row.line);
    }
    // The test is the negation of "inside the range" so that a NaN, which fails each comparison,
    // is refused as well.
    if (!(v[1] >= 0 && v[1] <= 90))
      bad(1, "latitude " + shown_text(field_text(row, col[1])) +
                 " must be from 0 to 90 degrees north (southern latitudes cannot be written in the program's "
                 "degrees-minutes-seconds)");
    if (!(v[2] >= -180 && v[2] <= 0))
      bad(2, "longitude " + shown_text(field_text(row, col[2])) +
                 " must be from -180 to 0: west longitudes are negative (Morva lies near -97 to -105)");
    if (!(v[3] > 0)) bad(3, "equivalent years of record must be above 0");
    for (int k = 4; k <= 14; ++k) {
      if (!(v[k] > 0)) {
        bad(k, std::string(STATION_COLUMNS[k]) + " must be above 0 (the program holds its logarithm)");
        continue;
      }
      double lg = std::log10(v[k]);
      // This goes the way the value will go later: logarithm, 32-bit real, power of ten. A value
      // of 1e40 has the logarithm 40, whose power exceeds the largest 32-bit real (about 3.4e38),
      // and is refused here with its CSV line.
      float lf = static_cast<float>(lg);
      float back = pow10_via_double(lf);
      if (!std::isfinite(back) || !(back > 0.0f))
        bad(k, std::string(STATION_COLUMNS[k]) + " is beyond what a 32-bit real holds");
    }
    // Peaks are compared as they will be written. 100000 and 100000.5 differ, but both logarithms
    // print as 5.00000, and check_station_file demands a strict rise. The test waits for ok
    // because the logarithms exist only for values above 0.
    if (ok)
      for (int k = 10; k <= 14; ++k)
        if (!(std::stod(printf_f(std::log10(v[k]), 5)) > std::stod(printf_f(std::log10(v[k - 1]), 5))))
          bad(k, std::string(STATION_COLUMNS[k]) + " must be above " + STATION_COLUMNS[k - 1] +
                     " (to the 5 decimals of its logarithm): the peaks must rise from q2 to q100");
    for (int k = 15; k <= 17; ++k)
      if (!std::isfinite(static_cast<float>(v[k]))) bad(k, "beyond what a 32-bit real holds");
    if (ok) out.push_back(s);
  }
  return out;
}

// Concurrent years (lower triangle) from the periods CSV.
std::vector<std::vector<int>> from_periods(const CsvTable& t, const std::vector<Station>& st,
                                           const std::string& stations_name, Problems& pr) {
  std::map<long, std::size_t> index;
  for (std::size_t k = 0; k < st.size(); ++k) index[st[k].number] = k;
  // A set counts a year once however often it is listed: the periods 1950-1955 and 1953-1960 give
  // 11 years, not 14.
  std::vector<std::set<int>> years(st.size());
  std::size_t c_station = 0, c_begin = 0, c_end = 0, c_year = 0;
  bool by_year = false;
  try {
    c_station = require_column(t, "station");
    // The year form is chosen only when there is no begin column; a file that has both is read as
    // periods.
    if (find_column(t, "year") && !find_column(t, "begin")) {
      by_year = true;
      c_year = require_column(t, "year");
    } else {
      c_begin = require_column(t, "begin");
      c_end = require_column(t, "end");
    }
  } catch (const CsvError& e) {
    pr.add(std::string(e.what()) + "; a periods file has the columns station,begin,end or station,year");
    // The empty matrix goes no further, because the problem just added makes build_import throw.
    return {};
  }
  for (const CsvRow& row : t.rows) {
    try {
      double sn = field_double(t, row, c_station);
      auto it = whole(sn) ? index.find(static_cast<long>(sn)) : index.end();
      if (it == index.end()) {
        pr.add(csv_error_at(t, row, c_station,
                            "station " + shown_text(field_text(row, c_station)) + " is not in " + stations_name)
                   .what());
        continue;
      }
      auto year = [&](std::size_t c) {
        double y = field_double(t, row, c);
        // The upper limit also bounds the loop over a period to 9999 steps. The exception is
        // caught at the end of the current row, so the rows after it are still read.
        if (!whole(y) || y < 1 || y > 9999)
          throw csv_error_at(t, row, c, "\"" + shown_text(field_text(row, c)) + "\" is not a year (1 to 9999)");
        return static_cast<int>(y);
      };
      if (by_year) {
        years[it->second].insert(year(c_year));
      } else {
        int b = year(c_begin), e = year(c_end);
        if (e < b) {
          pr.add(csv_error_at(t, row, c_end,
                              "the period ends (" + std::to_string(e) + ") before it begins (" + std::to_string(b) +
                                  ")")
                     .what());
          continue;
        }
        for (int y = b; y <= e; ++y) years[it->second].insert(y);
      }
    } catch (const CsvError& e) {
      pr.add(e);
    }
  }
  for (std::size_t k = 0; k < st.size(); ++k)
    if (years[k].empty())
      pr.add(t.source + ": station " + std::to_string(st[k].number) + " (" + stations_name + ", line " +
             std::to_string(st[k].line) + ") has no years of record");
  std::vector<std::vector<int>> m(st.size());
  std::vector<std::vector<int>> sorted(st.size());
  for (std::size_t k = 0; k < st.size(); ++k) sorted[k].assign(years[k].begin(), years[k].end());
  for (std::size_t i = 0; i < st.size(); ++i) {
    m[i].resize(i + 1);
    for (std::size_t j = 0; j <= i; ++j) {
      const std::vector<int>&a = sorted[i], &b = sorted[j];
      int both = 0;
      // Both lists are in ascending order, as the sets were, so one walk finds the shared years:
      // 1950, 1951, 1953 against 1951, 1953, 1954 gives 2. With i equal to j a list meets itself
      // and yields the station's own count.
      for (std::size_t p = 0, q = 0; p < a.size() && q < b.size();) {
        if (a[p] < b[q]) ++p;
        else if (b[q] < a[p]) ++q;
        else ++both, ++p, ++q;
      }
      m[i][j] = both;
    }
  }
  return m;
}

// Concurrent years (lower triangle) from the full matrix CSV.
std::vector<std::vector<int>> from_matrix(const CsvTable& t, const std::vector<Station>& st,
                                          const std::string& stations_name, Problems& pr) {
  const std::size_t n = st.size();
  std::map<long, std::size_t> index;
  for (std::size_t k = 0; k < n; ++k) index[st[k].number] = k;
  // Columns: header field c (from 1) names a station.
  std::vector<std::size_t> col_of(n, 0);
  // Faults are noticed by the list growing. That works because build_import leaves the list empty
  // before this call; a list already at its limit would not grow.
  std::size_t before = pr.list.size();
  // A "station" heading further to the right passes this test but is refused by the loop below,
  // since it is not a station number. Field 0 can then be read as the row's station.
  if (t.header.empty() || (!t.header[0].empty() && !find_column(t, "station")))
    pr.add(t.source + ", line " + std::to_string(t.header_line) +
           ": the first column must be \"station\", the others station numbers");
  for (std::size_t c = 1; c < t.header.size(); ++c) {
    double sn = 0;
    auto it = index.end();
    if (parse_double(t.header[c], sn) && whole(sn)) it = index.find(static_cast<long>(sn));
    if (it == index.end()) {
      pr.add(t.source + ", line " + std::to_string(t.header_line) + ", field " + std::to_string(c + 1) +
             ": column \"" + shown_text(t.header[c]) + "\" is not a station of " + stations_name);
      continue;
    }
    // 0 stands for "no column yet", which is free for that use because field 0 is the station
    // column and the loop starts at 1.
    if (col_of[it->second])
      pr.add(t.source + ", line " + std::to_string(t.header_line) + ": station " + shown_text(t.header[c]) +
             " names two columns");
    col_of[it->second] = c;
  }
  for (std::size_t k = 0; k < n; ++k)
    if (!col_of[k])
      pr.add(t.source + ", line " + std::to_string(t.header_line) + ": no column for station " +
             std::to_string(st[k].number));
  // The rows are read through col_of, which must name a column for each station, so faults in the
  // header end the work here.
  if (pr.list.size() != before) return {};
  std::vector<std::vector<int>> full(n, std::vector<int>(n, -1));
  std::vector<std::size_t> row_line(n, 0);
  for (const CsvRow& row : t.rows) {
    double sn = 0;
    auto it = index.end();
    if (parse_double(field_text(row, 0), sn) && whole(sn)) it = index.find(static_cast<long>(sn));
    if (it == index.end()) {
      pr.add(csv_error_at(t, row, 0, "\"" + shown_text(field_text(row, 0)) + "\" is not a station of " + stations_name)
                 .what());
      continue;
    }
    std::size_t i = it->second;
    if (row_line[i]) {
      pr.add(csv_error_at(t, row, 0, "station " + std::to_string(st[i].number) + " already has its row in line " +
                                         std::to_string(row_line[i]))
                 .what());
      continue;
    }
    row_line[i] = row.line;
    for (std::size_t j = 0; j < n; ++j) {
      try {
        double x = field_double(t, row, col_of[j]);
        if (!whole(x) || x < 0 || x > 9999)
          throw csv_error_at(t, row, col_of[j],
                             "\"" + shown_text(field_text(row, col_of[j])) +
                                 "\": concurrent years must be whole numbers from 0 to 9999");
        full[i][j] = static_cast<int>(x);
      } catch (const CsvError& e) {
        pr.add(e);
      }
    }
  }
  for (std::size_t k = 0; k < n; ++k)
    if (!row_line[k]) pr.add(t.source + ": no row for station " + std::to_string(st[k].number));
  // Past this point each cell has been filled from the file, so the -1 it started with cannot
  // reach the symmetry test.
  if (pr.list.size() != before) return {};
  std::vector<std::vector<int>> m(n);
  for (std::size_t i = 0; i < n; ++i) {
    m[i].resize(i + 1);
    for (std::size_t j = 0; j <= i; ++j) {
      if (full[i][j] != full[j][i])
        pr.add(t.source + ", line " + std::to_string(row_line[i]) + ", column \"" + std::to_string(st[j].number) +
               "\": " + std::to_string(full[i][j]) + " differs from " + std::to_string(full[j][i]) + " in line " +
               std::to_string(row_line[j]) + ": the matrix must be symmetric");
      m[i][j] = full[i][j];
    }
  }
  return m;
}

}  // namespace

ImportResult build_import(const ImportInput& in) {
  Problems pr;
  std::vector<Station> st;
  try {
    CsvTable t = read_csv(in.stations_text, in.stations_name);
    st = read_stations(t, pr);
  } catch (const CsvError& e) {
    pr.add(e);
  }
  // The limits below are judged on the full set of stations; with faulty rows left out, the count
  // would be too low.
  pr.throw_if_any();
  if (st.size() > static_cast<std::size_t>(MAX_DATABASE_ROWS))
    pr.add(in.stations_name + ": " + std::to_string(st.size()) + " stations; a database holds at most " +
           std::to_string(MAX_DATABASE_ROWS));
  if (st.size() < static_cast<std::size_t>(MIN_POOL))
    pr.add(in.stations_name + ": " + std::to_string(st.size()) +
           (st.size() == 1 ? " station" : " stations") + "; an estimate pools at least " +
           std::to_string(MIN_POOL));
  pr.throw_if_any();

  std::vector<std::vector<int>> m;
  try {
    // If both a periods text and a matrix text are given, the periods are used.
    if (in.periods_text) {
      m = from_periods(read_csv(*in.periods_text, in.periods_name.value_or("periods.csv")), st, in.stations_name, pr);
    } else if (in.matrix_text) {
      m = from_matrix(read_csv(*in.matrix_text, in.matrix_name.value_or("matrix.csv")), st, in.stations_name, pr);
    } else {
      pr.add("give the concurrent years of record: --periods PERIODS.csv or --concurrent MATRIX.csv");
    }
  } catch (const CsvError& e) {
    pr.add(e);
  }
  pr.throw_if_any();
  for (std::size_t i = 0; i < m.size(); ++i) {
    if (m[i][i] <= 0)
      pr.add("station " + std::to_string(st[i].number) + ": no years of record of its own (the diagonal is 0)");
    // Row i of the matrix belongs to st[i]. Two stations cannot share more years than either has:
    // with 30 and 12 years of their own, 15 shared years are refused.
    for (std::size_t j = 0; j < i; ++j)
      if (m[i][j] > m[i][i] || m[i][j] > m[j][j])
        pr.add("stations " + std::to_string(st[i].number) + " and " + std::to_string(st[j].number) + ": " +
               std::to_string(m[i][j]) + " concurrent years is more than the own years of one of them");
    if (m[i][i] > 9999) pr.add("station " + std::to_string(st[i].number) + ": more than 9999 years");
  }
  pr.throw_if_any();

  ImportResult out;
  out.stations = st.size();
  // The header line of the bundled file: its field names, each over its field.
  static const int WIDTHS[VALUES_PER_RECORD] = {8, 4, 4, 4, 5, 4, 4, 6, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 7, 7, 7};
  for (int k = 0; k < VALUES_PER_RECORD; ++k)
    out.mv664 += column(FIELD_NAMES[k], static_cast<std::size_t>(WIDTHS[k]));
  out.mv664 += "\n";
  for (const Station& s : st) {
    const double* v = s.v;
    // The first column needs no blank before it (8-digit numbers fill it).
    std::string number = std::to_string(s.number);
    std::string line = std::string(number.size() < 8 ? 8 - number.size() : 0, ' ') + number + dms(v[1]);
    // dms drops the sign, which turns the CSV's negative west longitude into the positive one the
    // station file holds.
    std::string lon = dms(v[2]);
    line += " " + lon;  // LONG is 5 wide
    line += column(whole(v[3]) ? printf_f(v[3], 0) : decimals_for(v[3], 1), 6);
    // The 5 decimals must match those of the peak comparison in read_stations, or peaks that
    // passed there could tie here.
    for (int k = 4; k <= 14; ++k) line += column(printf_f(std::log10(v[k]), 5), 9);
    for (int k = 15; k <= 17; ++k) line += column(decimals_for(v[k], 3), 7);
    out.mv664 += line + "\n";
  }
  for (std::size_t i = 0; i < m.size(); ++i) {
    std::string line;
    for (std::size_t j = 0; j <= i; ++j) {
      line += column(std::to_string(m[i][j]), 4);
      // A line ends after 20 values and at the end of a row, as check_concurrent_file expects: a
      // row of 45 values takes lines of 20, 20 and 5.
      if ((j + 1) % 20 == 0 || j == i) {
        out.rec664 += line + "\n";
        line.clear();
      }
    }
  }

  // What was written must pass the check.
  CheckResult c = check_texts(out.mv664, std::string_view(out.rec664), std::string_view());
  std::vector<std::string> errors;
  for (const Finding& f : c.findings) {
    std::string where = f.file == "mv664.dat" && f.line >= 2 && f.line - 2 < st.size()
                            ? " (" + in.stations_name + ", line " + std::to_string(st[f.line - 2].line) + ")"
                            : "";
    if (f.severity == Severity::error)
      errors.push_back("the written files would not pass kelvor check: " + format_finding(f) + where);
    else if (f.file != "kelvor_info.txt")
      out.warnings.push_back(format_finding(f) + where);
  }
  if (!errors.empty()) throw ImportError(errors);
  return out;
}

}  // namespace kelvor::detail::datafiles
