// Station database loader.
//
// Reads the station database mv664.dat into the station table (converting the
// logarithmic values to metric units in a metric run), the lower triangle of
// concurrent years of record rec664.txt into the symmetric matrix mcon, and
// computes the spread of log drainage area, log slope and log shape that the
// selection measures are standardised by.
#include "database/station_data.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <sys/stat.h>
#include <string>
#include <vector>

#include "core/constants.h"
#include "database/data_pair.h"
#include "core/degrees.h"
#include "numerics/via_double.h"
#include "text/diagnostics.h"
#include "text/fast_fields.h"
#include "text/textfmt.h"

namespace kelvor::detail {

namespace {

constexpr int VALUES_PER_RECORD = 22;  // station number, 2 x (d, m, s), 15 characteristics
constexpr int HEADER_LEN = 160;        // header line, layout A160
constexpr int TRIANGLE_PER_RECORD = 20;  // concurrent-years values per record, layout 20F4.0
constexpr std::size_t STATION_READ_AHEAD = std::size_t{1} << 16;  // bytes the station fast path asks to have buffered
constexpr std::size_t TRIANGLE_READ_AHEAD = std::size_t{1} << 16;  // bytes the fast path asks to have buffered

// log10(10^v x factor): power and logarithm in double, the product in single.
float log_times(float v, float factor) {
  float q = pow10_via_double(v);
  q = q * factor;
  return log10_via_double(q);
}

// The same for slope: feet per mile to metres per kilometre, x 0.3048 then / 1.609344.
float log_slope_metric(float v) {
  float q = pow10_via_double(v);
  q = q * FEET_TO_METRES / MILES_TO_KM;
  return log10_via_double(q);
}

// Converts the logarithmic values of one station record (its columns
// 1..N_COLUMNS at row[0..]) from English to metric units.
void convert_row_to_metric(float* row) {
  float& cda = row[COL_CDA - 1];
  cda = log_times(cda, SQ_MILES_TO_SQ_KM);
  float& map = row[COL_MAP - 1];
  map = log_times(map, INCHES_TO_MM);
  float& p224 = row[COL_P224 - 1];
  p224 = log_times(p224, INCHES_TO_MM);
  float& slope = row[COL_SLOPE - 1];
  slope = log_slope_metric(slope);
  for (int c = COL_Q2; c <= COL_Q100; ++c) {
    float& q = row[c - 1];
    q = log_times(q, CUBIC_FEET_TO_CUBIC_METRES);
  }
}

// Whether every column of one station record holds a finite value.
bool row_is_finite(const float* row) {
  for (int c = 1; c <= N_COLUMNS; ++c)
    if (!std::isfinite(row[c - 1])) return false;
  return true;
}

// A station record in the usual layout, straight from the buffer at p: one
// line of exactly 22 values separated by blanks, each [-]digits[.digits]
// (no sign before a zero), read with from_chars, which rounds as the full
// rules do. False for anything else, with p and the outputs as they were.
bool usual_station_record(const char*& p, const char* end, float* v, std::string& number_text) {
  if (p == end) return false;  // nothing buffered (and p may be null)
  const char* nl = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
  if (nl == nullptr) return false;
  const char* line_end = (nl > p && nl[-1] == '\r') ? nl - 1 : nl;  // the carriage return belongs to the line end
  float got[VALUES_PER_RECORD];
  const char* first_start = nullptr;
  const char* first_end = nullptr;
  int count = 0;
  for (const char* q = p;;) {
    while (q < line_end && *q == ' ') ++q;
    if (q == line_end) break;
    if (count == VALUES_PER_RECORD) return false;  // more values than a record holds
    const char* t = q;
    const bool negative = *q == '-';
    if (negative) ++q;
    const char* digits = q;
    while (q < line_end && *q >= '0' && *q <= '9') ++q;
    if (q == digits) return false;
    if (q < line_end && *q == '.') {
      const char* frac = ++q;
      while (q < line_end && *q >= '0' && *q <= '9') ++q;
      if (q == frac) return false;
    }
    if (q < line_end && *q != ' ') return false;
    float x = 0.0f;
    const auto res = std::from_chars(t, q, x);
    if (res.ec != std::errc() || res.ptr != q || (negative && x == 0.0f)) return false;
    if (count == 0) {
      first_start = t;
      first_end = q;
    }
    got[count++] = x;
  }
  if (count != VALUES_PER_RECORD) return false;
  std::copy(got, got + VALUES_PER_RECORD, v);
  number_text.assign(first_start, first_end);
  p = nl + 1;
  return true;
}

// Whether anything but blank lines is left to read.
bool more_records(InChannel& ch) {
  std::string line;
  while (read_record(ch, line))
    if (line.find_first_not_of(" \t\r") != std::string::npos) return true;
  return false;
}

// Reads station records from the open database until the end of the file or
// bound.rows records, one after another into `rows` (N_COLUMNS values each);
// returns the number of complete records stored.
int32_t read_station_records(InChannel& data_in, std::vector<float>& rows, std::vector<long long>& numbers,
                             bool metric, RowBound bound) {
  // Items left unset by the file ("/" or empty values) keep what they held,
  // as one set of read variables serves every record.
  float v[VALUES_PER_RECORD] = {};
  std::string number_text;  // the station number's own text: its real may round it
  Target targets[VALUES_PER_RECORD] = {
      Target(v[0], number_text),  v[1],  v[2],  v[3],  v[4],  v[5],  v[6],  v[7],  v[8],  v[9],  v[10],
      v[11], v[12], v[13], v[14], v[15], v[16], v[17], v[18], v[19], v[20], v[21]};
  int32_t n = 0;
  std::string_view buf;
  std::size_t used = 0;  // bytes of buf taken by the fast path and not yet handed back
  float row[N_COLUMNS];
  while (n < bound.rows) {
    if (used == buf.size()) {
      consume_buffered(data_in, used, 0);
      buf = buffered_records(data_in, STATION_READ_AHEAD);
      used = 0;
    }
    const char* p = buf.data() + used;
    if (usual_station_record(p, buf.data() + buf.size(), v, number_text)) {
      used = static_cast<std::size_t>(p - buf.data());
      consume_buffered(data_in, 0, 1);
    } else {
      // Anything else by the full rules, from where the fast path stopped.
      consume_buffered(data_in, used, 0);
      buf = {};
      used = 0;
      // A record cut short by the end of the file is not counted.
      if (read_free(data_in, targets, VALUES_PER_RECORD, "a station record", RECOVER_END) != ReadResult::ok)
        break;
    }
    int r = n + 1;
    row[COL_STATION - 1] = v[0];
    row[COL_LAT - 1] = decimal_degrees(v[1], v[2], v[3]);
    row[COL_LONG - 1] = decimal_degrees(v[4], v[5], v[6]);
    for (int k = 7; k < VALUES_PER_RECORD; ++k)  // values 8..22 go to columns 4..18
      row[k - 4] = v[k];
    if (metric) convert_row_to_metric(row);
    if (!row_is_finite(row)) {
      // A readable number whose degrees or metric value no 32-bit real holds
      // (10^39 square miles, say) is as unreadable as an overflowing one.
      std::string msg = "ERROR--Could not read station record " + std::to_string(r) + " from '" +
                        data_in.name + "': a value is out of range";
      stop(EXIT_READ_ERROR, data_in.name, msg.substr(7), {" " + msg});
    }
    rows.insert(rows.end(), row, row + N_COLUMNS);
    numbers.push_back(station_number_of(number_text, v[0]));
    n = r;
  }
  consume_buffered(data_in, used, 0);
  if (n == bound.rows && bound.refuse_more && more_records(data_in)) {
    // Refused before its triangle, which would hold n^2 / 2 values, is read.
    std::string msg = "ERROR--'" + data_in.name + "' holds more than " + std::to_string(bound.rows) +
                      " station records, the most a database may hold";
    stop(EXIT_READ_ERROR, data_in.name, msg.substr(7), {" " + msg});
  }
  return n;
}

// The station table, column by column with leading dimension n, of n
// records held one after another.
std::vector<float> table_of_records(const std::vector<float>& rows, int32_t n) {
  std::vector<float> table(static_cast<std::size_t>(n) * N_COLUMNS);
  const auto ld = static_cast<std::size_t>(n);
  for (std::size_t r = 0; r < ld; ++r)
    for (std::size_t c = 0; c < N_COLUMNS; ++c) table[r + c * ld] = rows[r * N_COLUMNS + c];
  return table;
}

// Row i of the triangle in the usual layout, straight from the buffer at p:
// i fields of 4 columns, 20 to a record, each blanks then digits (all blank
// is 0), records of at most 80 columns besides the line end. Anything else,
// or a row the buffer does not hold whole, is false, with nothing written
// that the full reading rules would not write again.
bool usual_triangle_row(const char*& p, const char* end, float* row, int i, std::size_t& records) {
  const char* q = p;
  std::size_t recs = 0;
  for (int done = 0; done < i;) {
    if (q == end) return false;  // the buffer ends (or holds nothing, and q may be null)
    const char* nl = static_cast<const char*>(std::memchr(q, '\n', static_cast<std::size_t>(end - q)));
    if (nl == nullptr) return false;
    std::size_t len = static_cast<std::size_t>(nl - q);
    if (len > 0 && q[len - 1] == '\r') --len;  // the carriage return belongs to the line end
    if (len > 4 * TRIANGLE_PER_RECORD) return false;
    const int here = std::min(TRIANGLE_PER_RECORD, i - done);
    for (int f = 0; f < here; ++f) {
      std::size_t k = static_cast<std::size_t>(4 * f);
      if (k + 4 <= len) {
        int v = 0;
        if (!blanks_then_digits4(q + k, v)) return false;
        row[done + f] = static_cast<float>(v);
        continue;
      }
      const std::size_t stop = std::min(k + 4, len);
      while (k < stop && q[k] == ' ') ++k;
      int v = 0;
      for (; k < stop; ++k) {
        const char c = q[k];
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
      }
      row[done + f] = static_cast<float>(v);
    }
    done += here;
    q = nl + 1;
    ++recs;
  }
  p = q;
  records = recs;
  return true;
}

// The triangle as it is read, row after row: as bytes while every value is a
// whole number 0..255 (as counts of concurrent years of a century's records
// are), as reals from the first one that is not.
class TriangleBuilder {
 public:
  TriangleBuilder(int32_t rows, std::size_t room) : total_(std::min(StationData::triangle_size(rows), room)) {
    bytes_.reserve(total_);
  }
  void add_row(const float* row, int i) {
    if (in_bytes_) {
      int k = 0;
      while (k < i && fits_byte(row[k])) ++k;
      if (k == i) {
        for (k = 0; k < i; ++k) bytes_.push_back(static_cast<uint8_t>(row[k]));
        return;
      }
      to_reals();
    }
    reals_.insert(reals_.end(), row, row + i);
  }
  void finish(StationData& d, std::vector<float> table, int32_t rows) {
    d.adopt(std::move(table), rows, std::move(reals_), std::move(bytes_));
  }

