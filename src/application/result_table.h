// Results as typed columns, for front ends that build data frames (Python,
// R) rather than read the CSV: the batch CSV's columns, in its order, one
// row per site and recurrence interval (one row for a site that failed),
// holding the values the CSV prints: the engine's 32-bit reals as computed
// (9 digits give them back exactly), the gage figures (computed in double)
// rounded to the 9 digits the CSV shows, and nothing where the CSV leaves a
// cell empty.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "application/results.h"

namespace kelvor::app {

class ResultTable {
 public:
  enum class Kind {
    text,     // codes into the column's dictionary
    small,    // T, pool size, criterion: 16 bits, with `present`
    station,  // station numbers: 64 bits, with `present`
    flag,     // 0 or 1, with `present`
    real32,   // NaN where the cell is empty
    real64,
  };
  struct Column {
    std::string name;
    Kind kind = Kind::text;
    std::vector<std::int32_t> codes;
    std::vector<std::string> dictionary;  // code 0 is the empty text
    std::vector<std::int16_t> smalls;
    std::vector<std::int64_t> stations;
    std::vector<std::uint8_t> flags;
    std::vector<std::uint8_t> present;
    std::vector<float> reals32;
    std::vector<double> reals64;
  };

  // The layout for the given limit levels (empty: the engine's); `gaged`
  // adds the columns of estimates at and near gages.
  ResultTable(const std::vector<float>& levels, bool gaged);

  // Room for `rows` more rows (nothing when there is room already).
  void reserve(std::size_t rows);
  // The outcome's rows.
  void append(const SiteOutcome& o);
  std::size_t rows() const { return rows_; }
  // Every column, emptied, layout kept.
  void clear();
  // Every row dropped but the columns' room kept, for a table refilled
  // site after site.
  void clear_rows();

  const std::vector<Column>& columns() const { return columns_; }
  std::vector<Column>& columns() { return columns_; }
  const std::vector<float>& levels() const { return levels_; }

  // The kind of a batch column by its name (the CSV reader's dtypes).
  static Kind kind_of(const std::string& name);

 private:
  std::vector<float> levels_;
  bool gaged_ = false;
  std::vector<Column> columns_;
  std::size_t rows_ = 0;
};

}  // namespace kelvor::app
