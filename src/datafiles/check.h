// Checking a station data set (mv664.dat, rec664.txt, kelvor_info.txt) the
// way the interactive program reads it, reporting every problem with its
// file, line and field.
//
// Check does not read the files by rules of its own: it runs the loader
// (database/station_data.h) on them with an observer on its channels, and judges
// what that read took, record by record and line by line. The station file's
// first line is a header; each record is one free-form read of 22 values that
// starts on a new line, may run over several lines (a warning naming them;
// an error when values left on its last line are dropped, which loses a
// station), and drops the rest of its last line. "/" ends a record early; an
// empty value ("1,,3") or "r*" leaves its value as the previous record had it;
// "r*v" repeats v, with a count of any number of digits. Records are read
// until the end of the file or 700 records. The concurrent-record file is
// read row by row with the layout 20F4.0. A read the program stops at is one
// error, and nothing after it is read, as in the program.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvor::detail::datafiles {

constexpr int VALUES_PER_RECORD = 22;
constexpr int INFO_WIDTH = 80;     // documentation lines are cut to 80 columns

// The names of the 22 values of a station record, as the bundled header has them.
extern const char* const FIELD_NAMES[VALUES_PER_RECORD];

enum class Severity { error, warning };

struct Finding {
  Severity severity = Severity::error;
  std::string file;   // "mv664.dat", "rec664.txt" or "kelvor_info.txt"
  std::size_t line = 0;  // 1-based; 0 when the whole file is meant
  std::string field;  // "field 9 (LOGCDA)", "field 3 (column 9-12)"; may be empty
  std::string message;
};

// "mv664.dat, line 5, field 9 (LOGCDA): error: ..." (file, line and field as far as known).
std::string format_finding(const Finding& f);

// One station record as the loader stores it.
struct StationRecord {
  std::size_t line = 0;       // line on which the record starts
  std::size_t last_line = 0;  // line on which it ends
  float value[VALUES_PER_RECORD] = {};  // the 32-bit values the loader holds
};

struct CheckResult {
  std::vector<Finding> findings;
  std::vector<StationRecord> stations;  // the records the loader would load
  // Lower triangle of concurrent years: rows[i] holds stations 1..i+1.
  std::vector<std::vector<float>> concurrent;
  bool have_concurrent = false;  // rec664.txt was present and read to the end of row n

  std::size_t errors() const;
  std::size_t warnings() const;
  bool usable() const { return errors() == 0; }
};

// Checks the texts of the three files; `info` is empty when the file is missing.
CheckResult check_texts(std::string_view mv664, std::optional<std::string_view> rec664,
                        std::optional<std::string_view> info);

// Reads the three files of folder `dir` and checks them; a missing or
// unreadable mv664.dat or rec664.txt is an error finding.
CheckResult check_folder(const std::string& dir);

// The one-line verdict: "usable: 664 stations, 0 errors, 1 warning" or
// "NOT usable: 2 errors, 0 warnings".
std::string verdict(const CheckResult& r);

// Whether a text file can be read whole; false and `why` set when it cannot.
bool read_file(const std::string& path, std::string& text, std::string& why);

}  // namespace kelvor::detail::datafiles
