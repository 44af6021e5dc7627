// Fuzz target of the CSV reader: the input is the text read. Checks besides
// the sanitizers: a read ends with a table or a CsvError naming the source;
// every record starts on a line the text has, in order; writing the table
// back with csv_row and reading that gives the same table; valid_utf8 gives
// text it leaves unchanged; a number field parse never yields inf or nan.
#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>

#include "text/csv.h"

using namespace kelvor::detail;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::size_t lines = 1;
  for (char c : text)
    if (c == '\n' || c == '\r') ++lines;

  CsvOptions ragged;
  ragged.require_header_width = (size & 1) != 0;
  CsvTable t;
  try {
    t = read_csv(text, "fuzz.csv", ragged);
  } catch (const CsvError& e) {
    if (e.source != "fuzz.csv" || e.line > lines) __builtin_trap();
    return 0;
  }
  std::size_t last = t.header_line;
  for (const CsvRow& r : t.rows) {
    if (r.line <= last || r.line > lines) __builtin_trap();
    last = r.line;
    for (std::size_t k = 0; k < r.fields.size(); ++k) {
      double d = 0.0;
      if (parse_double(r.fields[k], d) && !std::isfinite(d)) __builtin_trap();
      float f = 0.0f;
      if (parse_float(r.fields[k], f) && !std::isfinite(f)) __builtin_trap();
    }
  }

  // Round trip: the header is trimmed on reading, so it is written trimmed;
  // rows of fields that are all blank would read as a skipped blank line.
  // A leading byte-order mark goes first: the reader drops exactly one, so a
  // header that itself begins with those bytes survives.
  std::string again = "\xEF\xBB\xBF" + csv_row(t.header);
  for (const CsvRow& r : t.rows) again += csv_row(r.fields);
  CsvTable u = read_csv(again, "again.csv", ragged);
  if (u.header != t.header || u.rows.size() != t.rows.size()) __builtin_trap();
  for (std::size_t k = 0; k < t.rows.size(); ++k)
    if (u.rows[k].fields != t.rows[k].fields) __builtin_trap();

  std::string clean = valid_utf8(text);
  if (valid_utf8(clean) != clean) __builtin_trap();
  return 0;
}
