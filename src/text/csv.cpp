// CSV tables in and out (RFC 4180), numbers from fields, UTF-8 cleaning.
#include "text/csv.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }

std::string_view trim(std::string_view s) {
  std::size_t b = 0, e = s.size();
  while (b < e && is_blank(s[b])) ++b;
  while (e > b && is_blank(s[e - 1])) --e;
  return s.substr(b, e - b);
}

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

// The single pass over the text: records of fields, each with its first line.
struct Parser {
  std::string_view text;
  std::string source;
  std::size_t pos = 0;
  std::size_t line = 1;

  [[noreturn]] void error(std::size_t at_line, std::size_t field, const std::string& what) const {
    std::string col = "field " + std::to_string(field);
    throw CsvError(line_prefix(source, at_line) + ", " + col + ": " + what, source, at_line, col);
  }

  // Consumes a line end at pos when there is one (LF, CRLF or CR).
  bool take_line_end() {
    if (pos >= text.size()) return false;
    if (text[pos] == '\n') {
      ++pos;
      ++line;
      return true;
    }
    if (text[pos] == '\r') {
      ++pos;
      if (pos < text.size() && text[pos] == '\n') ++pos;
      ++line;
      return true;
    }
    return false;
  }

  // Whether the physical line starting at pos is empty or blanks only; if so
  // it is consumed (with its line end).
  bool skip_blank_line() {
    std::size_t p = pos;
    while (p < text.size() && is_blank(text[p])) ++p;
    if (p < text.size() && text[p] != '\n' && text[p] != '\r') return false;
    pos = p;
    if (!take_line_end()) pos = text.size();
    return true;
  }

  // Reads one record starting at pos (not at the end of the text).
  std::vector<std::string> record(std::size_t first_line) {
    std::vector<std::string> fields;
    std::string field;
    while (true) {
      // One field.
      field.clear();
      std::size_t field_no = fields.size() + 1;
      std::size_t p = pos;
      while (p < text.size() && is_blank(text[p])) ++p;
      if (p < text.size() && text[p] == '"') {
        // Quoted field.
        std::size_t quote_line = line;
        pos = p + 1;
        while (true) {
          if (pos >= text.size())
            error(quote_line, field_no, "unclosed quote (the field runs to the end of the file)");
          // Copy the run up to the next quote or line end in one go.
          std::size_t stop = pos;
          while (stop < text.size() && text[stop] != '"' && text[stop] != '\n' && text[stop] != '\r')
            ++stop;
          field.append(text.data() + pos, stop - pos);
          pos = stop;
          if (pos >= text.size()) continue;
          char c = text[pos];
          if (c == '"') {
            if (pos + 1 < text.size() && text[pos + 1] == '"') {
              field.push_back('"');
              pos += 2;
              continue;
            }
            ++pos;  // the closing quote
            break;
          }
          // A line break inside the field is kept as it stands.
          std::size_t before = pos;
          take_line_end();
          field.append(text.data() + before, pos - before);
        }
        while (pos < text.size() && is_blank(text[pos])) ++pos;
        if (pos < text.size() && text[pos] != ',' && text[pos] != '\n' && text[pos] != '\r')
          error(line, field_no, "text after the closing quote of a quoted field");
      } else {
        std::size_t stop = pos;
        while (stop < text.size() && text[stop] != ',' && text[stop] != '\n' && text[stop] != '\r') {
          if (text[stop] == '"')
            error(line, field_no, "a quote inside a field that does not start with one (quote the whole field and double the quote)");
          ++stop;
        }
        field.assign(text.data() + pos, stop - pos);
        pos = stop;
      }
      fields.push_back(field);
      if (pos < text.size() && text[pos] == ',') {
        ++pos;
        continue;
      }
      take_line_end();  // or the end of the text
      break;
    }
    (void)first_line;
    return fields;
  }
};

}  // namespace

