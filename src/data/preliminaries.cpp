// Station database loader.
//
// Reads the station database mv664.dat into the station table (converting the
// logarithmic values to metric units in a metric run), the lower triangle of
// concurrent years of record rec664.txt into the symmetric matrix mcon, and
// computes the spread of log drainage area, log slope and log shape that the
// selection measures are standardised by.
#include "data/preliminaries.h"

#include <cmath>
#include <string>
#include <vector>

#include "core/records.h"
#include "text/stop.h"
#include "legacy/full_heading.h"
#include "text/channels.h"
#include "text/textfmt.h"

namespace {

constexpr int VALUES_PER_RECORD = 22;  // station number, 2 x (d, m, s), 15 characteristics
constexpr int HEADER_LEN = 160;        // header line, layout A160

// Station-table columns (1-based).
constexpr int COL_STATION = 1;
constexpr int COL_LAT = 2;
constexpr int COL_LONG = 3;
constexpr int COL_CDA = 5;
constexpr int COL_MAP = 6;
constexpr int COL_P224 = 7;
constexpr int COL_SLOPE = 8;
constexpr int COL_SHAPE = 9;
constexpr int COL_Q2 = 10;
constexpr int COL_Q100 = 15;

// English to metric factors.
constexpr float SQ_MILES_TO_SQ_KM = 2.589988f;       // (1.609344 km)^2
constexpr float INCHES_TO_MM = 25.4f;                // exact by definition
constexpr float FEET_TO_METRES = 0.3048f;            // exact by definition
constexpr float MILES_TO_KM = 1.609344f;             // exact by definition
constexpr float CUBIC_FEET_TO_CUBIC_METRES = 0.02831685f;  // 0.3048^3

InChannel data_in;  // the data file being read

// Decimal degrees from degrees, minutes and seconds, in single precision.
float decimal_degrees(float d, float m, float s) { return ((s / 60.0f) + m) / 60.0f + d; }

// log10(10^v x factor): power and logarithm in double, the product in single.
float log_times(float v, float factor) {
  float q = static_cast<float>(std::pow(10.0, static_cast<double>(v)));
  q = q * factor;
  return static_cast<float>(std::log10(static_cast<double>(q)));
}

// The same for slope: feet per mile to metres per kilometre, x 0.3048 then / 1.609344.
float log_slope_metric(float v) {
  float q = static_cast<float>(std::pow(10.0, static_cast<double>(v)));
  q = q * FEET_TO_METRES / MILES_TO_KM;
  return static_cast<float>(std::log10(static_cast<double>(q)));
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
int32_t read_station_records(float* station_table, bool metric) {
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
      read_error_stop("ERROR--Could not read station record " + std::to_string(r) +
                      " from 'mv664.dat': a value is out of range");
    }
    n = r;
  }
  return n;
}

// Reads the lower triangle of concurrent years from the open rec664.txt, one
// row of i values per station i, and mirrors it into the upper triangle.
void read_concurrent_record(float* mcon, int32_t n_read) {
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
float column_sd(const float* station_table, int32_t n, int c) {
  if (n < 2) return 0.0f;
  float sum = 0.0f;
  for (int s = 1; s <= n; ++s) sum = sum + at(station_table, MAX_ROWS, s, c);
  float mean = sum / static_cast<float>(n);
  float ss = 0.0f;
  for (int s = 1; s <= n; ++s) {
    float dev = at(station_table, MAX_ROWS, s, c) - mean;
    ss = ss + dev * dev;
  }
  return static_cast<float>(std::sqrt(static_cast<double>(ss / static_cast<float>(n - 1))));
}

}  // namespace

void preliminaries(int32_t& n_read, float* station_table, float* mcon, float char_sd[3],
                   char unit_code) {
  const bool metric = unit_code == 'M';
  write_full_heading(unit_code);

  if (!open_in(data_in, "mv664.dat")) {
    write_free(g_console, {"ERROR--Could not open 'mv664.dat'"});
    fatal_stop();
  }
  n_read = 0;
  char header[HEADER_LEN];
  read_laid(data_in, "A160", {Target(header)}, "the header line");
  n_read = read_station_records(station_table, metric);
  write_free(g_console, {n_read, " stations were read in"});
  close_in(data_in);

  if (!open_in(data_in, "rec664.txt")) {
    write_free(g_console, {"ERROR--Could not open 'rec664.txt'"});
    fatal_stop();
  }
  read_concurrent_record(mcon, n_read);
  close_in(data_in);
  write_free(g_console, {"The concurrent record matrix has been filled"});

  char_sd[0] = column_sd(station_table, n_read, COL_CDA);
  char_sd[1] = column_sd(station_table, n_read, COL_SLOPE);
  char_sd[2] = column_sd(station_table, n_read, COL_SHAPE);
  write_free(g_console, {"Std Deviations of independent variables calculated"});

  // The regression takes its pool from the first n_stations rows of the
  // ranking; a smaller database would leave pool rows unfilled.
  if (n_read < YY2.n_stations) {
    write_free(g_console, {"ERROR--Too few stations in 'mv664.dat' for the requested pool"});
    fatal_stop();
  }
}
