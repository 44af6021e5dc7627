#include "text/textfmt.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <stdexcept>
#include <vector>

#include "text/diagnostics.h"

namespace kelvor::detail {

namespace {

// ---------------------------------------------------------------------------
// Layout parsing

struct Node {
  enum Kind { LIT, A, I, F, X, T, SLASH, GROUP } kind;
  int w = 0;    // field width (A: 0 means the value's own length), X count, T column
  int d = 0;    // decimals of Fw.d
  int rep = 1;  // repeat count of a descriptor or group
  std::string lit;
  std::vector<Node> kids;

  explicit Node(Kind k) : kind(k) {}
};

struct Parser {
  std::string_view s;
  std::size_t p = 0;

  bool at_end() const { return p >= s.size(); }
  char peek() const { return at_end() ? '\0' : s[p]; }

  int number() {
    int v = 0;
    while (!at_end() && s[p] >= '0' && s[p] <= '9') v = v * 10 + (s[p++] - '0');
    return v;
  }
  bool has_digit() const { return !at_end() && s[p] >= '0' && s[p] <= '9'; }
  void skip_blanks() {
    while (!at_end() && (s[p] == ' ' || s[p] == '\t')) ++p;
  }

  // A layout is part of the program's text: a malformed one is a fault of
  // the program, refused before anything is written or read.
  [[noreturn]] void refuse(const std::string& why) const {
    throw std::invalid_argument("malformed layout (" + why + " at column " + std::to_string(p + 1) +
                                "): " + std::string(s));
  }