CsvTable read_csv(std::string_view text, std::string_view source_name, const CsvOptions& options) {
  CsvTable table;
  table.source = std::string(source_name);
  if (text.size() >= 2 && ((static_cast<unsigned char>(text[0]) == 0xFF && static_cast<unsigned char>(text[1]) == 0xFE) ||
                           (static_cast<unsigned char>(text[0]) == 0xFE && static_cast<unsigned char>(text[1]) == 0xFF)))
    throw CsvError(table.source + ": the file is UTF-16 text; save it as UTF-8 (or plain ASCII) CSV",
                   table.source, 0, "");
  if (text.size() >= 3 && text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  Parser ps{text, table.source};
  bool have_header = false;
  while (ps.pos < text.size()) {
    if (ps.skip_blank_line()) continue;
    std::size_t first = ps.line;
    std::vector<std::string> fields = ps.record(first);
    if (!have_header) {
      for (std::string& f : fields) f = std::string(trim(f));
      table.header = std::move(fields);
      table.header_line = first;
      have_header = true;
      continue;
    }
    if (options.require_header_width && fields.size() != table.header.size()) {
      throw CsvError(line_prefix(table.source, first) + ": " + std::to_string(fields.size()) +
                         (fields.size() == 1 ? " field" : " fields") + ", but the header (line " +
                         std::to_string(table.header_line) + ") has " + std::to_string(table.header.size()),
                     table.source, first, "");
    }
    table.rows.push_back(CsvRow{first, std::move(fields)});
  }
  if (!have_header) throw CsvError(table.source + ": the file is empty (no header row)", table.source, 0, "");
  return table;
}

std::string read_text_file(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) throw CsvError("cannot read '" + path + "': " + std::strerror(errno), path, 0, "");
  std::string s;
  char buf[65536];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
  bool bad = std::ferror(f) != 0;
  std::fclose(f);
  if (bad) throw CsvError("cannot read '" + path + "': read error", path, 0, "");
  return s;
}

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
    found = k;
  }
  if (!found) {
    std::string have;
    for (const std::string& h : table.header) have += (have.empty() ? "" : ",") + shown_text(h, 30);
    throw CsvError(line_prefix(table.source, table.header_line) + ": no column \"" + std::string(name) +
                       "\" (the columns are: " + shown_text(have, 200) + ")",
                   table.source, table.header_line, std::string(name));
  }
  return *found;
}

std::string column_label(const CsvTable& table, std::size_t col) {
  if (col < table.header.size() && !table.header[col].empty()) return "\"" + shown_text(table.header[col], 30) + "\"";
  return "field " + std::to_string(col + 1);
}

CsvError csv_error_at(const CsvTable& table, const CsvRow& row, std::size_t col, const std::string& message) {
  std::string label = column_label(table, col);
  std::string prefix = line_prefix(table.source, row.line) + ", ";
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
  if (digits == 0) return false;
  if (p < t.size() && (t[p] == 'e' || t[p] == 'E')) {
    ++p;
    if (p < t.size() && (t[p] == '+' || t[p] == '-')) ++p;
    std::size_t e = 0;
    while (p < t.size() && is_digit(t[p])) ++p, ++e;
    if (e == 0) return false;
  }
  return p == t.size();
}

}  // namespace

bool parse_double(std::string_view text, double& out) {
  std::string_view t = trim(text);
  if (!number_syntax(t)) return false;
  std::string s(t);  // strtod needs a terminated string
  errno = 0;
  char* end = nullptr;
  double v = std::strtod(s.c_str(), &end);
  if (end != s.c_str() + s.size() || !std::isfinite(v)) return false;
  out = v;
  return true;
}

bool parse_float(std::string_view text, float& out) {
  std::string_view t = trim(text);
  if (!number_syntax(t)) return false;
  std::string s(t);
  char* end = nullptr;
  float v = std::strtof(s.c_str(), &end);
  if (end != s.c_str() + s.size() || !std::isfinite(v)) return false;
  out = v;
  return true;
}

std::string number_problem(std::string_view text) {
  std::string_view t = trim(text);
  if (t.empty()) return "is empty";
  if (number_syntax(t)) return "is out of range";
  return "is not a number";
}

std::string_view field_text(const CsvRow& row, std::size_t col) {
  if (col >= row.fields.size()) return {};
  return trim(row.fields[col]);
}

namespace {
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
    s += csv_field(fields[k]);
  }
  s.push_back('\n');
  return s;
}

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
    p += k;
  }
  return out;
}
