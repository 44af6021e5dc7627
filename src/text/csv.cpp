// CSV tables in and out (RFC 4180), numbers from fields, UTF-8 cleaning.
#include "text/csv.h"

#include "text/channels.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <system_error>

#include <sys/stat.h>

namespace kelvor::detail {

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// The result is a view into the caller's text, so it lives only as long as that text. Text of
// blanks alone gives an empty view, because the second loop stops at b.
std::string_view trim(std::string_view s) {
  std::size_t b = 0, e = s.size();
  while (b < e && is_blank(s[b])) ++b;
  while (e > b && is_blank(s[e - 1])) --e;
  return s.substr(b, e - b);
}

// Only ASCII letters are folded, whatever the locale; bytes of a multi-byte character pass through
// and must match exactly.
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool same_name(std::string_view a, std::string_view b) {
  a = trim(a);
  b = trim(b);
  if (a.size() != b.size()) return false;
  for (std::size_t k = 0; k < a.size(); ++k)
    if (lower(a[k]) != lower(b[k])) return false;
  return true;
}

std::string line_prefix(std::string_view source, std::size_t line) {
  std::string s(source);
  if (line > 0) s += ", line " + std::to_string(line);
  return s;
}

}  // namespace

static std::FILE* open_regular_file(const std::string& path) {
  std::string why;
  std::FILE* f = detail::open_regular_file(path, why);
  if (!f) throw CsvError("cannot read '" + path + "': " + why, path, 0, "");
  return f;
}

// The bytes of the input, from memory or from a file read a block at a time,
// with a position that can go back within the text already read.
struct CsvReader::Impl {
  std::string source;
  // Memory input: `data` is the whole text. File input: `data` is the
  // current block, which starts at byte `block_start` of the file.
  const char* data = nullptr;
  std::size_t len = 0;
  // Index of the next unread byte within `data`, not within the file; offset() adds block_start to
  // get the file position.
  std::size_t pos = 0;
  std::size_t block_start = 0;
  std::FILE* file = nullptr;
  std::string block;
  // Counted from 1 and advanced by whoever consumes a line end. Code that seeks back over a line
  // end must restore it too, as the fault path of record() does.
  std::size_t line = 1;
  bool header_read = false;

  ~Impl() {
    if (file) std::fclose(file);
  }

  std::size_t offset() const { return block_start + pos; }

  [[noreturn]] void read_failed() const {
    throw CsvError("cannot read '" + source + "': read error at line " + std::to_string(line), source, line, "");
  }

  // The next block of a file; false at its end (and always for memory).
  bool fill() {
    // Memory input is one block that never moves, so block_start stays 0 and every offset stays
    // within reach of seek().
    if (!file) return false;
    // Must come before `len` is overwritten: the new block starts where the old one ended. After a
    // seek outside the block len is 0, so block_start already names the right byte.
    block_start += len;
    block.resize(CSV_READ_BLOCK);
    len = std::fread(&block[0], 1, block.size(), file);
    // A failed read throws even when some bytes arrived, so a file cut short by an error is not
    // taken for one that ended.
    if (std::ferror(file)) read_failed();
    data = block.data();
    pos = 0;
    return len > 0;
  }

  // Looks at the next byte, loading a block when the current one is used up; -1 means the end. The
  // unsigned cast keeps a 0xFF byte at 255 instead of letting it look like that -1.
  int peek() {
    if (pos >= len && !fill()) return -1;
    return static_cast<unsigned char>(data[pos]);
  }
  int get() {
    int c = peek();
    if (c >= 0) ++pos;
    return c;
  }

  void seek(std::size_t off) {
    // Inside the current block only `pos` moves. The end of the block counts as inside, since the
    // next peek() then loads the following one. Memory input stays in this branch, so the fseek
    // below needs no check for a null file.
    if (off >= block_start && off <= block_start + len) {
      pos = off - block_start;
      return;
    }
    if (std::fseek(file, static_cast<long>(off), SEEK_SET) != 0) read_failed();
    block_start = off;
    // An empty block makes the next peek() call fill(), which reads on from the position just set.
    len = 0;
    pos = 0;
  }