  // Parses items up to the end of the layout (depth 0) or the closing
  // parenthesis of the group being parsed.
  std::vector<Node> items(int depth) {
    std::vector<Node> out;
    while (true) {
      while (!at_end() && (s[p] == ' ' || s[p] == ',' || s[p] == '\t')) ++p;
      if (at_end()) {
        if (depth > 0) refuse("unclosed group");
        return out;
      }
      char c = s[p];
      if (c == ')') {
        if (depth == 0) refuse("unmatched ')'");
        ++p;
        return out;
      }
      if (c == '"') {
        std::size_t close = s.find('"', p + 1);
        if (close == std::string_view::npos) refuse("unclosed literal");
        Node n(Node::LIT);
        n.lit = std::string(s.substr(p + 1, close - p - 1));
        p = close + 1;
        out.push_back(std::move(n));
        continue;
      }
      if (c == '/') {
        ++p;
        out.push_back(Node(Node::SLASH));
        continue;
      }
      int rep = 1;
      bool counted = has_digit();
      if (counted) {
        rep = number();
        skip_blanks();  // "2 (I3)" repeats the group like "2(I3)"
      }
      c = peek();
      if (c == '(') {
        ++p;
        Node g(Node::GROUP);
        g.rep = rep;
        g.kids = items(depth + 1);
        out.push_back(std::move(g));
        continue;
      }
      ++p;
      switch (c) {
        case 'X': case 'x': {
          Node n(Node::X);
          n.w = counted ? rep : 1;
          out.push_back(n);
          break;
        }
        case 'T': case 't': {
          Node n(Node::T);
          n.w = number();
          out.push_back(n);
          break;
        }
        case 'A': case 'a': {
          Node n(Node::A);
          n.rep = rep;
          n.w = has_digit() ? number() : 0;
          out.push_back(n);
          break;
        }
        case 'I': case 'i': {
          Node n(Node::I);
          n.rep = rep;
          n.w = number();
          out.push_back(n);
          break;
        }
        case 'F': case 'f': {
          Node n(Node::F);
          n.rep = rep;
          n.w = number();
          if (peek() == '.') {
            ++p;
            n.d = number();
          }
          out.push_back(n);
          break;
        }
        default:
          --p;
          refuse(std::string("unknown descriptor '") + c + "'");
      }
    }
  }
};

std::vector<Node> parse_layout(std::string_view layout) {
  Parser ps{layout};
  return ps.items(0);
}

bool has_value_descriptor(const std::vector<Node>& nodes) {
  for (const Node& n : nodes) {
    if (n.kind == Node::A || n.kind == Node::I || n.kind == Node::F) return true;
    if (n.kind == Node::GROUP && has_value_descriptor(n.kids)) return true;
  }
  return false;
}

// Where a layout starts again when values remain: its last top-level group.
std::size_t reversion_point(const std::vector<Node>& nodes) {
  for (std::size_t k = nodes.size(); k > 0; --k)
    if (nodes[k - 1].kind == Node::GROUP) return k - 1;
  return 0;
}

// A layout parsed once, with where it starts again and whether it consumes values.
struct Parsed {
  std::vector<Node> nodes;
  std::size_t reversion = 0;
  bool repeatable = false;
};

Parsed parse_whole(std::string_view layout) {
  Parsed ps;
  ps.nodes = parse_layout(layout);
  ps.reversion = reversion_point(ps.nodes);
  ps.repeatable = has_value_descriptor(ps.nodes);
  return ps;
}

}  // namespace

// Parses kept by layout text. A channel uses a few dozen layouts, each
// thousands of times (the 664 rows of the concurrent-record matrix alone), so
// each channel keeps its own; a caller building endless new layouts only ever
// costs a bounded cache.
struct LayoutCache {
  std::map<std::string, Parsed, std::less<>> parsed;
};

void LayoutCacheDeleter::operator()(LayoutCache* c) const { delete c; }

namespace {

const Parsed& parsed_layout(std::unique_ptr<LayoutCache, LayoutCacheDeleter>& cache,
                            std::string_view layout) {
  constexpr std::size_t MAX_CACHED = 512;  // far above the program's own layouts
  if (!cache) cache.reset(new LayoutCache);
  auto& map = cache->parsed;
  auto it = map.find(layout);
  if (it != map.end()) return it->second;
  if (map.size() >= MAX_CACHED) map.clear();  // no parse is held across calls
  return map.emplace(std::string(layout), parse_whole(layout)).first->second;
}

// ---------------------------------------------------------------------------
// Field renderings

std::string asterisks(int w) { return std::string(static_cast<std::size_t>(w > 0 ? w : 0), '*'); }

// Fw.d of an exact binary value: rounded to d decimals on that value (printf
// rounds correctly, ties to even), no minus on an all-zero text, the leading
// "0." zero dropped when that alone makes it fit, else w asterisks.
std::string fixed_field(double v, int w, int d) {
  if (!std::isfinite(v)) return asterisks(w);
  if (d < 0) d = 0;
  char buf[128];  // room for any real with a usual number of decimals
  int len = std::snprintf(buf, sizeof buf, "%.*f", d, v);
  std::string s;
  if (len < static_cast<int>(sizeof buf)) {
    s.assign(buf, static_cast<std::size_t>(len));
  } else {
    s.assign(static_cast<std::size_t>(len) + 1, '\0');
    std::snprintf(&s[0], s.size(), "%.*f", d, v);
    s.pop_back();
  }
  if (d == 0) s.push_back('.');
  if (s[0] == '-' && s.find_first_not_of("0.", 1) == std::string::npos) s.erase(0, 1);
  std::size_t uw = static_cast<std::size_t>(w > 0 ? w : 0);
  if (s.size() > uw) {
    std::size_t zero = s[0] == '-' ? 1 : 0;
    if (s.size() == uw + 1 && s.compare(zero, 2, "0.") == 0)
      s.erase(zero, 1);
    else
      return asterisks(w);
  }
  return std::string(uw - s.size(), ' ') + s;
}

// A real in an Iw field: truncated toward zero; asterisks when it is no
// 32-bit integer at all (NaN, infinity, beyond the range).
std::string real_in_i_field(float v, int w) {
  double t = std::trunc(static_cast<double>(v));
  if (!(t >= -2147483648.0 && t <= 2147483647.0)) return asterisks(w);
  return format_i(static_cast<int32_t>(t), w);
}

// ---------------------------------------------------------------------------
// Laid-out write

struct Writer {
  const Value* values;
  std::size_t n;
  std::size_t next = 0;
  std::string out;
  std::string line;
  std::size_t pos = 0;

  Writer(const Value* v, std::size_t count) : values(v), n(count) {}

