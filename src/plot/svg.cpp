/*
 * Builds an SVG document as one growing string, with a stack of the open tag names. Each element
 * goes through start_tag, which escapes attribute values, while text content passes through
 * xml_escape; both rely on decode to turn arbitrary bytes into valid code points. The constructor
 * writes the root tag and finish() closes whatever is still open, so elements must be added
 * between the two. Numbers are formatted by fixed(), which keeps NaN and infinities out of the
 * output.
 */
#include "plot/svg.h"

#include <cmath>
#include <cstdint>
#include <cstdio>

namespace kelvor::detail::plot {

namespace {

// Writes the shortest UTF-8 form: U+00E9 becomes the bytes C3 A9. The value must be a valid code
// point, which decode ensures.
void put_code_point(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Also what a genuine U+FFFD in the input decodes to; callers treat both alike.
constexpr uint32_t REPLACEMENT = 0xFFFD;

// Decodes one UTF-8 sequence at text[i]; returns the code point and advances i,
// or returns REPLACEMENT and advances past the one bad byte (overlong forms,
// surrogates and truncated sequences are bad).
uint32_t decode(std::string_view text, size_t& i) {
  // Through unsigned char, since a signed char would sign-extend bytes from 0x80 up and spoil the
  // mask tests.
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char b0 = byte(i);
  if (b0 < 0x80) {
    ++i;
    return b0;
  }
  int len = 0;
  uint32_t cp = 0, min = 0;
  if ((b0 & 0xE0) == 0xC0) {
    // min is the smallest code point that needs this length; the bytes C0 AF decode to 0x2F, below
    // 0x80, and are refused as overlong.
    len = 2, cp = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3, cp = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4, cp = b0 & 0x07, min = 0x10000;
  } else {
    ++i;
    return REPLACEMENT;
  }
  // Tested before the loop reads ahead, so a sequence cut off at the end of the text never indexes
  // past it.
  if (i + len > text.size()) {
    ++i;
    return REPLACEMENT;
  }
  for (int k = 1; k < len; ++k) {
    const unsigned char b = byte(i + k);
    if ((b & 0xC0) != 0x80) {
      // Only the lead byte is skipped, so the byte that broke the sequence is read again: C3
      // followed by '<' yields U+FFFD and then an escaped '<'.
      ++i;
      return REPLACEMENT;
    }
    cp = (cp << 6) | (b & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++i;
    return REPLACEMENT;
  }
  i += len;
  return cp;
}

}  // namespace

std::string xml_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 16);
  // decode advances i by at least one byte on every path, which is what ends this loop.
  for (size_t i = 0; i < text.size();) {
    uint32_t cp = decode(text, i);
    // Has to come before the next test, which would drop these three as control characters and
    // join the words around them.
    if (cp == '\t' || cp == '\n' || cp == '\r') cp = ' ';
    if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) continue;
    if (cp == 0xFFFE || cp == 0xFFFF) cp = REPLACEMENT;
    switch (cp) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: put_code_point(out, cp);
    }
  }
  return out;
}

std::string fixed(double value, int decimals) {
  if (!std::isfinite(value)) return "0";
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, value);
  std::string s = buf;
  // A negative value that rounds to zero prints as "-0.00".
  if (s[0] == '-' && s.find_first_not_of("-0.") == std::string::npos) s.erase(0, 1);
  return s;
}

std::string points(const std::vector<Point>& pts) {
  std::string s;
  for (const Point& p : pts) {
    if (!s.empty()) s += ' ';
    s += fixed(p.x, 2);
    s += ',';
    s += fixed(p.y, 2);
  }
  return s;
}

Svg::Svg(double width, double height, Attrs root_attrs) {
  // The caller's attributes are appended without a check for duplicates, so they must not repeat
  // these four names; XML forbids an attribute given twice.
  Attrs attrs = {Attr("xmlns", "http://www.w3.org/2000/svg"), Attr("width", width),
                 Attr("height", height),
                 Attr("viewBox", "0 0 " + fixed(width, 2) + " " + fixed(height, 2))};
  for (Attr& a : root_attrs) attrs.push_back(std::move(a));
  start_tag("svg", attrs);
  out_ += ">\n";
  stack_.push_back("svg");
}

