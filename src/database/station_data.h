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

// The most station rows a database may hold (the interactive program reads
// at most MAX_ROWS of them). The concurrent-years triangle of this many rows
// is 5 * 10^9 entries: a database beyond it needs another form of the
// concurrent records than a triangle (docs/scale.md).
constexpr int32_t MAX_DATABASE_ROWS = 100000;

// How many station records a loader reads, and what it does with more: the
// interactive program reads its MAX_ROWS and ignores the rest without a
// message; the library reads up to MAX_DATABASE_ROWS and refuses more.
struct RowBound {
  int32_t rows;
  bool refuse_more;
};
constexpr RowBound LIBRARY_ROWS{MAX_DATABASE_ROWS, true};
constexpr RowBound INTERACTIVE_ROWS{MAX_ROWS, false};

struct StationData {
  Units units = Units::english;
  int32_t n_read = 0;          // station rows 1..n_read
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
  // A table of `rows` rows of zeros and a triangle of 32-bit reals of as many
  // rows, every value 0.
  explicit StationData(int rows);
  // The rows are read through pointers into the storage (its own, or a base's).
  StationData(const StationData&) = delete;
  StationData& operator=(const StationData&) = delete;

  float value(int row, int column) const {
    return table_at_[static_cast<std::size_t>(stored(row) - 1) + static_cast<std::size_t>(column - 1) * ld_];
  }
  float concurrent(int r, int s) const {
    const int a = stored(r), b = stored(s);
    const std::size_t k = a >= b ? packed(a, b) : packed(b, a);
    return bytes_at_ != nullptr ? static_cast<float>(bytes_at_[k]) : mcon_at_[k];
  }
  // The table's cell (row, column) and the one stored value of (r, s) and
  // (s, r), of a database built by hand (no view, no image).
  float& cell(int row, int column) {
    return table_[static_cast<std::size_t>(row - 1) + static_cast<std::size_t>(column - 1) * ld_];
  }
  float& concurrent_cell(int r, int s);
  // Whether the concurrent years are held as bytes (every one a whole number
  // 0..255), a quarter of the reals' memory.
  bool triangle_in_bytes() const { return bytes_at_ != nullptr; }
  // The bytes held for the table and the triangle (the database's memory,
  // a view's being its base's).
  std::size_t storage_bytes() const;

  static std::size_t triangle_size(int rows) { return static_cast<std::size_t>(rows) * (rows + 1) / 2; }
  static std::size_t packed(int r, int s) { return static_cast<std::size_t>(r) * (r - 1) / 2 + (s - 1); }

  // A view of `base` without its station row `row`: rows after it move up
  // one; nothing is copied, so it costs the same for any database size.
  static std::shared_ptr<const StationData> without_row(std::shared_ptr<const StationData> base, int row);
  bool is_view() const { return base_ != nullptr; }

  // Storage the loaders fill: the table of `rows` rows (column by column,
  // leading dimension `rows`) and the triangle, given whole. `floats` or
  // `bytes` holds the triangle, the other is empty.
  void adopt(std::vector<float> table, int rows, std::vector<float> floats, std::vector<uint8_t> bytes);
  // The same pointing into a block read whole (an image): `table` holds
  // `rows` x N_COLUMNS reals, the triangle is at `floats` or `bytes`.
  void adopt_block(std::unique_ptr<char[]> block, const float* table, int rows, const float* floats,
                   const uint8_t* bytes);

 private:
  struct ViewTag {};
  explicit StationData(ViewTag) {}
  int stored(int row) const { return row + (row >= skipped_ ? 1 : 0); }
  void point_at_own();

  std::vector<float> table_;          // own table, ld ld_
  std::vector<float> mcon_floats_;    // own triangle, as reals
  std::vector<uint8_t> mcon_bytes_;   // own triangle, as bytes
  std::unique_ptr<char[]> block_;     // an image's storage, when the rows point into it
  std::shared_ptr<const StationData> base_;  // the storage of a view
  const float* table_at_ = nullptr;
  std::size_t ld_ = 0;
  const float* mcon_at_ = nullptr;
  const uint8_t* bytes_at_ = nullptr;
  int skipped_ = MAX_DATABASE_ROWS + 2;  // the base row a view leaves out
};

// Reads the station records (after the header line) from `stations` and the
// lower triangle of concurrent years from `concurrent`, converting to metric
// on load when asked; computes the spreads. `stations_read` is set as soon as
// the station records are in. A read that fails throws StopError (status 2)
// naming the channel, the record or row and why.
// At most `bound.rows` station records are read; more stop the read
// (status 2, before the triangle is read) when the bound refuses them.
std::shared_ptr<const StationData> read_station_data(InChannel& stations, InChannel& concurrent,
                                                     Units units, int32_t& stations_read,
                                                     RowBound bound = LIBRARY_ROWS);

// The same from mv664.dat and rec664.txt in `dir` ("." for the working
// directory); a file that cannot be opened throws StopError (status 1, stage
// the file name) with the interactive program's message. The pair is read
// as one: never half replaced by an import (database/data_pair.h).
std::shared_ptr<const StationData> load_station_files(const std::string& dir, Units units,
                                                      int32_t& stations_read,
                                                      RowBound bound = LIBRARY_ROWS);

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