  void put(std::string_view text) {
    if (pos > line.size()) line.append(pos - line.size(), ' ');
    for (char c : text) {
      if (pos < line.size())
        line[pos] = c;
      else
        line.push_back(c);
      ++pos;
    }
  }
  void end_record() {
    out += line;
    out.push_back('\n');
    line.clear();
    pos = 0;
  }

  std::string text_field(const Value& v, int w) {
    std::string s;
    if (v.kind == Value::TEXT)
      s = std::string(v.s);
    else if (v.kind == Value::INT)
      s = std::to_string(v.i);
    else
      s = format_free_real(v.r).substr(1);
    if (w <= 0) return s;
    std::size_t uw = static_cast<std::size_t>(w);
    if (s.size() >= uw) return s.substr(0, uw);
    return std::string(uw - s.size(), ' ') + s;
  }

  // Returns false when a value descriptor finds no value left.
  bool run(const std::vector<Node>& nodes, std::size_t from = 0) {
    for (std::size_t k = from; k < nodes.size(); ++k) {
      const Node& nd = nodes[k];
      switch (nd.kind) {
        case Node::LIT: put(nd.lit); break;
        case Node::SLASH: end_record(); break;
        case Node::X: pos += static_cast<std::size_t>(nd.w); break;
        case Node::T: pos = nd.w > 0 ? static_cast<std::size_t>(nd.w - 1) : 0; break;
        case Node::GROUP:
          for (int r = 0; r < nd.rep; ++r)
            if (!run(nd.kids)) return false;
          break;
        case Node::A:
        case Node::I:
        case Node::F:
          for (int r = 0; r < nd.rep; ++r) {
            if (next >= n) return false;
            const Value& v = values[next++];
            if (nd.kind == Node::A)
              put(text_field(v, nd.w));
            else if (nd.kind == Node::I)
              put(v.kind == Value::REAL ? real_in_i_field(v.r, nd.w) : format_i(v.i, nd.w));
            else
              put(fixed_field(v.kind == Value::INT ? static_cast<double>(v.i) : static_cast<double>(v.r),
                              nd.w, nd.d));
          }
          break;
      }
    }
    return true;
  }
};

// ---------------------------------------------------------------------------
// Number syntax shared by the readers

bool is_digit(char c) { return c >= '0' && c <= '9'; }


// A normalised number as the nearest 32-bit real; false when it overflows.
bool parse_real(const std::string& norm, float& v) {
  char* end = nullptr;
  float r = std::strtof(norm.c_str(), &end);
  if (end == norm.c_str() || !std::isfinite(r)) return false;
  v = r;
  return true;
}

// A normalised number truncated toward zero; false beyond the 32-bit range.
// The truncation works on the digits themselves: going through a double
// would round "0.99999999999999999" up to 1 first.
bool parse_int(const std::string& norm, int32_t& v) {
  std::size_t p = 0;
  bool negative = false;
  if (p < norm.size() && (norm[p] == '+' || norm[p] == '-')) negative = norm[p++] == '-';
  std::string digits;    // the mantissa's digits without the point
  long whole_count = 0;  // how many of them stand before the point
  bool after_point = false;
  for (; p < norm.size() && norm[p] != 'E'; ++p) {
    if (norm[p] == '.') {
      after_point = true;
    } else {
      digits.push_back(norm[p]);
      if (!after_point) ++whole_count;
    }
  }
  if (p < norm.size()) {  // the exponent moves the point
    ++p;
    bool down = false;
    if (p < norm.size() && (norm[p] == '+' || norm[p] == '-')) down = norm[p++] == '-';
    long e = 0;
    for (; p < norm.size(); ++p) e = std::min(e * 10 + (norm[p] - '0'), 1000000L);  // far past 10 digits
    whole_count += down ? -e : e;
  }
  const long long limit = negative ? 2147483648LL : 2147483647LL;
  long long magnitude = 0;
  for (long k = 0; k < whole_count; ++k) {
    int digit = k < static_cast<long>(digits.size()) ? digits[static_cast<std::size_t>(k)] - '0' : 0;
    magnitude = magnitude * 10 + digit;
    if (magnitude > limit) return false;
  }
  v = static_cast<int32_t>(negative ? -magnitude : magnitude);
  return true;
}

// Whether a token that a free-form read refused is a well-formed number,
// refused only because its value does not fit the item.
bool well_formed(std::string_view token) {
  std::string norm;
  bool point;
  return normalise_number(token, norm, point);
}

ReadResult fail(InChannel& ch, ReadResult kind, std::string_view what, unsigned recover,
                std::string_view token = {}, bool out_of_range = false) {
  // Input cut short by a failing read is no end of input a caller may accept.
  // Nor is input cut at a line too long to be a record.
  const bool read_error = kind == ReadResult::end_of_input && ch.read_failed;
  const bool too_long = kind == ReadResult::end_of_input && ch.line_too_long;
  if (kind == ReadResult::end_of_input && (recover & RECOVER_END) && !read_error && !too_long) return kind;
  if (kind == ReadResult::bad_value && (recover & RECOVER_BAD)) return kind;
  std::string msg = "ERROR--Could not read " + std::string(what) + " from " +
                    (ch.name.empty() ? std::string("input") : "'" + ch.name + "'");
  const std::string line_no = std::to_string(ch.records_read + 1);
  if (read_error)
    msg += ": read error at line " + line_no;
  else if (too_long)
    msg += ": line " + line_no + " is longer than " + std::to_string(MAX_RECORD_CHARS) + " characters";
  else if (kind == ReadResult::end_of_input)
    msg += ": end of input";
  else
    msg += ": \"" + shown_token(token) + (out_of_range ? "\" is out of range" : "\" is not a number");
  stop(EXIT_READ_ERROR, ch.name, msg.substr(7), split_lines(render_free({std::string_view(msg)})));
}

// A real written as [sign] digits [. digits] with at most 16777216 as its
// digits taken together and at most 10 decimals, stored without strtof: the
// digits and the power of ten are both exact 32-bit reals, so their one
// correctly rounded quotient is the value strtof gives. Anything else is left
// to the general parse.
bool quick_decimal(std::string_view tok, float& v) {
  std::size_t p = 0;
  bool negative = false;
  if (p < tok.size() && (tok[p] == '+' || tok[p] == '-')) negative = tok[p++] == '-';
  uint32_t mantissa = 0;
  int digits = 0, decimals = 0;
  bool point = false;
  constexpr uint32_t EXACT_LIMIT = 16777216;  // 2^24: every whole number up to it is exact
  for (; p < tok.size(); ++p) {
    char c = tok[p];
    if (is_digit(c)) {
      mantissa = mantissa * 10 + static_cast<uint32_t>(c - '0');
      if (mantissa > EXACT_LIMIT) return false;
      ++digits;
      if (point) ++decimals;
    } else if (c == '.' && !point) {
      point = true;
    } else {
      return false;
    }
  }
  // 10^10 = 2^10 x 5^10 with 5^10 below 2^24: the largest exact power of ten.
  static const float power_of_ten[11] = {1.0f,   1.0e1f, 1.0e2f, 1.0e3f, 1.0e4f, 1.0e5f,
                                         1.0e6f, 1.0e7f, 1.0e8f, 1.0e9f, 1.0e10f};
  if (digits == 0 || decimals > 10) return false;
  float q = static_cast<float>(mantissa) / power_of_ten[decimals];
  v = negative ? -q : q;
  return true;
}

bool store_value(const Target& t, std::string_view tok);

bool store_token(const Target& t, std::string_view tok) {
  if (!store_value(t, tok)) return false;
  if (t.token) t.token->assign(tok);
  return true;
}

bool store_value(const Target& t, std::string_view tok) {
  if (t.kind == Target::TEXT) {
    for (std::size_t k = 0; k < t.len; ++k) t.s[k] = k < tok.size() ? tok[k] : ' ';
    return true;
  }
  if (t.kind == Target::REAL && quick_decimal(tok, *t.r)) return true;
  std::string norm;
  bool point;
  if (!normalise_number(tok, norm, point)) return false;
  if (t.kind == Target::REAL) return parse_real(norm, *t.r);
  return parse_int(norm, *t.i);
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// ---------------------------------------------------------------------------
// Laid-out read

struct Reader {
  InChannel& ch;
  const Target* targets;
  std::size_t n;
  std::size_t next = 0;
  std::string line;
  std::size_t pos = 0;
  ReadResult status = ReadResult::ok;
  std::string bad_token;
  bool out_of_range = false;  // the bad field is a number too large for its item

  Reader(InChannel& c, const Target* t, std::size_t count) : ch(c), targets(t), n(count) {}

  bool new_record() {
    pos = 0;
    if (!read_record(ch, line)) {
      status = ReadResult::end_of_input;
      return false;
    }
    return true;
  }

  // Characters [pos, pos+w) of the record for a text field, blank beyond its end.
  std::string take_text(std::size_t w) {
    std::string f;
    for (std::size_t k = 0; k < w; ++k) {
      std::size_t at = pos + k;
      f.push_back(at < line.size() ? line[at] : ' ');
    }
    pos += w;
    return f;
  }

  // Characters [pos, pos+w) of the record for a numeric field, which ends
  // early at a comma; columns beyond the end of the record add nothing.
  std::string_view take_numeric(std::size_t w) {
    std::size_t begin = std::min(pos, line.size());
    std::size_t end = w < line.size() - begin ? begin + w : line.size();
    std::string_view f(line.data() + begin, end - begin);
    for (std::size_t k = 0; k < f.size(); ++k) {  // fields are short: no library search
      if (f[k] == ',') {
        pos = begin + k + 1;
        return f.substr(0, k);
      }
    }
    pos += w;
    return f;
  }

  // The common field, read in one pass: blanks around an optional sign and 1
  // to 7 digits, or blanks only. Up to 7 digits every whole number is exact
  // in a 32-bit real, so the value is the one strtof gives (a minus zero
  // included). Anything else returns false with nothing consumed, for the
  // general parse.
  bool quick_whole_field(std::size_t w, const Target& t) {
    const std::size_t begin = std::min(pos, line.size());
    const std::size_t end = w < line.size() - begin ? begin + w : line.size();
    const char* text = line.data();
    bool negative = false, signed_ = false;
    int digits = 0;
    int32_t magnitude = 0;
    std::size_t k = begin;
    for (; k < end; ++k) {
      const char c = text[k];
      if (c == ' ') continue;
      const unsigned digit = static_cast<unsigned>(c) - static_cast<unsigned>('0');
      if (digit < 10) {
        if (++digits > 7) return false;
        magnitude = magnitude * 10 + static_cast<int32_t>(digit);
      } else if (c == ',') {
        break;  // the field ends early
      } else if ((c == '-' || c == '+') && !signed_ && digits == 0) {
        signed_ = true;
        negative = c == '-';
      } else {
        return false;
      }
    }
    if (digits == 0 && signed_) return false;  // a lone sign is no number
    pos = k < end ? k + 1 : pos + w;           // past the comma, or past the field
    if (t.kind == Target::REAL)
      *t.r = negative ? -static_cast<float>(magnitude) : static_cast<float>(magnitude);
    else
      *t.i = negative ? -magnitude : magnitude;
    return true;
  }

  // Any numeric field, by the general parse.
  bool numeric_field(const Node& nd, const Target& t) {
    std::string_view raw = take_numeric(static_cast<std::size_t>(nd.w));
    std::string f;
    for (char c : raw)
      if (c != ' ') f.push_back(c);
    if (f.empty()) {
      if (t.kind == Target::REAL) *t.r = 0.0f;
      else if (t.kind == Target::INT) *t.i = 0;
      return true;
    }
    std::string norm;
    bool point;
    if (!normalise_number(f, norm, point)) return bad(raw);
    // An Iw field holds a whole number: sign and digits only.
    if (nd.kind == Node::I && (point || norm.find('E') != std::string::npos)) return bad(raw);
    if (nd.kind == Node::F && !point && nd.d > 0) {
      // Implied decimals: the last d digits of the mantissa.
      std::size_t e = norm.find('E');
      std::string mant = norm.substr(0, e), ex = e == std::string::npos ? "" : norm.substr(e);
      std::string sign;
      if (!mant.empty() && (mant[0] == '+' || mant[0] == '-')) sign = mant.substr(0, 1), mant.erase(0, 1);
      std::size_t d = static_cast<std::size_t>(nd.d);
      if (mant.size() < d) mant = std::string(d - mant.size(), '0') + mant;
      norm = sign + mant.substr(0, mant.size() - d) + "." + mant.substr(mant.size() - d) + ex;
    }
    bool ok = true;
    if (t.kind == Target::REAL)
      ok = parse_real(norm, *t.r);
    else if (t.kind == Target::INT)
      ok = parse_int(norm, *t.i);
    return ok ? true : bad(raw, true);
  }

  bool bad(std::string_view raw, bool too_large = false) {
    status = ReadResult::bad_value;
    bad_token = raw;
    out_of_range = too_large;
    return false;
  }

  bool run(const std::vector<Node>& nodes, std::size_t from = 0) {
    for (std::size_t k = from; k < nodes.size(); ++k) {
      const Node& nd = nodes[k];
      switch (nd.kind) {
        case Node::LIT: break;
        case Node::SLASH:
          if (!new_record()) return false;
          break;
        case Node::X: pos += static_cast<std::size_t>(nd.w); break;
        case Node::T: pos = nd.w > 0 ? static_cast<std::size_t>(nd.w - 1) : 0; break;
        case Node::GROUP:
          for (int r = 0; r < nd.rep; ++r)
            if (!run(nd.kids)) return false;
          break;
        case Node::A:
        case Node::I:
        case Node::F:
          for (int r = 0; r < nd.rep; ++r) {
            if (next >= n) return false;
            const Target& t = targets[next++];
            if (nd.kind == Node::A && t.kind == Target::TEXT) {
              std::size_t w = nd.w > 0 ? static_cast<std::size_t>(nd.w) : t.len;
              std::string f = take_text(w);
              if (w >= t.len) {
                std::memcpy(t.s, f.data() + (w - t.len), t.len);
              } else {
                std::memcpy(t.s, f.data(), w);
                std::memset(t.s + w, ' ', t.len - w);
              }
            } else if ((nd.kind == Node::I || nd.d == 0) && t.kind != Target::TEXT &&
                       quick_whole_field(static_cast<std::size_t>(nd.w), t)) {
              continue;  // the common field
            } else if (!numeric_field(nd, t)) {
              return false;
            }
          }
          break;
      }
    }
    return true;
  }
};

}  // namespace

// ---------------------------------------------------------------------------
// Single fields

std::string format_f(float v, int w, int d) { return fixed_field(static_cast<double>(v), w, d); }

std::string format_i(int32_t v, int w) {
  std::size_t uw = static_cast<std::size_t>(w > 0 ? w : 0);
  std::string s = std::to_string(v);
  if (s.size() > uw) return asterisks(w);
  return std::string(uw - s.size(), ' ') + s;
}

std::string format_free_real(float v) {
  if (std::isnan(v)) return " NaN";
  if (std::isinf(v)) return v > 0 ? " Infinity" : " -Infinity";
  char buf[64];
  double mag = std::fabs(static_cast<double>(v));
  // %.9g switches to an exponent outside 1E-4 <= x < 1E9 and drops trailing zeros.
  std::snprintf(buf, sizeof buf, "%.9g", mag);
  std::string s(buf);
  std::size_t e = s.find('e');
  if (e != std::string::npos) s[e] = 'E';
  if (s.find('.') == std::string::npos) s.insert(e == std::string::npos ? s.size() : e, ".");
  return std::string(" ") + (v < 0.0f ? "-" : " ") + s;
}

// ---------------------------------------------------------------------------
// Writes

namespace {
std::string render_parsed(const Parsed& ps, const Value* values, std::size_t n) {
  Writer wr(values, n);
  std::size_t from = 0;
  while (true) {
    std::size_t before = wr.next;
    if (!wr.run(ps.nodes, from)) break;
    if (wr.next >= n || !ps.repeatable || wr.next == before) break;
    wr.end_record();
    from = ps.reversion;
  }
  wr.end_record();
  return wr.out;
}
}  // namespace

std::string render_laid(std::string_view layout, const Value* values, std::size_t n) {
  return render_parsed(parse_whole(layout), values, n);
}

std::string render_laid(std::string_view layout, std::initializer_list<Value> values) {
  return render_laid(layout, values.begin(), values.size());
}

namespace {
void emit_text(OutChannel& ch, const std::string& text) {
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    emit_record(ch, std::string_view(text).substr(start, end - start));
    start = end + 1;
  }
}
}  // namespace

void write_laid(OutChannel& ch, std::string_view layout, const Value* values, std::size_t n) {
  emit_text(ch, render_parsed(parsed_layout(ch.layouts, layout), values, n));
}

void write_laid(OutChannel& ch, std::string_view layout, std::initializer_list<Value> values) {
  write_laid(ch, layout, values.begin(), values.size());
}

std::string render_free(const Value* values, std::size_t n) {
  constexpr std::size_t line_limit = 80;
  std::string out, line;
  for (std::size_t k = 0; k < n; ++k) {
    const Value& v = values[k];
    std::string piece;
    std::size_t length;
    if (v.kind == Value::TEXT) {
      piece = std::string(v.s);
      length = piece.size();
    } else if (v.kind == Value::INT) {
      piece = " " + std::to_string(v.i);
      length = piece.size() - 1;
    } else {
      piece = format_free_real(v.r);
      length = piece.size();
    }
    if (!line.empty() && line.size() + length >= line_limit) {
      out += line + '\n';
      line.clear();
    }
    if (line.empty() && v.kind == Value::TEXT) line.push_back(' ');
    line += piece;
  }
  out += line + '\n';
  return out;
}

std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

std::string render_free(std::initializer_list<Value> values) {
  return render_free(values.begin(), values.size());
}

void write_free(OutChannel& ch, std::initializer_list<Value> values) {
  emit_text(ch, render_free(values));
}

// ---------------------------------------------------------------------------
// Reads

ReadResult read_free(InChannel& ch, const Target* targets, std::size_t n, std::string_view what,
                     unsigned recover) {
  ReadObserver* const obs = ch.observer;
  std::string line;
  if (!read_record(ch, line)) return fail(ch, ReadResult::end_of_input, what, recover);
  std::size_t p = 0;
  std::size_t k = 0;
  while (k < n) {
    while (p < line.size() && is_blank(line[p])) ++p;
    if (p >= line.size()) {
      if (!read_record(ch, line)) return fail(ch, ReadResult::end_of_input, what, recover);
      p = 0;
      continue;
    }
    char c = line[p];
    if (c == '/') {
      if (obs) {
        obs->free_slash(k);
        obs->free_done(targets, n, std::string_view(line).substr(p + 1));
      }
      return ReadResult::ok;
    }
    if (c == ',') {  // empty value: the item keeps what it held
      if (obs) obs->free_kept(k, 1);
      ++p;
      ++k;
      continue;
    }
    std::size_t start = p;
    while (p < line.size() && !is_blank(line[p]) && line[p] != ',' && line[p] != '/') ++p;
    std::string_view tok = std::string_view(line).substr(start, p - start);
    // The separator after a value: blanks and at most one comma.
    while (p < line.size() && is_blank(line[p])) ++p;
    if (p < line.size() && line[p] == ',') ++p;

    std::size_t star = tok.find('*');
    std::size_t repeat = 1;
    if (star != std::string_view::npos) {
      std::string_view count = tok.substr(0, star);
      if (count.empty()) return fail(ch, ReadResult::bad_value, what, recover, tok);
      // Any number of digits, leading zeros too; a count beyond the items of
      // the read is held at one more than them, which fills them all.
      repeat = 0;
      for (char d : count) {
        if (!is_digit(d)) return fail(ch, ReadResult::bad_value, what, recover, tok);
        repeat = repeat * 10 + static_cast<std::size_t>(d - '0');
        if (repeat > n) repeat = n + 1;
      }
      if (repeat == 0) return fail(ch, ReadResult::bad_value, what, recover, tok);
      tok = tok.substr(star + 1);
      if (tok.empty()) {  // r* : r empty values
        if (obs) obs->free_kept(k, std::min(repeat, n - k));
        k += repeat;
        continue;
      }
    }
    for (std::size_t r = 0; r < repeat && k < n; ++r, ++k) {
      if (!store_token(targets[k], tok))
        return fail(ch, ReadResult::bad_value, what, recover, tok, well_formed(tok));
      if (obs) obs->free_value(k, tok);
    }
  }
  if (obs) obs->free_done(targets, n, p < line.size() ? std::string_view(line).substr(p) : std::string_view());
  return ReadResult::ok;
}

ReadResult read_free(InChannel& ch, std::initializer_list<Target> targets, std::string_view what,
                     unsigned recover) {
  return read_free(ch, targets.begin(), targets.size(), what, recover);
}

ReadResult read_laid(InChannel& ch, std::string_view layout, const Target* targets, std::size_t n,
                     std::string_view what, unsigned recover) {
  const Parsed& ps = parsed_layout(ch.layouts, layout);
  Reader rd(ch, targets, n);
  if (!rd.new_record()) return fail(ch, rd.status, what, recover);
  std::size_t from = 0;
  while (true) {
    std::size_t before = rd.next;
    if (!rd.run(ps.nodes, from)) {
      if (rd.status != ReadResult::ok)
        return fail(ch, rd.status, what, recover, rd.bad_token, rd.out_of_range);
      break;
    }
    if (rd.next >= n || !ps.repeatable || rd.next == before) break;
    if (!rd.new_record()) return fail(ch, rd.status, what, recover);
    from = ps.reversion;
  }
  return ReadResult::ok;
}

ReadResult read_laid(InChannel& ch, std::string_view layout, std::initializer_list<Target> targets,
                     std::string_view what, unsigned recover) {
  return read_laid(ch, layout, targets.begin(), targets.size(), what, recover);
}

namespace {
bool digit_char(char c) { return c >= '0' && c <= '9'; }
}  // namespace

bool normalise_number(std::string_view tok, std::string& out, bool& has_point) {
  out.clear();
  has_point = false;
  std::size_t p = 0;
  if (p < tok.size() && (tok[p] == '+' || tok[p] == '-')) out.push_back(tok[p++]);
  std::size_t digits = 0;
  while (p < tok.size() && digit_char(tok[p])) out.push_back(tok[p++]), ++digits;
  if (p < tok.size() && tok[p] == '.') {
    has_point = true;
    out.push_back(tok[p++]);
    while (p < tok.size() && digit_char(tok[p])) out.push_back(tok[p++]), ++digits;
  }
  if (digits == 0) return false;
  if (p < tok.size() && (tok[p] == 'E' || tok[p] == 'e' || tok[p] == 'D' || tok[p] == 'd')) {
    out.push_back('E');
    ++p;
    if (p < tok.size() && (tok[p] == '+' || tok[p] == '-')) out.push_back(tok[p++]);
    std::size_t exp_digits = 0;
    while (p < tok.size() && digit_char(tok[p])) out.push_back(tok[p++]), ++exp_digits;
    if (exp_digits == 0) return false;
  }
  return p == tok.size();
}

std::string shortest_real(float v) {
  char buf[48];
  const bool plain = std::fabs(v) >= 1e-4f && std::fabs(v) < 1e7f;
  if (plain) {
    // In this range the loop below ends on the fewest digits that give v
    // back without an exponent, the nearest such decimal: what to_chars
    // writes in fixed notation, at a tenth of the cost.
    const std::to_chars_result r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
    return std::string(buf, r.ptr);
  }
  for (int p = 1; p <= 9; ++p) {
    std::snprintf(buf, sizeof buf, "%.*g", p, static_cast<double>(v));
    if (std::strtof(buf, nullptr) == v && (!plain || !std::strchr(buf, 'e'))) break;
  }
  return buf;
}

std::string shown_token(std::string_view tok) {
  std::string s;
  for (char c : tok.substr(0, 24)) s.push_back((c >= 32 && c < 127) ? c : '?');
  if (tok.size() > 24) s += "...";
  return s;
}

}  // namespace kelvor::detail