  // Consumes a line end when there is one (LF, CRLF or CR).
  bool take_line_end() {
    int c = peek();
    if (c == '\n') {
      get();
      ++line;
      return true;
    }
    if (c == '\r') {
      get();
      // peek() may load a new block here, so a CRLF split across two blocks still counts as one
      // line end.
      if (peek() == '\n') get();
      ++line;
      return true;
    }
    return false;
  }

  // Consumes the rest of the physical line and its line end.
  void skip_line() {
    int c;
    while ((c = peek()) >= 0 && c != '\n' && c != '\r') get();
    take_line_end();
  }

  // Skips lines that are empty or blanks only; false at the end of the input.
  bool skip_blank_lines() {
    while (true) {
      // Remembered because the blanks of a line that turns out to hold data belong to its first
      // field; record() must see them again.
      const std::size_t start = offset();
      int c;
      while ((c = peek()) == ' ' || c == '\t') get();
      // Blanks after the last line end are no record, so the input ends here even though bytes
      // were consumed.
      if (c < 0) return false;
      if (c != '\n' && c != '\r') {
        seek(start);
        return true;
      }
      take_line_end();
    }
  }

  struct Fault {
    std::size_t line, field;
    std::string what;
    bool from_record_start;  // go on after the record's first line, not after the current one
  };

  // One record at the current position (not at the end). A malformed record
  // gives its fault, with the input moved to the line where reading goes on.
  std::optional<Fault> record(std::vector<std::string>& fields) {
    fields.clear();
    // Both are kept so that a fault can rewind to the record's first line, position and line count
    // together.
    const std::size_t first_line = line, record_start = offset();
    std::size_t total = 0;
    std::string field;
    auto fault = [&](std::size_t at_line, std::size_t field_no, std::string what, bool from_start) {
      if (from_start) {
        seek(record_start);
        line = first_line;
      }
      skip_line();
      return Fault{at_line, field_no, std::move(what), from_start};
    };
    const std::string too_long = "the field is longer than " + std::to_string(CSV_MAX_FIELD_CHARS) + " characters";
    while (true) {
      field.clear();
      // Counted from 1 for messages; next() turns it into the zero-based index of CsvRowFault.
      const std::size_t field_no = fields.size() + 1;
      int c;
      while ((c = peek()) == ' ' || c == '\t') field.push_back(static_cast<char>(get()));
      if (c == '"') {
        get();
        field.clear();  // blanks before the opening quote are no part of it
        // The field may span lines, so the fault names the line where the quote opened, not the
        // one where the scan gave up.
        const std::size_t quote_line = line;
        while (true) {
          c = get();
          if (c < 0) return fault(quote_line, field_no, "unclosed quote (the field runs to the end of the file)", true);
          if (c == '"') {
            // A doubled quote stands for one quote character; a quote followed by anything else
            // closes the field. So "a""b" in quotes yields a"b.
            if (peek() != '"') break;
            get();
            field.push_back('"');
          } else if (c == '\r' || c == '\n') {
            // A line break inside the field is kept as it stands.
            field.push_back(static_cast<char>(c));
            // CRLF is taken as a pair so that it counts as one line; the field keeps both
            // characters.
            if (c == '\r' && peek() == '\n') field.push_back(static_cast<char>(get()));
            ++line;
          } else {
            field.push_back(static_cast<char>(c));
          }
          if (field.size() > CSV_MAX_FIELD_CHARS)
            return fault(quote_line, field_no, too_long + " (an unclosed quote?)", true);
        }
        while ((c = peek()) == ' ' || c == '\t') get();
        // Blanks after the closing quote are dropped, but then only a comma, a line end or the end
        // of the input may follow. The quotes were balanced, so reading goes on after the current
        // line without a rewind.
        if (c >= 0 && c != ',' && c != '\n' && c != '\r')
          return fault(line, field_no, "text after the closing quote of a quoted field", false);
      } else {
        while ((c = peek()) >= 0 && c != ',' && c != '\n' && c != '\r') {
          if (c == '"')
            return fault(line, field_no,
                         "a quote inside a field that does not start with one (quote the whole field and "
                         "double the quote)",
                         false);
          field.push_back(static_cast<char>(get()));
          if (field.size() > CSV_MAX_FIELD_CHARS) return fault(line, field_no, too_long, false);
        }
      }
      // Each field counts one extra for its separator, so the row ab,c counts 3 + 2 = 5. Many
      // empty fields therefore reach the limit too.
      total += field.size() + 1;
      if (total > CSV_MAX_RECORD_CHARS)
        return fault(first_line, field_no,
                     "the row is longer than " + std::to_string(CSV_MAX_RECORD_CHARS) + " characters",
                     line != first_line);
      fields.push_back(field);
      // A comma promises another field, even at the end of a line: "a," gives two fields, the
      // second one empty.
      if (peek() == ',') {
        get();
        continue;
      }
      take_line_end();  // or the end of the input
      return std::nullopt;
    }
  }

