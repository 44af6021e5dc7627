// The SVG writer: escaping of hostile and broken text, fixed-decimal numbers,
// and documents that a real XML parser accepts whatever the data holds.
#include "plot/svg.h"

#include <gtest/gtest.h>

#include <cmath>

#include "plot_support.h"

using namespace kelvor::detail;

using namespace plot;
using namespace plot_test;

TEST(XmlEscape, TableOfTexts) {
  const struct {
    std::string in, out;
  } cases[] = {
      {"A&B <script>alert(1)</script> \"q\" 'r'", "A&amp;B &lt;script&gt;alert(1)&lt;/script&gt; &quot;q&quot; &#39;r&#39;"},
      {"already &amp; escaped", "already &amp;amp; escaped"},
      {"byte \xFF here", "byte \xEF\xBF\xBD here"},                 // not UTF-8
      {"cut \xC3", "cut \xEF\xBF\xBD"},                             // truncated sequence
      {"overlong \xC0\xAF", "overlong \xEF\xBF\xBD\xEF\xBF\xBD"},   // each bad byte replaced
      {"surrogate \xED\xA0\x80", "surrogate \xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"kept \xC3\xA9 \xE2\x80\x94 \xF0\x9F\x8C\x8A", "kept \xC3\xA9 \xE2\x80\x94 \xF0\x9F\x8C\x8A"},
      {"not a char \xEF\xBF\xBF", "not a char \xEF\xBF\xBD"},       // U+FFFF
      {std::string("nul\0bell\x07" "del\x7F" "c1\xC2\x85.", 19), "nulbelldelc1."},
      {"tab\tline\nreturn\r", "tab line return "},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(xml_escape(c.in), c.out) << c.in;
}

TEST(Fixed, DecimalsSignAndNonFinite) {
  EXPECT_EQ(fixed(3624.5, 2), "3624.50");
  EXPECT_EQ(fixed(-0.001, 2), "0.00");
  EXPECT_EQ(fixed(-1.25, 1), "-1.2");  // the binary value of -1.25 is a tie: to even
  EXPECT_EQ(fixed(1e6, 0), "1000000");
  EXPECT_EQ(fixed(std::nan(""), 2), "0");
  EXPECT_EQ(fixed(HUGE_VAL, 2), "0");
}

// A document carrying hostile text in element content, in attributes and in a
// title is well-formed and reads back as the original text.
TEST(Svg, HostileTextStaysTextAndTheDocumentParses) {
  const std::string hostile = "A&B <script>alert(1)</script> \"q\" \xFF";
  Svg svg(200, 100, {Attr("data-site", hostile)});
  svg.open("g", {Attr("class", "x"), Attr("data-station", hostile)});
  svg.text(10, 20, hostile, {Attr("id", "t")});
  svg.title(hostile);
  svg.leaf("polyline", {Attr("points", points({{1, 2}, {3.456, -0.0001}}))});
  svg.style("text{font-size:10px}</style><script>");  // our own sheet cannot close itself either
  const std::string doc = svg.finish();  // closes the open <g>

  ScratchDir dir;
  const fs::path f = dir.path / "hostile.svg";
  spit(f, doc);
  ASSERT_EQ(xml_errors(f), "") << doc;
  const std::string shown = "A&B <script>alert(1)</script> \"q\" \xEF\xBF\xBD";
  EXPECT_EQ(xpath_string(f, "string(//*[@id='t'])"), shown);
  EXPECT_EQ(xpath_string(f, "string(//*[local-name()='g']/@data-station)"), shown);
  EXPECT_EQ(xpath_string(f, "string(/*/@data-site)"), shown);
  EXPECT_EQ(xpath_string(f, "count(//*[local-name()='script'])"), "0");
  EXPECT_EQ(attr_values(f, "polyline", "", "points").at(0), "1.00,2.00 3.46,0.00");
  EXPECT_EQ(attr_values(f, "svg", "", "viewBox").at(0), "0 0 200.00 100.00");
}
