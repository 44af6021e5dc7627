// CSV tables (RFC 4180) in and out, and a UTF-8 cleaner for JSON output.
//
// Reading: one header row, then records. Fields are separated by commas;
// a field in double quotes may hold commas, line breaks and "" (one quote).
// Line ends may be LF, CRLF or a lone CR; a UTF-8 byte-order mark at the very
// start is dropped; the last line needs no line end. Blank lines (empty or
// blanks only) between records are skipped. Blanks before an opening quote
// and after a closing quote are tolerated (`1, "a,b" ,2`); any other text
// after a closing quote, or a quote inside an unquoted field, is an error.
// Unquoted fields are kept as they stand (callers trim where it matters).
// Every record keeps the 1-based line of the file on which it starts, so
// messages can name it: `sites.csv, line 7: unclosed quote`.
//
// The reader is one linear pass: a 100,000-character field, or a file of
// many megabytes, costs time in proportion to its size.
//
// Writing: csv_field() quotes a field when it holds a comma, a quote, CR or
// LF, or begins or ends with a blank or tab; csv_row() joins fields and ends
// the line with LF.
//
// Bottom layer: the standard library and the text channels' file reads.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace kelvor::detail {

// A malformed table or field. what() is the whole message, for example
//   sites.csv, line 7: unclosed quote
//   sites.csv, line 7, column "area": "12x" is not a number
struct CsvError : std::runtime_error {
  CsvError(std::string message, std::string source, std::size_t line, std::string column)
      : std::runtime_error(std::move(message)),
        source(std::move(source)),
        line(line),
        column(std::move(column)) {}
  std::string source;  // the source name given to read_csv
  std::size_t line;    // 1-based line of the file; 0 when the whole file is meant
  std::string column;  // column name (header) or "field N"; empty when none applies
};

struct CsvRow {
  std::size_t line = 0;  // 1-based line of the file on which the record starts
  std::vector<std::string> fields;
};

struct CsvTable {
  std::string source;               // the name messages use
  std::size_t header_line = 0;      // line of the header row (1, or later after blank lines)
  std::vector<std::string> header;  // column names, blanks around them removed
  std::vector<CsvRow> rows;         // every record after the header
};

struct CsvOptions {
  // Whether every record must have as many fields as the header; a ragged
  // record is then an error naming its line and both counts.
  bool require_header_width = true;
};

// Limits of what the reader takes, in characters: a field or a row beyond
// them is an error of that row (no table of sites or stations comes near).
constexpr std::size_t CSV_MAX_FIELD_CHARS = std::size_t{1} << 20;
constexpr std::size_t CSV_MAX_RECORD_CHARS = std::size_t{4} << 20;
constexpr std::size_t CSV_READ_BLOCK = std::size_t{1} << 16;  // bytes per read of a file

// A record that could not be read: where, and why.
struct CsvRowFault {
  std::size_t line = 0;   // 1-based line of the fault
  std::size_t field = 0;  // 0-based field of the record
  std::string what;       // "unclosed quote (...)"
  std::string message;    // the whole message: `src, line L, field N: what`
};

// The records of a CSV text or file one at a time, in bounded memory, by the
// rules above. A malformed record is reported and skipped: reading goes on
// after its line (after its first line when an unclosed quote took the rest
// of the input), so one stray quote spoils one row.
class CsvReader {
 public:
  CsvReader(std::string_view text, std::string source_name);
  // Reads `path` as its records are asked for. Throws CsvError when it cannot
  // be opened or is not a regular file (a pipe or a device may never end);
  // a read that fails later throws CsvError naming the line.
  static CsvReader open(const std::string& path, std::string source_name);
  CsvReader(CsvReader&&) noexcept;
  CsvReader& operator=(CsvReader&&) noexcept;
  ~CsvReader();

