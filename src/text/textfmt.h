// Fixed-format text: laid-out and free-form writes and reads.
//
// Layouts use the classic notation, written as a C++ string:
//   "text"  literal (double quotes inside the layout string)
//   A, Aw   text value whole, or in w columns (cut, or right-aligned)
//   Iw      integer right-aligned in w columns, w asterisks when too wide
//   Fw.d    real rounded on its exact binary value, ties to even
//   wX, Tc  lazy moves (no trailing blanks), / ends the record
//   n<item>, n( ... )  repeats; the layout is applied again from its last
//                      top-level group while values remain.
// Example: write_laid(g_full, R"("  Constant",3X,F10.5,3X,F7.4,9X,F8.4)", {b, se, t});
//
// Free-form writes put one blank before a leading text item, " n" for an
// integer and blank, sign column and 9 significant digits for a real, and break
// the line before an item that would reach column 80.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "text/channels.h"

namespace kelvor::detail {

// A fixed-length text field seen whole, trailing blanks included.
template <std::size_t N>
inline std::string_view text_of(const char (&field)[N]) { return std::string_view(field, N); }

// One value of a write: an integer, a real or a text.
struct Value {
  enum Kind { INT, REAL, TEXT } kind;
  int32_t i = 0;
  float r = 0.0f;
  std::string_view s;

  Value(int32_t v) : kind(INT), i(v) {}
  Value(float v) : kind(REAL), r(v) {}
  Value(std::string_view v) : kind(TEXT), s(v) {}
  Value(const char* v) : kind(TEXT), s(v) {}
  Value(const std::string& v) : kind(TEXT), s(v) {}
  Value(double) = delete;  // reals of the program are 32-bit: say 0.5f
};

// Laid-out write of `values` (count n) to a channel, one or more records.
void write_laid(OutChannel& ch, std::string_view layout, const Value* values, std::size_t n);
void write_laid(OutChannel& ch, std::string_view layout, std::initializer_list<Value> values = {});
// The same records as text, each ended by a newline.
std::string render_laid(std::string_view layout, const Value* values, std::size_t n);
std::string render_laid(std::string_view layout, std::initializer_list<Value> values = {});

// Free-form write of the items: one record, more only when the 80-column rule breaks it.
void write_free(OutChannel& ch, std::initializer_list<Value> values);
std::string render_free(std::initializer_list<Value> values);
std::string render_free(const Value* values, std::size_t n);

// The records of rendered text, without their newlines.
std::vector<std::string> split_lines(const std::string& text);

// Single fields, as a laid-out write renders them.
std::string format_f(float v, int w, int d);  // Fw.d
std::string format_i(int32_t v, int w);        // Iw
// A free-form real item: blank, sign column, 9 significant digits.
std::string format_free_real(float v);

// A 32-bit real as a user would have typed it: the fewest digits that read
// back as the same value, plain digits (40, not 4e+01) from 1e-4 to 1e7.
std::string shortest_real(float v);
// A short, printable copy of an offending token for a message (24
// characters at most, others than printable ASCII as '?').
std::string shown_token(std::string_view tok);

// Checks that a token of a read is [sign] digits [. digits] [E|D [sign]
// digits] and returns in `out` a copy strtod/strtof understand (D exponents
// turned into E); `has_point` tells whether it holds a decimal point.
bool normalise_number(std::string_view tok, std::string& out, bool& has_point);

// One item of a read: an integer, a real or a fixed-length text variable.
struct Target {
  enum Kind { INT, REAL, TEXT } kind;
  int32_t* i = nullptr;
  float* r = nullptr;
  char* s = nullptr;
  std::size_t len = 0;
  std::string* token = nullptr;  // when set, a free-form read keeps the text it stored here

  Target(int32_t& v) : kind(INT), i(&v) {}
  Target(float& v) : kind(REAL), r(&v) {}
  Target(float& v, std::string& tok) : kind(REAL), r(&v), token(&tok) {}
  template <std::size_t N>
  Target(char (&v)[N]) : kind(TEXT), s(v), len(N) {}
  Target(char* v, std::size_t n) : kind(TEXT), s(v), len(n) {}
};

enum class ReadResult { ok, end_of_input, bad_value };

// Which failures the caller handles itself; any other failure ends the run
// with a read-error report naming the channel and `what` was being read.
enum Recover : unsigned { RECOVER_NONE = 0, RECOVER_END = 1, RECOVER_BAD = 2 };

// Free-form read: values separated by blanks, tabs, commas or line ends, over
// as many records as needed; the rest of the last record is dropped. "/" ends
// the read, empty values and "r*" leave items unchanged, "r*v" repeats v.
ReadResult read_free(InChannel& ch, const Target* targets, std::size_t n, std::string_view what,
                     unsigned recover = RECOVER_NONE);
ReadResult read_free(InChannel& ch, std::initializer_list<Target> targets, std::string_view what,
                     unsigned recover = RECOVER_NONE);

// Laid-out read (A, Aw, Iw, Fw.d, wX, Tc, /, repeats) starting on a new record;
// the rest of the last record is skipped. Numeric fields end early at a comma,
// ignore blanks and read blank as zero; Iw holds a sign and digits only, Fw.d
// without a point has d implied decimals.
ReadResult read_laid(InChannel& ch, std::string_view layout, const Target* targets, std::size_t n,
                     std::string_view what, unsigned recover = RECOVER_NONE);
ReadResult read_laid(InChannel& ch, std::string_view layout, std::initializer_list<Target> targets,
                     std::string_view what, unsigned recover = RECOVER_NONE);

}  // namespace kelvor::detail