  void check_start() {
    // The peek also loads the first block of a file, which the byte tests below rely on.
    if (peek() < 0) return;
    const char* d = data + pos;
    const std::size_t n = len - pos;
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(d[k]); };
    if (n >= 2 && ((byte(0) == 0xFF && byte(1) == 0xFE) || (byte(0) == 0xFE && byte(1) == 0xFF)))
      throw CsvError(source + ": the file is UTF-16 text; save it as UTF-8 (or plain ASCII) CSV", source, 0, "");
    // A UTF-8 byte order mark is skipped; left in place it would become part of the first column's
    // name, and lookups of that column would fail.
    if (n >= 3 && byte(0) == 0xEF && byte(1) == 0xBB && byte(2) == 0xBF) pos += 3;
  }
};

// The reader keeps a pointer into `text` and copies nothing, so the text must outlive it.
CsvReader::CsvReader(std::string_view text, std::string source_name) : impl_(std::make_unique<Impl>()) {
  impl_->source = std::move(source_name);
  impl_->data = text.data();
  impl_->len = text.size();
}

CsvReader CsvReader::open(const std::string& path, std::string source_name) {
  std::FILE* f = open_regular_file(path);
  CsvReader r(std::string_view(), std::move(source_name));
  // The reader starts as an empty memory reader; with len 0 and a file set, the first peek() reads
  // the first block. From here Impl owns the stream and closes it in its destructor.
  r.impl_->file = f;
  return r;
}

// Defined here, where Impl is complete, since destroying one needs its full definition. A
// moved-from reader has no Impl and can only be assigned to or destroyed.
CsvReader::CsvReader(CsvReader&&) noexcept = default;
CsvReader& CsvReader::operator=(CsvReader&&) noexcept = default;
CsvReader::~CsvReader() = default;

const std::string& CsvReader::source() const { return impl_->source; }

// Call it once, before next(): the byte order mark is looked for at the current position. Returns
// false when the input holds nothing but blank lines. A malformed header throws, unlike a
// malformed row, because without column names no later row can be used.
bool CsvReader::read_header(CsvTable& table) {
  Impl& in = *impl_;
  table = CsvTable{};
  table.source = in.source;
  in.check_start();
  in.header_read = true;
  if (!in.skip_blank_lines()) return false;
  table.header_line = in.line;
  std::vector<std::string> fields;
  if (auto f = in.record(fields))
    throw CsvError(line_prefix(in.source, f->line) + ", field " + std::to_string(f->field) + ": " + f->what,
                   in.source, f->line, "field " + std::to_string(f->field));
  for (std::string& h : fields) h = std::string(trim(h));
  table.header = std::move(fields);
  return true;
}

// A malformed row is returned as bad_row and the caller may simply call again, since record() has
// already moved past it. A read error still throws. row.line is the line the record starts on;
// fault.line can be a later one when a quoted field spans lines.
CsvReader::Next CsvReader::next(CsvRow& row, CsvRowFault& fault) {
  Impl& in = *impl_;
  if (!in.skip_blank_lines()) return Next::end;
  row.line = in.line;
  if (auto f = in.record(row.fields)) {
    row.fields.clear();
    fault.line = f->line;
    fault.field = f->field - 1;
    fault.what = f->what;
    fault.message = line_prefix(in.source, f->line) + ", field " + std::to_string(f->field) + ": " + f->what;
    return Next::bad_row;
  }
  return Next::row;
}