 private:
  static bool fits_byte(float v) {
    return v >= 0.0f && v <= 255.0f && static_cast<float>(static_cast<int>(v)) == v && !std::signbit(v);
  }
  void to_reals() {
    reals_.reserve(std::max(total_, bytes_.size()));
    for (uint8_t b : bytes_) reals_.push_back(static_cast<float>(b));
    bytes_ = {};
    in_bytes_ = false;
  }
  std::size_t total_;  // the values expected, as far as the input can hold them
  bool in_bytes_ = true;
  std::vector<uint8_t> bytes_;
  std::vector<float> reals_;
};

// The most values the channel's text can still hold: a line end may stand
// for a record of 20 blank fields, so 20 a byte.
std::size_t room_of(const InChannel& ch) {
  if (ch.memory != nullptr) return (ch.memory->size() - std::min(ch.memory_pos, ch.memory->size()) + 1) * TRIANGLE_PER_RECORD;
  struct stat st {};
  if (ch.file != nullptr && ::fstat(::fileno(ch.file), &st) == 0 && S_ISREG(st.st_mode) && st.st_size >= 0)
    return (static_cast<std::size_t>(st.st_size) + 1) * TRIANGLE_PER_RECORD;
  return 0;
}

// Reads the lower triangle of concurrent years from the open rec664.txt, one
// row of i values per station i, and gives the database the table and the
// triangle. Rows in the usual layout are taken straight from the read-ahead;
// any other row is read by the full reading rules, which also name whatever
// is wrong with it.
void read_concurrent_record(InChannel& data_in, StationData& d, std::vector<float> table) {
  const int32_t n_read = d.n_read;
  TriangleBuilder triangle(n_read, room_of(data_in));
  std::vector<float> row(static_cast<std::size_t>(std::max(n_read, 1)), 0.0f);
  std::vector<Target> targets;
  targets.reserve(static_cast<std::size_t>(n_read));
  int i = 1;
  while (i <= n_read) {
    // A channel with an observer (the data-set check) is read record by
    // record by the full rules, so that the observer sees every record.
    if (!data_in.observer) {
      const std::string_view buf = buffered_records(data_in, TRIANGLE_READ_AHEAD);
      const char* const start = buf.data();
      const char* p = start;
      std::size_t records = 0;
      while (i <= n_read) {
        std::size_t rec = 0;
        if (!usual_triangle_row(p, start + buf.size(), row.data(), i, rec)) break;
        triangle.add_row(row.data(), i);
        records += rec;
        ++i;
      }
      consume_buffered(data_in, static_cast<std::size_t>(p - start), records);
      if (i > n_read) break;
      if (records > 0) continue;  // the read-ahead ended within row i: read on
    }
    targets.clear();
    for (int j = 1; j <= i; ++j) targets.emplace_back(row[static_cast<std::size_t>(j - 1)]);
    std::string what = "row " + std::to_string(i) + " of the concurrent record matrix";
    read_laid(data_in, "20F4.0", targets.data(), targets.size(), what);
    triangle.add_row(row.data(), i);
    ++i;
  }
  triangle.finish(d, std::move(table), n_read);
}

// Standard deviation (divisor n - 1) of station-table column c over rows 1..n;
// sums in single precision, the root in double. Zero when n < 2, where the
// mean or the divisor would be a division by zero.
float column_sd(const StationData& d, int c) {
  const int32_t n = d.n_read;
  if (n < 2) return 0.0f;
  float sum = 0.0f;
  for (int s = 1; s <= n; ++s) sum = sum + d.value(s, c);
  float mean = sum / static_cast<float>(n);
  float ss = 0.0f;
  for (int s = 1; s <= n; ++s) {
    float dev = d.value(s, c) - mean;
    ss = ss + dev * dev;
  }
  return sqrt_via_double(ss / static_cast<float>(n - 1));
}

void compute_spreads(StationData& d) { spreads_of(d, d.char_sd); }

constexpr int MAX_PAIR_READS = 20;  // reads of a pair an import keeps replacing

std::string data_path(const std::string& dir, const std::string& name) {
  return (dir.empty() || dir == ".") ? name : dir + "/" + name;
}

// A data file opened for reading, named in messages by its file name alone.
void open_data_file(InChannel& ch, const std::string& dir, const std::string& name) {
  const std::string path = data_path(dir, name);
  if (!open_in(ch, path)) {
    std::string msg = "ERROR--Could not open '" + name + "'";
    stop(EXIT_FATAL, name, "could not open '" + path + "'", {" " + msg});
  }
  ch.name = name;
}

}  // namespace

void spreads_of(const StationData& d, float sd[3]) {
  sd[0] = column_sd(d, COL_CDA);
  sd[1] = column_sd(d, COL_SLOPE);
  sd[2] = column_sd(d, COL_SHAPE);
}

long long station_number_of(std::string_view text, float value) {
  std::size_t p = 0;
  bool negative = false;
  if (p < text.size() && (text[p] == '+' || text[p] == '-')) negative = text[p++] == '-';
  long long n = 0;
  std::size_t digits = 0;
  bool exact = true;
  for (; p < text.size() && text[p] >= '0' && text[p] <= '9'; ++p, ++digits) {
    if (n > 99999999999999999LL) exact = false;  // beyond 18 digits
    n = exact ? n * 10 + (text[p] - '0') : n;
  }
  if (p < text.size() && text[p] == '.')
    for (++p; p < text.size() && text[p] == '0'; ++p) {
    }
  if (exact && digits > 0 && p == text.size()) return negative ? -n : n;
  // Exponent forms and fractions: the real decides.
  if (std::isfinite(value) && std::fabs(value) < 9.0e15f && std::floor(value) == value)
    return static_cast<long long>(value);
  return -1;
}

int row_of_station(const StationData& data, long long number) {
  for (int r = 1; r <= data.n_read; ++r)
    if (data.number_of(r) == number) return r;
  return 0;
}

StationData::StationData() : StationData(MAX_ROWS) {}

StationData::StationData(int rows) {
  const int n = std::max(rows, 0);
  table_.assign(static_cast<std::size_t>(n) * N_COLUMNS, 0.0f);
  mcon_floats_.assign(triangle_size(n), 0.0f);
  ld_ = static_cast<std::size_t>(n);
  point_at_own();
}

void StationData::point_at_own() {
  table_at_ = table_.data();
  mcon_at_ = mcon_bytes_.empty() ? mcon_floats_.data() : nullptr;
  bytes_at_ = mcon_bytes_.empty() ? nullptr : mcon_bytes_.data();
}

void StationData::adopt(std::vector<float> table, int rows, std::vector<float> floats, std::vector<uint8_t> bytes) {
  table_ = std::move(table);
  ld_ = static_cast<std::size_t>(std::max(rows, 0));
  mcon_floats_ = std::move(floats);
  mcon_bytes_ = std::move(bytes);
  block_.reset();
  point_at_own();
}

void StationData::adopt_block(std::unique_ptr<char[]> block, const float* table, int rows, const float* floats,
                              const uint8_t* bytes) {
  table_ = {};
  mcon_floats_ = {};
  mcon_bytes_ = {};
  block_ = std::move(block);
  table_at_ = table;
  ld_ = static_cast<std::size_t>(std::max(rows, 0));
  mcon_at_ = bytes != nullptr ? nullptr : floats;
  bytes_at_ = bytes;
}

float& StationData::concurrent_cell(int r, int s) {
  if (!mcon_bytes_.empty()) {  // a hand-built database holds reals
    mcon_floats_.assign(mcon_bytes_.begin(), mcon_bytes_.end());
    mcon_bytes_ = {};
    point_at_own();
  }
  return mcon_floats_[r >= s ? packed(r, s) : packed(s, r)];
}

std::size_t StationData::storage_bytes() const {
  if (base_) return base_->storage_bytes();
  const std::size_t n = static_cast<std::size_t>(n_read);
  return n * N_COLUMNS * sizeof(float) + triangle_size(n_read) * (bytes_at_ ? 1 : sizeof(float)) +
         number.size() * sizeof(long long);
}

std::shared_ptr<const StationData> StationData::without_row(std::shared_ptr<const StationData> base, int row) {
  // The view's own storage stays empty: only the base's is read.
  std::shared_ptr<StationData> d(new StationData(ViewTag{}));
  d->units = base->units;
  d->n_read = base->n_read - 1;
  d->table_at_ = base->table_at_;
  d->ld_ = base->ld_;
  d->mcon_at_ = base->mcon_at_;
  d->bytes_at_ = base->bytes_at_;
  d->skipped_ = row;
  d->base_ = std::move(base);
  compute_spreads(*d);
  return d;
}

std::shared_ptr<const StationData> read_station_data(InChannel& stations, InChannel& concurrent,
                                                     Units units, int32_t& stations_read, RowBound bound) {
  auto d = std::make_shared<StationData>(0);
  d->units = units;
  stations_read = 0;
  char header[HEADER_LEN];
  read_laid(stations, "A160", {Target(header)}, "the header line");
  std::vector<float> rows;
  d->n_read = read_station_records(stations, rows, d->number, units == Units::metric, bound);
  stations_read = d->n_read;
  read_concurrent_record(concurrent, *d, table_of_records(rows, d->n_read));
  compute_spreads(*d);
  return d;
}

std::shared_ptr<const StationData> load_station_files(const std::string& dir, Units units,
                                                      int32_t& stations_read, RowBound bound) {
  std::vector<std::string> warnings;
  for (int attempt = 1;; ++attempt) {
    settle_data_pair(dir, warnings);
    auto d = std::make_shared<StationData>(0);
    d->units = units;
    stations_read = 0;
    // Both files are opened before either is read, and are still the files
    // at their names, with no import begun, once both are read: else an
    // import came between, and the pair is read again.
    InChannel in, matrix;
    open_data_file(in, dir, "mv664.dat");
    const bool matrix_open = open_in(matrix, data_path(dir, "rec664.txt"));
    matrix.name = "rec664.txt";
    char header[HEADER_LEN];
    read_laid(in, "A160", {Target(header)}, "the header line");
    std::vector<float> rows;
    d->n_read = read_station_records(in, rows, d->number, units == Units::metric, bound);
    stations_read = d->n_read;
    if (!matrix_open) open_data_file(matrix, dir, "rec664.txt");
    read_concurrent_record(matrix, *d, table_of_records(rows, d->n_read));
    d->extra_matrix_rows = more_records(matrix);
    const bool same = in.file && matrix.file && pair_is_whole(dir, ::fileno(in.file), ::fileno(matrix.file));
    close_in(in);
    close_in(matrix);
    if (!same && attempt < MAX_PAIR_READS) continue;
    if (!same) {
      const std::string msg = "ERROR--The data files kept changing while they were read";
      stop(EXIT_FATAL, "mv664.dat", msg.substr(7), {" " + msg});
    }
    d->warnings = std::move(warnings);
    compute_spreads(*d);
    return d;
  }
}

std::shared_ptr<const StationData> without_stations(const std::shared_ptr<const StationData>& held,
                                                    const std::vector<long long>& stations) {
  const StationData& data = *held;
  std::vector<int> kept;
  for (int r = 1; r <= data.n_read; ++r)
    if (std::find(stations.begin(), stations.end(), data.number_of(r)) == stations.end())
      kept.push_back(r);
  if (static_cast<int>(kept.size()) == data.n_read - 1 && !data.is_view()) {
    int left_out = 1;
    while (left_out <= static_cast<int>(kept.size()) && kept[static_cast<std::size_t>(left_out - 1)] == left_out)
      ++left_out;
    return StationData::without_row(held, left_out);
  }
  return copy_without_stations(data, stations);
}

std::shared_ptr<const StationData> copy_without_stations(const StationData& data,
                                                         const std::vector<long long>& stations) {
  std::vector<int> kept;
  for (int r = 1; r <= data.n_read; ++r)
    if (std::find(stations.begin(), stations.end(), data.number_of(r)) == stations.end())
      kept.push_back(r);
  const int n = static_cast<int>(kept.size());
  auto d = std::make_shared<StationData>(0);
  d->units = data.units;
  d->n_read = n;
  std::vector<float> table(static_cast<std::size_t>(n) * N_COLUMNS);
  std::vector<float> floats;
  std::vector<uint8_t> bytes;
  if (data.triangle_in_bytes())
    bytes.reserve(StationData::triangle_size(n));
  else
    floats.reserve(StationData::triangle_size(n));
  for (int i = 1; i <= n; ++i) {
    const int r = kept[static_cast<std::size_t>(i - 1)];
    d->number.push_back(data.number_of(r));
    for (int c = 1; c <= N_COLUMNS; ++c)
      table[static_cast<std::size_t>(i - 1) + static_cast<std::size_t>(c - 1) * static_cast<std::size_t>(n)] =
          data.value(r, c);
    for (int j = 1; j <= i; ++j) {
      const float y = data.concurrent(r, kept[static_cast<std::size_t>(j - 1)]);
      if (data.triangle_in_bytes())
        bytes.push_back(static_cast<uint8_t>(y));
      else
        floats.push_back(y);
    }
  }
  d->adopt(std::move(table), n, std::move(floats), std::move(bytes));
  compute_spreads(*d);
  return d;
}

}  // namespace kelvor::detail
