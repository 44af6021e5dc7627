// Station database loader.
//
// Reads the station database mv664.dat into the station table (converting the
// logarithmic values to metric units in a metric run), the lower triangle of
// concurrent years of record rec664.txt into the symmetric matrix mcon, and
// computes the spread of log drainage area, log slope and log shape that the
// selection measures are standardised by.
#include "data/station_data.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "core/constants.h"
#include "numerics/via_double.h"
#include "text/diagnostics.h"
#include "text/textfmt.h"

namespace {

constexpr int VALUES_PER_RECORD = 22;  // station number, 2 x (d, m, s), 15 characteristics
constexpr int HEADER_LEN = 160;        // header line, layout A160

// Decimal degrees from degrees, minutes and seconds, in single precision.
float decimal_degrees(float d, float m, float s) { return ((s / 60.0f) + m) / 60.0f + d; }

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

// Converts the logarithmic columns of station row r from English to metric units.
void convert_row_to_metric(float* station_table, int r) {
  float& cda = at(station_table, MAX_ROWS, r, COL_CDA);
  cda = log_times(cda, SQ_MILES_TO_SQ_KM);
  float& map = at(station_table, MAX_ROWS, r, COL_MAP);
  map = log_times(map, INCHES_TO_MM);
  float& p224 = at(station_table, MAX_ROWS, r, COL_P224);
  p224 = log_times(p224, INCHES_TO_MM);
  float& slope = at(station_table, MAX_ROWS, r, COL_SLOPE);
  slope = log_slope_metric(slope);
  for (int c = COL_Q2; c <= COL_Q100; ++c) {
    float& q = at(station_table, MAX_ROWS, r, c);
    q = log_times(q, CUBIC_FEET_TO_CUBIC_METRES);
  }
}

// Whether every column of station row r holds a finite value.
bool row_is_finite(const float* station_table, int r) {
  for (int c = 1; c <= N_COLUMNS; ++c)
    if (!std::isfinite(at(station_table, MAX_ROWS, r, c))) return false;
  return true;
}

// Reads station records from the open database until the end of the file or
// MAX_ROWS records; returns the number of complete records stored.
int32_t read_station_records(InChannel& data_in, float* station_table, bool metric) {
  // Items left unset by the file ("/" or empty values) keep what they held,
  // as one set of read variables serves every record.
  float v[VALUES_PER_RECORD] = {};
  Target targets[VALUES_PER_RECORD] = {
      v[0],  v[1],  v[2],  v[3],  v[4],  v[5],  v[6],  v[7],  v[8],  v[9],  v[10],
      v[11], v[12], v[13], v[14], v[15], v[16], v[17], v[18], v[19], v[20], v[21]};
  int32_t n = 0;
  while (n < MAX_ROWS) {
    // A record cut short by the end of the file is not counted.
    if (read_free(data_in, targets, VALUES_PER_RECORD, "a station record", RECOVER_END) !=
        ReadResult::ok)
      break;
    int r = n + 1;
    at(station_table, MAX_ROWS, r, COL_STATION) = v[0];
    at(station_table, MAX_ROWS, r, COL_LAT) = decimal_degrees(v[1], v[2], v[3]);
    at(station_table, MAX_ROWS, r, COL_LONG) = decimal_degrees(v[4], v[5], v[6]);
    for (int k = 7; k < VALUES_PER_RECORD; ++k)  // values 8..22 go to columns 4..18
      at(station_table, MAX_ROWS, r, k - 3) = v[k];
    if (metric) convert_row_to_metric(station_table, r);
    if (!row_is_finite(station_table, r)) {
      // A readable number whose degrees or metric value no 32-bit real holds
      // (10^39 square miles, say) is as unreadable as an overflowing one.
      std::string msg = "ERROR--Could not read station record " + std::to_string(r) + " from '" +
                        data_in.name + "': a value is out of range";
      stop(EXIT_READ_ERROR, data_in.name, msg.substr(7), {" " + msg});
    }
    n = r;
  }
  return n;
}

// Reads the lower triangle of concurrent years from the open rec664.txt, one
// row of i values per station i, and mirrors it into the upper triangle.
void read_concurrent_record(InChannel& data_in, float* mcon, int32_t n_read) {
  std::vector<Target> targets;
  targets.reserve(static_cast<std::size_t>(n_read));
  for (int i = 1; i <= n_read; ++i) {
    targets.emplace_back(at(mcon, MAX_ROWS, i, i));  // row i takes i values
    for (int j = 1; j <= i; ++j) targets[j - 1] = Target(at(mcon, MAX_ROWS, i, j));
    std::string what = "row " + std::to_string(i) + " of the concurrent record matrix";
    read_laid(data_in, "20F4.0", targets.data(), targets.size(), what);
    for (int j = 1; j <= i; ++j) at(mcon, MAX_ROWS, j, i) = at(mcon, MAX_ROWS, i, j);
  }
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

void compute_spreads(StationData& d) {
  d.char_sd[0] = column_sd(d, COL_CDA);
  d.char_sd[1] = column_sd(d, COL_SLOPE);
  d.char_sd[2] = column_sd(d, COL_SHAPE);
}

// A data file opened for reading, named in messages by its file name alone.
void open_data_file(InChannel& ch, const std::string& dir, const std::string& name) {
  const std::string path = (dir.empty() || dir == ".") ? name : dir + "/" + name;
  if (!open_in(ch, path)) {
    std::string msg = "ERROR--Could not open '" + name + "'";
    stop(EXIT_FATAL, name, "could not open '" + path + "'", {" " + msg});
  }
  ch.name = name;
}

}  // namespace

StationData::StationData()
    : table(static_cast<std::size_t>(MAX_ROWS) * N_COLUMNS, 0.0f),
      mcon(static_cast<std::size_t>(MAX_ROWS) * MAX_ROWS, 0.0f),
      table_at_(table.data()),
      mcon_at_(mcon.data()) {}

std::shared_ptr<const StationData> StationData::without_row(std::shared_ptr<const StationData> base, int row) {
  // The view's own storage stays empty: only the base's is read.
  std::shared_ptr<StationData> d(new StationData(ViewTag{}));
  d->units = base->units;
  d->n_read = base->n_read - 1;
  d->table_at_ = base->table_at_;
  d->mcon_at_ = base->mcon_at_;
  d->skipped_ = row;
  d->base_ = std::move(base);
  compute_spreads(*d);
  return d;
}

std::shared_ptr<const StationData> read_station_data(InChannel& stations, InChannel& concurrent,
                                                     Units units, int32_t& stations_read) {
  auto d = std::make_shared<StationData>();
  d->units = units;
  stations_read = 0;
  char header[HEADER_LEN];
  read_laid(stations, "A160", {Target(header)}, "the header line");
  d->n_read = read_station_records(stations, d->table.data(), units == Units::metric);
  stations_read = d->n_read;
  read_concurrent_record(concurrent, d->mcon.data(), d->n_read);
  compute_spreads(*d);
  return d;
}

std::shared_ptr<const StationData> load_station_files(const std::string& dir, Units units,
                                                      int32_t& stations_read) {
  auto d = std::make_shared<StationData>();
  d->units = units;
  stations_read = 0;
  InChannel in;
  open_data_file(in, dir, "mv664.dat");
  char header[HEADER_LEN];
  read_laid(in, "A160", {Target(header)}, "the header line");
  d->n_read = read_station_records(in, d->table.data(), units == Units::metric);
  stations_read = d->n_read;
  close_in(in);
  open_data_file(in, dir, "rec664.txt");
  read_concurrent_record(in, d->mcon.data(), d->n_read);
  close_in(in);
  compute_spreads(*d);
  return d;
}

std::shared_ptr<const StationData> without_stations(const std::shared_ptr<const StationData>& held,
                                                    const std::vector<float>& stations) {
  const StationData& data = *held;
  std::vector<int> kept;
  for (int r = 1; r <= data.n_read; ++r)
    if (std::find(stations.begin(), stations.end(), data.value(r, COL_STATION)) == stations.end())
      kept.push_back(r);
  if (static_cast<int>(kept.size()) == data.n_read - 1 && !data.is_view()) {
    int left_out = 1;
    while (left_out <= static_cast<int>(kept.size()) && kept[static_cast<std::size_t>(left_out - 1)] == left_out)
      ++left_out;
    return StationData::without_row(held, left_out);
  }
  auto d = std::make_shared<StationData>();
  d->units = data.units;
  d->n_read = static_cast<int32_t>(kept.size());
  for (int i = 1; i <= d->n_read; ++i) {
    const int r = kept[static_cast<std::size_t>(i - 1)];
    for (int c = 1; c <= N_COLUMNS; ++c) at(d->table.data(), MAX_ROWS, i, c) = data.value(r, c);
    for (int j = 1; j <= d->n_read; ++j)
      at(d->mcon.data(), MAX_ROWS, i, j) = data.concurrent(r, kept[static_cast<std::size_t>(j - 1)]);
  }
  compute_spreads(*d);
  return d;
}