// The strict way to read a table: the first malformed row ends it with an exception, where next()
// lets the caller carry on.
CsvTable read_csv(std::string_view text, std::string_view source_name, const CsvOptions& options) {
  CsvReader reader(text, std::string(source_name));
  CsvTable table;
  if (!reader.read_header(table))
    throw CsvError(table.source + ": the file is empty (no header row)", table.source, 0, "");
  CsvRow row;
  CsvRowFault fault;
  while (true) {
    const CsvReader::Next got = reader.next(row, fault);
    if (got == CsvReader::Next::end) break;
    if (got == CsvReader::Next::bad_row)
      throw CsvError(fault.message, table.source, fault.line, "field " + std::to_string(fault.field + 1));
    if (options.require_header_width && row.fields.size() != table.header.size()) {
      throw CsvError(line_prefix(table.source, row.line) + ": " + std::to_string(row.fields.size()) +
                         (row.fields.size() == 1 ? " field" : " fields") + ", but the header (line " +
                         std::to_string(table.header_line) + ") has " + std::to_string(table.header.size()),
                     table.source, row.line, "");
    }
    table.rows.push_back(std::move(row));
    // A moved-from row holds unspecified contents, so the next one starts from a fresh object.
    row = CsvRow{};
  }
  return table;
}

std::string read_text_file(const std::string& path) {
  std::string text, why;
  if (!read_whole_file(path, text, why)) throw CsvError("cannot read '" + path + "': " + why, path, 0, "");
  return text;
}

// The first match wins and a repeated name goes unnoticed; require_column is the form that refuses
// duplicates.
std::optional<std::size_t> find_column(const CsvTable& table, std::string_view name) {
  for (std::size_t k = 0; k < table.header.size(); ++k)
    if (same_name(table.header[k], name)) return k;
  return std::nullopt;
}

std::size_t require_column(const CsvTable& table, std::string_view name) {
  std::optional<std::size_t> found;
  for (std::size_t k = 0; k < table.header.size(); ++k) {
    if (!same_name(table.header[k], name)) continue;
    if (found)
      throw CsvError(line_prefix(table.source, table.header_line) + ": the column \"" + std::string(name) +
                         "\" is named twice (fields " + std::to_string(*found + 1) + " and " +
                         std::to_string(k + 1) + ")",
                     table.source, table.header_line, std::string(name));
    // The search goes on after a match so that a second column of the same name is found and
    // refused, rather than one of the two being picked silently.
    found = k;
  }
  if (!found) {
    std::string have;
    // Each name is cut to 30 characters and the whole list to 200, which keeps the message short
    // for a table with many columns.
    for (const std::string& h : table.header) have += (have.empty() ? "" : ",") + shown_text(h, 30);
    throw CsvError(line_prefix(table.source, table.header_line) + ": no column \"" + std::string(name) +
                       "\" (the columns are: " + shown_text(have, 200) + ")",
                   table.source, table.header_line, std::string(name));
  }
  return *found;
}

// `col` counts from 0 and the label from 1: an unnamed column 2 is shown as "field 3".
std::string column_label(const CsvTable& table, std::size_t col) {
  if (col < table.header.size() && !table.header[col].empty()) return "\"" + shown_text(table.header[col], 30) + "\"";
  return "field " + std::to_string(col + 1);
}

CsvError csv_error_at(const CsvTable& table, const CsvRow& row, std::size_t col, const std::string& message) {
  std::string label = column_label(table, col);
  std::string prefix = line_prefix(table.source, row.line) + ", ";
  // A named column's label begins with a quote mark, so even a column called field is not mistaken
  // here for the "field N" form.
  prefix += label.compare(0, 5, "field") == 0 ? label : "column " + label;
  return CsvError(prefix + ": " + message, table.source, row.line,
                  col < table.header.size() ? table.header[col] : "field " + std::to_string(col + 1));
}

