// A small SVG writer: elements with attributes, escaped text and numbers with
// fixed decimals, so that every picture is well-formed XML whatever the data
// holds and prints the same on every machine.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kelvor::detail::plot {

// Text made safe for XML and HTML, as element content or a quoted attribute
// value: & < > " ' become references, bytes that are not valid UTF-8 (and the
// code points XML forbids, U+FFFE and U+FFFF) become U+FFFD, tab, line feed
// and carriage return become a blank, and other control characters (C0, DEL,
// C1) are dropped.
std::string xml_escape(std::string_view text);

// A number with a fixed count of decimals, in the C locale; never "-0.00";
// NaN and infinities (which no picture should hold) write as "0".
std::string fixed(double value, int decimals);

struct Attr {
  std::string name;
  std::string value;  // raw; escaped when written
  Attr(std::string n, std::string v) : name(std::move(n)), value(std::move(v)) {}
  Attr(std::string n, const char* v) : name(std::move(n)), value(v) {}
  // Coordinates and lengths: two decimals are a hundredth of a pixel.
  Attr(std::string n, double v) : name(std::move(n)), value(fixed(v, 2)) {}
  Attr(std::string n, int v) : name(std::move(n)), value(std::to_string(v)) {}
};
using Attrs = std::vector<Attr>;

struct Point {
  double x = 0.0;
  double y = 0.0;
};

// The value of a `points` attribute: "x,y x,y ...".
std::string points(const std::vector<Point>& pts);

// An SVG document built element by element. The root carries the viewBox
// "0 0 width height" and the same width and height in pixels; open elements
// are closed by finish().
class Svg {
 public:
  Svg(double width, double height, Attrs root_attrs = {});

  void open(std::string_view tag, const Attrs& attrs = {});
  void close();
  void leaf(std::string_view tag, const Attrs& attrs = {});
  // <tag attrs>escaped content</tag>
  void text_element(std::string_view tag, const Attrs& attrs, std::string_view content);
  // <text> with the given anchor ("start", "middle", "end").
  void text(double x, double y, std::string_view content, Attrs attrs = {});
  // <text> of at most `max_chars` characters (code points): a longer text is
  // cut with an ellipsis and keeps its whole self in a <title> child, which
  // browsers show as a tooltip and screen readers read.
  void text_fitted(double x, double y, std::string_view content, std::size_t max_chars, Attrs attrs = {});
  // <title> of the element opened last: shown by browsers as a tooltip.
  void title(std::string_view content) { text_element("title", {}, content); }
  // A style sheet for the document, written as character data. With a scope
  // (the root's class), every selector is prefixed with it, so that pictures
  // put inline in one HTML page style only themselves.
  void style(std::string_view css, std::string_view scope = "");

  // The document, without an XML declaration, so that it can also be put
  // inline in an HTML page.
  std::string finish();

 private:
  void start_tag(std::string_view tag, const Attrs& attrs);
  std::string out_;
  std::vector<std::string> stack_;
};

}  // namespace kelvor::detail::plot
