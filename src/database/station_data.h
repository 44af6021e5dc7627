// The station database: the station table, the concurrent-record matrix and
// the spreads the selection measures are standardised by.
//
// Loaded once and never changed: every estimate on it reads it only, so one
// value serves any number of estimates at once.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/records.h"
#include "core/units.h"
#include "text/channels.h"

namespace kelvor::detail {

struct StationData {
  Units units = Units::english;
  int32_t n_read = 0;          // station rows 1..n_read
  std::vector<float> table;    // MAX_ROWS x N_COLUMNS, ld MAX_ROWS; logarithms in `units`
  // Concurrent years as the packed lower triangle, row by row: (r, s) with
  // s <= r at r (r - 1) / 2 + s - 1; the matrix is symmetric.
  std::unique_ptr<float[]> mcon;
  float char_sd[3] = {};       // sd of log drainage area, log slope, log shape (divisor n - 1)
  // Station numbers as written, exactly (the table's 32-bit reals round those
  // above 2^24); -1 where the text was no whole number. Rows 1..n_read at 0..n_read-1.
  std::vector<long long> number;
  // Of a database loaded from a folder: whether rec664.txt holds rows beyond
  // the stations' (a mismatched pair), and what a front end should tell
  // (that, or a journal not obeyed).
  bool extra_matrix_rows = false;
  std::vector<std::string> warnings;

  // The exact station number of row r; a table built without the loader
  // (tests, tools) falls back on its real.
  long long number_of(int r) const {
    const std::vector<long long>& n = base_ ? base_->number : number;  // a view reads its base's
    const auto i = static_cast<std::size_t>(stored(r) - 1);
    return i < n.size() ? n[i] : static_cast<long long>(value(r, COL_STATION));
  }

  // MAX_ROWS rows, every value 0 (databases built by hand).
  StationData();
  // The table of zeros and a triangle of `rows` rows whose values are unset:
  // a reader writes every one of them.
  explicit StationData(int rows);
  // The rows are read through pointers into the storage (its own, or a base's).
  StationData(const StationData&) = delete;
  StationData& operator=(const StationData&) = delete;

  float value(int row, int column) const { return table_at_[(stored(row) - 1) + (column - 1) * MAX_ROWS]; }
  float concurrent(int r, int s) const {
    const int a = stored(r), b = stored(s);
    return a >= b ? mcon_at_[packed(a, b)] : mcon_at_[packed(b, a)];
  }
  // The one stored value of (r, s) and (s, r), of a database that is no view.
  float& concurrent_cell(int r, int s) { return r >= s ? mcon[packed(r, s)] : mcon[packed(s, r)]; }
  // A new triangle of `rows` rows, its values unset (a reader fills it).
  void make_triangle(int rows) {
    mcon.reset(new float[triangle_size(rows < 1 ? 1 : rows)]);
    mcon_at_ = mcon.get();
  }
  static std::size_t triangle_size(int rows) { return static_cast<std::size_t>(rows) * (rows + 1) / 2; }
  static std::size_t packed(int r, int s) { return static_cast<std::size_t>(r) * (r - 1) / 2 + (s - 1); }

  // A view of `base` without its station row `row`: rows after it move up
  // one; nothing is copied, so it costs the same for any database size.
  static std::shared_ptr<const StationData> without_row(std::shared_ptr<const StationData> base, int row);
  bool is_view() const { return base_ != nullptr; }

 private:
  struct ViewTag {};
  explicit StationData(ViewTag) : table_at_(nullptr), mcon_at_(nullptr) {}
  int stored(int row) const { return row + (row >= skipped_ ? 1 : 0); }

  std::shared_ptr<const StationData> base_;  // the storage of a view
  const float* table_at_;
  const float* mcon_at_;
  int skipped_ = MAX_ROWS + 1;  // the base row a view leaves out
};

// Reads the station records (after the header line) from `stations` and the
// lower triangle of concurrent years from `concurrent`, converting to metric
// on load when asked; computes the spreads. `stations_read` is set as soon as
// the station records are in. A read that fails throws StopError (status 2)
// naming the channel, the record or row and why.
std::shared_ptr<const StationData> read_station_data(InChannel& stations, InChannel& concurrent,
                                                     Units units, int32_t& stations_read);

// The same from mv664.dat and rec664.txt in `dir` ("." for the working
// directory); a file that cannot be opened throws StopError (status 1, stage
// the file name) with the interactive program's message. The pair is read
// as one: never half replaced by an import (database/data_pair.h).
std::shared_ptr<const StationData> load_station_files(const std::string& dir, Units units,
                                                      int32_t& stations_read);

// The whole number a station-number field holds exactly: its digits when it
// is written as [sign] digits [. zeros], else the 32-bit value read when that
// is a whole number, else -1.
long long station_number_of(std::string_view text, float value);

// The spreads of log drainage area, log slope and log shape over the rows
// of `d`, as the loader computes them into char_sd.
void spreads_of(const StationData& d, float sd[3]);

// The row of station `number` (1..n_read), 0 when it is not held.
int row_of_station(const StationData& data, long long number);

// The database without the stations whose numbers are listed: their rows of
// the table and their rows and columns of concurrent years removed, the rest
// in their order, spreads recomputed.
// The database without the stations as a copy (the cost the view saves).
std::shared_ptr<const StationData> copy_without_stations(const StationData& data,
                                                         const std::vector<long long>& stations);
// One station left out of a database that is not itself a view is a view of
// it (see without_row); anything else is a copy.
std::shared_ptr<const StationData> without_stations(const std::shared_ptr<const StationData>& data,
                                                    const std::vector<long long>& stations);

}  // namespace kelvor::detail