CsvError csv_error_at(const CsvTable& table, const CsvRow& row, const std::string& message) {
  return CsvError(line_prefix(table.source, row.line) + ": " + message, table.source, row.line, "");
}

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Whether the trimmed text has the accepted number syntax.
bool number_syntax(std::string_view t) {
  std::size_t p = 0;
  if (p < t.size() && (t[p] == '+' || t[p] == '-')) ++p;
  std::size_t digits = 0;
  while (p < t.size() && is_digit(t[p])) ++p, ++digits;
  if (p < t.size() && t[p] == '.') {
    ++p;
    while (p < t.size() && is_digit(t[p])) ++p, ++digits;
  }
  // Digits on either side of the point are enough: "5." and ".5" pass, "." and "+" do not.
  if (digits == 0) return false;
  if (p < t.size() && (t[p] == 'e' || t[p] == 'E')) {
    ++p;
    if (p < t.size() && (t[p] == '+' || t[p] == '-')) ++p;
    std::size_t e = 0;
    while (p < t.size() && is_digit(t[p])) ++p, ++e;
    // An exponent mark needs digits after it, so "1e" and "1e+" are refused.
    if (e == 0) return false;
  }
  return p == t.size();
}

}  // namespace

bool parse_double(std::string_view text, double& out) {
  std::string_view t = trim(text);
  // strtod alone would also take "inf", "nan" and hexadecimal such as "0x10"; the syntax check
  // keeps those out.
  if (!number_syntax(t)) return false;
  std::string s(t);  // strtod needs a terminated string
  errno = 0;
  char* end = nullptr;
  double v = std::strtod(s.c_str(), &end);
  // Overflow shows as infinity, so "1e999" is refused. `out` is written only on success, and a
  // caller's default survives a failure.
  if (end != s.c_str() + s.size() || !std::isfinite(v)) return false;
  out = v;
  return true;
}

bool parse_float(std::string_view text, float& out) {
  std::string_view t = trim(text);
  if (!number_syntax(t)) return false;
  std::string s(t);
  char* end = nullptr;
  // Converted straight to float, which rounds once; going through double could round twice. The
  // range is float's: "1e39" fails here but passes parse_double.
  float v = std::strtof(s.c_str(), &end);
  if (end != s.c_str() + s.size() || !std::isfinite(v)) return false;
  out = v;
  return true;
}

// Meant for text that a parse has just refused: valid syntax can then only have failed on its
// range. The result completes a sentence that starts with the value.
std::string number_problem(std::string_view text) {
  std::string_view t = trim(text);
  if (t.empty()) return "is empty";
  if (number_syntax(t)) return "is out of range";
  return "is not a number";
}

// A row too short for `col` gives the same empty view as an empty field; bad_number tells the two
// apart. The view points into `row`.
std::string_view field_text(const CsvRow& row, std::size_t col) {
  if (col >= row.fields.size()) return {};
  return trim(row.fields[col]);
}

namespace {
// Finds out again why the conversion failed, in an order that matters: the index is checked before
// the field is touched, and empty text is caught before it would be quoted in the message.
[[noreturn]] void bad_number(const CsvTable& table, const CsvRow& row, std::size_t col) {
  if (col >= row.fields.size()) throw csv_error_at(table, row, col, "the value is missing");
  std::string_view t = trim(row.fields[col]);
  if (t.empty()) throw csv_error_at(table, row, col, "the value is empty");
  throw csv_error_at(table, row, col, "\"" + shown_text(t) + "\" " + number_problem(t));
}
}  // namespace

double field_double(const CsvTable& table, const CsvRow& row, std::size_t col) {
  double v = 0.0;
  if (col >= row.fields.size() || !parse_double(row.fields[col], v)) bad_number(table, row, col);
  return v;
}

float field_float(const CsvTable& table, const CsvRow& row, std::size_t col) {
  float v = 0.0f;
  if (col >= row.fields.size() || !parse_float(row.fields[col], v)) bad_number(table, row, col);
  return v;
}