// Leaves the tag without its closing bracket so that the caller can end it with ">" or "/>". Tag
// and attribute names are written as given; only values are escaped.
void Svg::start_tag(std::string_view tag, const Attrs& attrs) {
  out_ += '<';
  out_ += tag;
  for (const Attr& a : attrs) {
    out_ += ' ';
    out_ += a.name;
    out_ += "=\"";
    out_ += xml_escape(a.value);
    out_ += '"';
  }
}

void Svg::open(std::string_view tag, const Attrs& attrs) {
  start_tag(tag, attrs);
  out_ += ">\n";
  stack_.emplace_back(tag);
}

void Svg::close() {
  if (stack_.size() <= 1) return;  // the root is closed by finish()
  out_ += "</" + stack_.back() + ">\n";
  stack_.pop_back();
}

void Svg::leaf(std::string_view tag, const Attrs& attrs) {
  start_tag(tag, attrs);
  out_ += "/>\n";
}

void Svg::text_element(std::string_view tag, const Attrs& attrs, std::string_view content) {
  start_tag(tag, attrs);
  out_ += '>';
  out_ += xml_escape(content);
  out_ += "</";
  out_ += tag;
  out_ += ">\n";
}

void Svg::text(double x, double y, std::string_view content, Attrs attrs) {
  Attrs all = {Attr("x", x), Attr("y", y)};
  for (Attr& a : attrs) all.push_back(std::move(a));
  text_element("text", all, content);
}

void Svg::text_fitted(double x, double y, std::string_view content, std::size_t max_chars, Attrs attrs) {
  // Cut at the start of a code point; a stray byte counts as one character
  // (it is written as U+FFFD).
  std::size_t chars = 0, cut = std::string_view::npos;
  for (std::size_t i = 0; i < content.size(); ++i) {
    // Continuation bytes do not start a character, so the count is in code points and the cut
    // cannot fall inside one.
    if ((static_cast<unsigned char>(content[i]) & 0xC0) == 0x80) continue;
    // Keeps room for the ellipsis: with max_chars 5, "abcdefg" is cut at offset 4 and shows as
    // "abcd" plus the ellipsis. A max_chars of 0 means no limit.
    if (chars == max_chars - 1 && cut == std::string_view::npos) cut = i;
    ++chars;
  }
  if (max_chars == 0 || chars <= max_chars) {
    text(x, y, content, std::move(attrs));
    return;
  }
  Attrs all = {Attr("x", x), Attr("y", y)};
  for (Attr& a : attrs) all.push_back(std::move(a));
  open("text", all);
  title(content);
  // cut is set whenever this point is reached, since the text has more than max_chars characters.
  text_element("tspan", {}, std::string(content.substr(0, cut)) + "\u2026");
  close();
}

void Svg::style(std::string_view css, std::string_view scope) {
  // The style sheet is ours, never data: only '<' and '&' need keeping out so
  // that the same text is valid both in XML and inline in HTML.
  std::string sheet;
  for (char c : css)
    if (c != '<' && c != '&') sheet += c;
  std::string safe;
  if (scope.empty()) {
    safe = sheet;
  } else {
    // "a,b{...}c{...}" -> ".s a,.s b{...}.s c{...}"
    size_t pos = 0;
    // Expects flat rules: a block ends at the first closing brace, so nested ones such as @media
    // would be split wrongly. Text after the last block is dropped.
    while (pos < sheet.size()) {
      const size_t open = sheet.find('{', pos);
      if (open == std::string::npos) break;
      const size_t end = sheet.find('}', open);
      const std::string selectors = sheet.substr(pos, open - pos);
      size_t start = 0;
      // The last selector sets start to one past the size, which ends the loop.
      while (start <= selectors.size()) {
        size_t comma = selectors.find(',', start);
        if (comma == std::string::npos) comma = selectors.size();
        if (start > 0) safe += ',';
        safe += '.';
        safe += scope;
        safe += ' ';
        safe += selectors.substr(start, comma - start);
        start = comma + 1;
      }
      safe += sheet.substr(open, (end == std::string::npos ? sheet.size() : end + 1) - open);
      pos = end == std::string::npos ? sheet.size() : end + 1;
    }
  }
  out_ += "<style>";
  out_ += safe;
  out_ += "</style>\n";
}

std::string Svg::finish() {
  while (stack_.size() > 1) close();
  // Clearing the stack makes a second call return the same text without another closing tag.
  if (!stack_.empty()) {
    out_ += "</svg>\n";
    stack_.clear();
  }
  return out_;
}

}  // namespace kelvor::detail::plot