  const std::string& source() const;
  // The header row into `table` (source, header_line, header; no rows):
  // false when the input holds none. Throws CsvError for UTF-16 text or a
  // malformed header.
  bool read_header(CsvTable& table);
  enum class Next { row, bad_row, end };
  // The next record after the header; bad_row fills `fault` instead.
  Next next(CsvRow& row, CsvRowFault& fault);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Parses a whole CSV text. Throws CsvError naming `source_name` and the line
// (and the field, where one is meant). An empty text (or only blank lines) is
// an error: there is no header row.
CsvTable read_csv(std::string_view text, std::string_view source_name, const CsvOptions& options = {});

// The text of a file read whole (binary), for read_csv. Throws CsvError
// ("cannot read 'x.csv': No such file or directory") when it cannot be read,
// is not a regular file or is too large (see read_whole_file).
std::string read_text_file(const std::string& path);

// Index of the column called `name` (ASCII case-insensitive; blanks around
// both ignored), or nothing.
std::optional<std::size_t> find_column(const CsvTable& table, std::string_view name);
// The same, but throws CsvError at the header line when the column is missing
// or named twice: `sites.csv, line 1: no column "area" (the columns are: ...)`.
std::size_t require_column(const CsvTable& table, std::string_view name);

// The name a message uses for column `col` of the table: its header, or
// "field N" when the header has no such column or an empty name.
std::string column_label(const CsvTable& table, std::size_t col);

// A CsvError at `row`, column `col`: `src, line L, column "name": message`.
CsvError csv_error_at(const CsvTable& table, const CsvRow& row, std::size_t col, const std::string& message);
// A CsvError at `row` as a whole: `src, line L: message`.
CsvError csv_error_at(const CsvTable& table, const CsvRow& row, const std::string& message);

// Numbers. Accepted: optional blanks, an optional sign, digits with an
// optional decimal point (at least one digit), an optional exponent e/E with
// optional sign and digits, optional blanks. Refused: empty text, inf, nan,
// hexadecimal, a decimal comma, thousands separators, trailing garbage, and
// values beyond the type's range (1e400 for double, 1e39 for float). A value
// that underflows to zero or a subnormal is accepted as rounded.
// parse_double uses strtod (correctly rounded to double); parse_float uses
// strtof (correctly rounded to float directly, not through a double, so no
// double rounding: the same value the free-form reader of the data files
// stores for the same text). The C locale's decimal point is assumed.
bool parse_double(std::string_view text, double& out);
bool parse_float(std::string_view text, float& out);
// Why parse_double refused `text`: "is empty", "is not a number" or "is out of range".
std::string number_problem(std::string_view text);

// The field `col` of `row` as a number; throws CsvError
// `src, line L, column "area": "12x" is not a number` (or "is empty", "is out
// of range", "is missing" when the row is too short).
double field_double(const CsvTable& table, const CsvRow& row, std::size_t col);
float field_float(const CsvTable& table, const CsvRow& row, std::size_t col);

// The field text with blanks and tabs around it removed ("" when the row is too short).
std::string_view field_text(const CsvRow& row, std::size_t col);

// A printable, short copy of some text for a message: control and non-ASCII
// bytes as '?', cut to `max_len` characters with "..." after.
std::string shown_text(std::string_view text, std::size_t max_len = 40);

// One field as CSV: quoted (quotes doubled) when it holds a comma, a quote,
// CR or LF, or begins or ends with a blank or tab; otherwise as it stands.
std::string csv_field(std::string_view field);
// Fields joined by commas, each through csv_field, ended by LF (a record of
// one empty field is written "" so that it does not read as a blank line).
std::string csv_row(const std::vector<std::string>& fields);
std::string csv_row(std::initializer_list<std::string_view> fields);

// `text` with every ill-formed UTF-8 sequence replaced by U+FFFD (each
// maximal ill-formed subpart by one replacement, as Unicode recommends):
// stray continuation bytes, truncated sequences, overlong forms, surrogates
// and code points above U+10FFFF. Well-formed text comes back unchanged.
std::string valid_utf8(std::string_view text);

}  // namespace kelvor::detail