std::string shown_text(std::string_view text, std::size_t max_len) {
  std::string s;
  std::size_t n = text.size() < max_len ? text.size() : max_len;
  s.reserve(n + 3);
  for (std::size_t k = 0; k < n; ++k) {
    unsigned char c = static_cast<unsigned char>(text[k]);
    s.push_back(c >= 32 && c < 127 ? static_cast<char>(c) : '?');
  }
  if (text.size() > max_len) s += "...";
  return s;
}

std::string csv_field(std::string_view field) {
  // Blanks at either end force quotes, since the reader drops blanks around a quoted field but a
  // plain field is trimmed when its value is taken.
  bool quote = !field.empty() && (is_blank(field.front()) || is_blank(field.back()));
  for (char c : field)
    if (c == ',' || c == '"' || c == '\r' || c == '\n') quote = true;
  if (!quote) return std::string(field);
  std::string s;
  s.reserve(field.size() + 2);
  s.push_back('"');
  for (char c : field) {
    if (c == '"') s.push_back('"');
    s.push_back(c);
  }
  s.push_back('"');
  return s;
}

// A record of one empty field is written "" so that it does not read as a
// blank line (which the reader skips).
std::string csv_row(const std::vector<std::string>& fields) {
  if (fields.size() == 1 && fields[0].empty()) return "\"\"\n";
  std::string s;
  for (std::size_t k = 0; k < fields.size(); ++k) {
    if (k) s.push_back(',');
    // A lone field of blanks gets its quotes from csv_field, so that row does not read as a blank
    // line either.
    s += csv_field(fields[k]);
  }
  s.push_back('\n');
  return s;
}

// Same output as the vector form, built from views; a change to one must be made in the other.
std::string csv_row(std::initializer_list<std::string_view> fields) {
  if (fields.size() == 1 && fields.begin()->empty()) return "\"\"\n";
  std::string s;
  bool first = true;
  for (std::string_view f : fields) {
    if (!first) s.push_back(',');
    first = false;
    s += csv_field(f);
  }
  s.push_back('\n');
  return s;
}

// Well-formed sequences are copied and each ill-formed piece becomes one U+FFFD. For the bytes E2
// 82 41, E2 asks for three bytes, 82 fits and 41 does not: one replacement covers the first two,
// and 41 is then read afresh as "A".
std::string valid_utf8(std::string_view text) {
  static const char REPLACEMENT[] = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(text.size());
  const std::size_t n = text.size();
  std::size_t p = 0;
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  while (p < n) {
    unsigned char c = byte(p);
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      ++p;
      continue;
    }
    // Length and the allowed range of the second byte (Unicode table 3-7).
    std::size_t len = 0;
    // Most lead bytes allow 80 to BF next. The narrower ranges shut out overlong forms (after E0
    // and F0), surrogates (after ED) and values above U+10FFFF (after F4).
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) len = 2;
    else if (c == 0xE0) len = 3, lo = 0xA0;
    else if (c >= 0xE1 && c <= 0xEC) len = 3;
    else if (c == 0xED) len = 3, hi = 0x9F;
    else if (c >= 0xEE && c <= 0xEF) len = 3;
    else if (c == 0xF0) len = 4, lo = 0x90;
    else if (c >= 0xF1 && c <= 0xF3) len = 4;
    else if (c == 0xF4) len = 4, hi = 0x8F;
    if (len == 0) {  // never a lead byte
      out += REPLACEMENT;
      ++p;
      continue;
    }
    std::size_t k = 1;
    for (; k < len; ++k) {
      // The text ends inside a sequence; k stays below len, so the piece is replaced.
      if (p + k >= n) break;
      unsigned char b = byte(p + k);
      unsigned char l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
      if (b < l || b > h) break;
    }
    if (k == len) {
      out.append(text.data() + p, len);
    } else {
      out += REPLACEMENT;  // the maximal ill-formed subpart
    }
    // k is at least 1, so the loop always advances. The byte that broke a sequence is not skipped,
    // as it may start a valid character.
    p += k;
  }
  return out;
}

}  // namespace kelvor::detail
