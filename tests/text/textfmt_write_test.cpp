// Laid-out and free-form writes: field renderings, layouts, the 80-column rule.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "text/textfmt.h"

using namespace kelvor::detail;

namespace {

const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

std::string blanks(std::size_t n) { return std::string(n, ' '); }

// ---------------------------------------------------------------------------
// Fw.d and Iw fields

struct FCase {
  float v;
  int w, d;
  const char* want;
};

TEST(FormatF, RenderingExamples) {
  const FCase cases[] = {
      {0.0001f, 6, 4, "0.0001"},
      {1.0f, 6, 4, "1.0000"},
      {-0.05f, 6, 4, "-.0500"},      // one column too wide: "0" dropped after the sign
      {0.12345f, 7, 4, " 0.1235"},
      {0.12345f, 5, 4, ".1235"},
      {0.125f, 5, 2, " 0.12"},       // exact tie, to even
      {0.375f, 5, 2, " 0.38"},       // exact tie, to even
      {2.5f, 3, 0, " 2."},           // tie to even, decimal point kept with d = 0
      {3.5f, 3, 0, " 4."},
      {-2.5f, 3, 0, "-2."},
      {99.995f, 7, 2, " 100.00"},    // the 32-bit value lies above the tie
      {8010000.0f, 10, 0, "  8010000."},
      {-0.00001f, 6, 2, "  0.00"},   // rounds to zero: no minus
      {-0.004f, 4, 2, "0.00"},
      {-0.004f, 3, 2, ".00"},        // sign gone, then one too wide
      {-0.0f, 5, 2, " 0.00"},
      {-0.4f, 2, 0, "0."},
      {0.4f, 1, 0, "."},
      {1234.5f, 8, 4, "********"},
      {12.5f, 4, 2, "****"},          // one too wide but no leading "0."
      {0.5f, 4, 2, "0.50"},
      {0.5f, 3, 2, ".50"},
      {0.5f, 2, 2, "**"},             // two too wide
      {-0.5f, 4, 2, "-.50"},
      {-0.5f, 3, 2, "***"},
      {1.0e10f, 15, 2, " 10000000000.00"},
      {0.1f, 25, 20, "   0.10000000149011611938"},  // exact binary value, 20 decimals
      {kNaN, 6, 2, "******"},
      {kInf, 6, 2, "******"},
      {-kInf, 3, 0, "***"},
  };
  for (const FCase& c : cases)
    EXPECT_EQ(format_f(c.v, c.w, c.d), c.want) << "F" << c.w << "." << c.d << " of " << c.v;
}

TEST(FormatF, ManyDecimalsAreNotCut) {
  std::string s = format_f(1.0f, 420, 400);
  ASSERT_EQ(s.size(), 420u);
  EXPECT_EQ(s, blanks(18) + "1." + std::string(400, '0'));
}

// Exact ties at d decimals are q / 2^(d+1) with q odd; the digits then sit
// halfway between (N-1)/2 and (N+1)/2 with N = q * 5^d, and the even one wins.
TEST(FormatF, ExactTiesGoToTheEvenDigit) {
  std::mt19937 rng(20030517u);
  for (int d = 0; d <= 6; ++d) {
    long long five_d = 1;
    for (int k = 0; k < d; ++k) five_d *= 5;
    for (int trial = 0; trial < 300; ++trial) {
      long long q = static_cast<long long>(rng() % (1u << 22)) * 2 + 1;  // odd, below 2^24
      float v = std::ldexp(static_cast<float>(q), -(d + 1));
      ASSERT_EQ(static_cast<double>(v), std::ldexp(static_cast<double>(q), -(d + 1)));
      long long n = q * five_d;
      long long lo = (n - 1) / 2, hi = (n + 1) / 2;
      long long digits = (lo % 2 == 0) ? lo : hi;
      std::string text = std::to_string(digits);
      if (static_cast<int>(text.size()) <= d) text = std::string(d + 1 - text.size(), '0') + text;
      text.insert(text.size() - static_cast<std::size_t>(d), ".");
      bool negative = trial % 2 == 1;
      if (negative) v = -v;
      std::string want = (negative && digits != 0 ? "-" : "") + text;  // no "-0.00"
      int w = static_cast<int>(want.size()) + 2;
      EXPECT_EQ(format_f(v, w, d), "  " + want) << "q=" << q << " d=" << d;
    }
  }
}

// Random single-precision values against the C library's correctly rounded
// "%.*f", with widths around the text's own length so that exact fits, the
// one-column-too-wide case and asterisks all occur.
TEST(FormatF, AgreesWithCorrectlyRoundedPrintf) {
  std::mt19937 rng(7310u);
  std::uniform_real_distribution<double> log_mag(-7.0, 9.0);
  int dropped_zero = 0, starred = 0, fitted = 0;
  for (int trial = 0; trial < 40000; ++trial) {
    float v = static_cast<float>(std::pow(10.0, log_mag(rng)));
    if (rng() % 2) v = -v;
    int d = static_cast<int>(rng() % 9);
    char ref[128];
    std::snprintf(ref, sizeof ref, "%.*f", d, static_cast<double>(v));
    std::string r = ref;
    if (d == 0) r += ".";
    bool zero = r.find_first_not_of("-0.") == std::string::npos;
    if (zero && r[0] == '-') r.erase(0, 1);
    int w = static_cast<int>(r.size()) + static_cast<int>(rng() % 6) - 2;  // len-2 .. len+3
    if (w < 1) w = 1;
    std::string got = format_f(v, w, d);
    ASSERT_EQ(got.size(), static_cast<std::size_t>(w)) << v;

    bool leads_zero = r.compare(r[0] == '-' ? 1 : 0, 2, "0.") == 0;
    if (static_cast<int>(r.size()) <= w) {
      ++fitted;
      EXPECT_EQ(got, blanks(static_cast<std::size_t>(w) - r.size()) + r) << v << " F" << w << "." << d;
    } else if (static_cast<int>(r.size()) == w + 1 && leads_zero) {
      ++dropped_zero;
      std::string want = r;
      want.erase(r[0] == '-' ? 1 : 0, 1);
      EXPECT_EQ(got, want) << v << " F" << w << "." << d;
    } else {
      ++starred;
      EXPECT_EQ(got, std::string(static_cast<std::size_t>(w), '*')) << v << " F" << w << "." << d;
    }
    // Independently of the text: the digits read back as the rounded value.
    if (got[0] != '*') {
      EXPECT_EQ(std::strtod(got.c_str(), nullptr), std::strtod(ref, nullptr)) << v;
      EXPECT_EQ(got.size() - got.find('.') - 1, static_cast<std::size_t>(d));
      EXPECT_EQ(got.find('-') != std::string::npos, v < 0.0f && !zero);
    }
  }
  // Every branch was exercised many times.
  EXPECT_GT(dropped_zero, 500);
  EXPECT_GT(starred, 5000);
  EXPECT_GT(fitted, 10000);
}

TEST(FormatI, RenderingExamples) {
  struct ICase {
    int32_t v;
    int w;
    const char* want;
  };
  const ICase cases[] = {
      {20, 1, "*"},         {-5, 2, "-5"},  {-10, 2, "**"},
      {0, 3, "  0"},        {7, 1, "7"},    {123, 5, "  123"},
      {std::numeric_limits<int32_t>::min(), 11, "-2147483648"},
      {std::numeric_limits<int32_t>::min(), 10, "**********"},
      {std::numeric_limits<int32_t>::max(), 12, "  2147483647"},
  };
  for (const ICase& c : cases) EXPECT_EQ(format_i(c.v, c.w), c.want) << "I" << c.w << " of " << c.v;
}

// ---------------------------------------------------------------------------
// Laid-out writes

struct LaidCase {
  const char* layout;
  std::vector<Value> values;
  const char* want;  // every record ended by "\n"
};

void check_laid(const std::vector<LaidCase>& cases) {
  for (const LaidCase& c : cases)
    EXPECT_EQ(render_laid(c.layout, c.values.data(), c.values.size()), c.want) << "layout " << c.layout;
}

TEST(LaidOutWrite, LiteralsAndTextFields) {
  check_laid({
      {R"("  Constant",3X,F10.5)", {1.5f}, "  Constant      1.50000\n"},
      {R"(" a, b / (c) ")", {}, " a, b / (c) \n"},  // commas, slashes, parentheses inside a literal
      {"A", {"ab  "}, "ab  \n"},                       // whole value, trailing blanks kept
      {"A5", {"  10-   "}, "  10-\n"},                 // first w characters
      {"A8", {"abc"}, "     abc\n"},                   // right-aligned
      {"A3", {"abc"}, "abc\n"},
      {"3A", {"x", "y", "z"}, "xyz\n"},
      {R"("[",A4,"]")", {"  \"q"}, "[  \"q]\n"},        // copied as is, no quoting
  });
}

TEST(LaidOutWrite, NumericFields) {
  check_laid({
      {"I5,I3", {int32_t{1}, int32_t{-22}}, "    1-22\n"},
      {"3I3", {int32_t{1}, int32_t{2}, int32_t{3}}, "  1  2  3\n"},
      {"I1", {int32_t{20}}, "*\n"},
      {"F6.4,F7.4", {0.0001f, 0.12345f}, "0.0001 0.1235\n"},
      {"2F5.1", {1.0f, -2.25f}, "  1.0 -2.2\n"},
      // a real in an Iw field is truncated toward zero, or stars when it is no integer
      {"I5,I5,I5,I5", {3.9f, -3.9f, 1.0e20f, kNaN}, "    3   -3**********\n"},
      // an integer in an Fw.d field keeps all its digits
      {"F12.1", {int32_t{16777217}}, "  16777217.0\n"},
  });
}

TEST(LaidOutWrite, MovesAreLazyAndTcCanOverwrite) {
  check_laid({
      {R"(T10,"x")", {}, "         x\n"},
      {R"("ab",3X,"c")", {}, "ab   c\n"},
      {R"("abcdef",T3,"XY")", {}, "abXYef\n"},          // Tc left: replaces what is there
      {R"("abc",T2,"WXYZ")", {}, "aWXYZ\n"},            // and may run past the old end
      {R"("abcdef",T3,"XY",T10,"Z")", {}, "abXYef   Z\n"},
      {R"("abcdef",T2,2X,"Q")", {}, "abcQef\n"},        // wX counts from the Tc column
      {R"("ab",5X)", {}, "ab\n"},                       // a move at the end writes nothing
      {R"("ab",T40)", {}, "ab\n"},
      {"I3,5X,F6.2", {int32_t{1}}, "  1\n"},            // last value, then wX and a field
      {"F6.2,3X,F6.2", {1.0f}, "  1.00\n"},
      {R"(I2,5X,/,"z")", {int32_t{1}}, " 1\nz\n"},      // no blanks carried to the record end
  });
}

TEST(LaidOutWrite, SlashesEndRecords) {
  check_laid({
      {"I2,/,I2", {int32_t{1}, int32_t{2}}, " 1\n 2\n"},
      {R"(/,"ab")", {}, "\nab\n"},      // begins with an empty line
      {R"("ab",/)", {}, "ab\n\n"},      // ends with one
      {"/", {}, "\n\n"},
      {"//", {}, "\n\n\n"},
      {R"(/"a"/)", {}, "\na\n\n"},
      {"", {}, "\n"},
  });
}

TEST(LaidOutWrite, StopsAtTheFirstValueDescriptorWithoutAValue) {
  check_laid({
      {R"("a",I2,"b",/,"c",I2,"d")", {int32_t{1}}, "a 1b\nc\n"},  // literals and / up to it
      {R"("Title",I3,"never")", {}, "Title\n"},
      {R"(I3," items",I3," more")", {int32_t{5}}, "  5 items\n"},
      {R"(2(I2,"-"),"end")", {int32_t{1}, int32_t{2}}, " 1- 2-end\n"},
      {R"(2(I2,"-"),"end")", {int32_t{1}}, " 1-\n"},
  });
}

TEST(LaidOutWrite, RepeatsAndNestedGroups) {
  check_laid({
      {R"(2(I2,2("-",I1)))", {int32_t{1}, int32_t{2}, int32_t{3}, int32_t{4}, int32_t{5}, int32_t{6}},
       " 1-2-3 4-5-6\n"},
      {R"(3("ab"))", {}, "ababab\n"},
      {R"(2(3X,"x"))", {}, "   x   x\n"},
      {"2 (I3)", {int32_t{1}, int32_t{2}}, "  1  2\n"},  // a blank between count and group
      {"2(I2,/)", {int32_t{1}, int32_t{2}}, " 1\n 2\n\n"},
  });
}

TEST(LaidOutWrite, LayoutIsAppliedAgainWhileValuesRemain) {
  check_laid({
      // no group: from the beginning, each pass on a new record
      {"I3", {int32_t{1}, int32_t{2}, int32_t{3}}, "  1\n  2\n  3\n"},
      {"2I3", {int32_t{1}, int32_t{2}, int32_t{3}, int32_t{4}, int32_t{5}}, "  1  2\n  3  4\n  5\n"},
      {R"("x=",I2)", {int32_t{1}, int32_t{2}}, "x= 1\nx= 2\n"},
      {R"(/,I2)", {int32_t{1}, int32_t{2}}, "\n 1\n\n 2\n"},
      {"I2,/", {int32_t{1}, int32_t{2}}, " 1\n\n 2\n\n"},
      // from the last top-level group, with its repeat count
      {"I1,2(I2)", {int32_t{1}, int32_t{2}, int32_t{3}, int32_t{4}, int32_t{5}, int32_t{6}, int32_t{7}},
       "1 2 3\n 4 5\n 6 7\n"},
      {R"("h",2(I2),"|",I2)", {int32_t{1}, int32_t{2}, int32_t{3}, int32_t{4}, int32_t{5}, int32_t{6}},
       "h 1 2| 3\n 4 5| 6\n"},
      {R"("h",2(I1,1(I1)))", {int32_t{1}, int32_t{2}, int32_t{3}, int32_t{4}, int32_t{5}, int32_t{6}},
       "h1234\n56\n"},
  });
}

TEST(LaidOutWrite, RowLayoutWithRepeatedTail) {
  // 1X, F7.4, 2(F9.3, 1X), 14(F10.2, 1X): one row of 17 values, the 18th to
  // 20th go on a new record laid out by 14(F10.2, 1X).
  std::vector<Value> v;
  for (int k = 1; k <= 20; ++k) v.emplace_back(static_cast<float>(k));
  std::string want = "  1.0000" + blanks(4) + "2.000 " + blanks(4) + "3.000 ";
  for (int k = 4; k <= 17; ++k) {
    std::string num = std::to_string(k) + ".00";
    want += blanks(10 - num.size()) + num;
    if (k < 17) want += " ";
  }
  want += "\n" + blanks(5) + "18.00 " + blanks(5) + "19.00 " + blanks(5) + "20.00\n";
  EXPECT_EQ(render_laid("1X, F7.4, 2(F9.3, 1X), 14(F10.2, 1X)", v.data(), v.size()), want);
  // exactly one row of values: one record, no empty one after it
  EXPECT_EQ(render_laid("1X, F7.4, 2(F9.3, 1X), 14(F10.2, 1X)", v.data(), 17), want.substr(0, want.find('\n') + 1));
}

// Malformed layouts are refused (tests/text/layouts_test.cpp); a well-formed
// layout without a value descriptor leaves the values unwritten.
TEST(LaidOutWrite, ValuesWithoutADescriptorAreLeftOut) {
  check_laid({
      {"2()", {int32_t{1}}, "\n"},                          // nothing to take the value
      {R"("a")", {int32_t{1}, int32_t{2}}, "a\n"},          // values but no value descriptor
  });
}

TEST(LaidOutWrite, WritesRecordsToAChannel) {
  std::string text;
  OutChannel ch;
  ch.memory = &text;
  write_laid(ch, R"("a",/,"b")");
  write_laid(ch, "2I2", {int32_t{1}, int32_t{2}, int32_t{3}});
  write_free(ch, {"x", int32_t{4}});
  EXPECT_EQ(text, "a\nb\n 1 2\n 3\n x 4\n");

  OutChannel closed;  // no file, no memory: writes go nowhere
  write_laid(closed, "I3", {int32_t{1}});
  write_free(closed, {"x"});
}

// ---------------------------------------------------------------------------
// Free-form writes

TEST(FreeFormReal, RenderingExamples) {
  struct RCase {
    float v;
    const char* want;
  };
  const RCase cases[] = {
      {0.5f, "  0.5"},
      {1234.5f, "  1234.5"},
      {0.1f, "  0.100000001"},
      {1.5e10f, "  1.50000005E+10"},
      {-2.5f, " -2.5"},
      {10.0f, "  10."},
      {0.0f, "  0."},
      {-0.0f, "  0."},
      {1.0e-5f, "  9.99999975E-06"},
      {1.0e-4f, "  9.99999975E-05"},           // just below 1E-4: exponent form
      {std::nextafter(1.0e-4f, 1.0f), "  0.000100000005"},
      {0.0001220703125f, "  0.000122070312"},  // 2^-13: exponent -4 is fixed; tie to even
      {6.103515625e-05f, "  6.10351562E-05"},  // 2^-14
      {1.001953125f, "  1.00195312"},          // tie, even digit kept
      {1.005859375f, "  1.00585938"},          // tie, odd digit rounded up
      {123456789.0f, "  123456792."},
      {999999936.0f, "  999999936."},          // exponent 8: still fixed
      {1.0e8f, "  100000000."},
      {1.0e9f, "  1.E+09"},
      {1.0e10f, "  1.E+10"},
      {-1.5e-7f, " -1.50000005E-07"},
      {3.4028235e38f, "  3.40282347E+38"},
      {1.4e-45f, "  1.40129846E-45"},
      {kNaN, " NaN"},
      {kInf, " Infinity"},
      {-kInf, " -Infinity"},
  };
  for (const RCase& c : cases) EXPECT_EQ(format_free_real(c.v), c.want) << c.v;
}

// For any finite value: blank, sign column, then the 9-digit rounding, fixed
// for exponents -4..8 and E-form otherwise, no trailing fraction zeros, and a
// decimal point always.
TEST(FreeFormReal, PropertiesOnRandomValues) {
  std::mt19937 rng(4242u);
  for (int trial = 0; trial < 20000; ++trial) {
    uint32_t bits = rng();
    float v;
    std::memcpy(&v, &bits, sizeof v);
    if (!std::isfinite(v)) continue;
    std::string s = format_free_real(v);
    ASSERT_GE(s.size(), 4u);
    EXPECT_EQ(s[0], ' ');
    EXPECT_EQ(s[1], std::signbit(v) && v != 0.0f ? '-' : ' ') << v;
    std::string m = s.substr(2);
    char sci[64];
    std::snprintf(sci, sizeof sci, "%.8e", std::fabs(static_cast<double>(v)));
    int exponent = std::atoi(std::strchr(sci, 'e') + 1);
    EXPECT_EQ(std::strtod(m.c_str(), nullptr), std::strtod(sci, nullptr)) << v;
    std::size_t e = m.find('E');
    bool fixed = v == 0.0f || (exponent >= -4 && exponent <= 8);
    EXPECT_EQ(e == std::string::npos, fixed) << m;
    std::string mant = m.substr(0, e);
    ASSERT_NE(mant.find('.'), std::string::npos) << m;
    if (mant.back() != '.') {
      EXPECT_NE(mant.back(), '0') << m;
    }
    if (!fixed) {
      EXPECT_GE(m.size() - e - 2, 2u) << m;  // at least two exponent digits
    }
  }
}

TEST(FreeFormWrite, Items) {
  struct FreeCase {
    std::vector<Value> values;
    const char* want;
  };
  const FreeCase cases[] = {
      {{"abc"}, " abc\n"},
      {{" "}, "  \n"},                      // a single blank text: two blanks
      {{" Prompt?"}, "  Prompt?\n"},
      {{"abc  "}, " abc  \n"},              // not trimmed
      {{"a", "b"}, " ab\n"},                // texts joined directly
      {{int32_t{5}}, " 5\n"},
      {{int32_t{-5}}, " -5\n"},
      {{"n =", int32_t{5}, int32_t{-6}}, " n = 5 -6\n"},
      {{0.5f}, "  0.5\n"},
      {{"x", 0.5f, "y"}, " x  0.5y\n"},
      {{"x =", kNaN}, " x = NaN\n"},
      {{}, "\n"},
  };
  for (const FreeCase& c : cases)
    EXPECT_EQ(render_free(c.values.data(), c.values.size()), c.want);
}

TEST(FreeFormWrite, EightyColumnRule) {
  std::string t40(40, 'a'), t28(28, 'b');
  // 1 + 40 + 28 = 69 columns: one line
  EXPECT_EQ(render_free({t40, t28}), " " + t40 + t28 + "\n");

  // a text that would bring the line to column 80 starts a new one, with its blank
  std::string t50(50, 'c'), t29(29, 'd');
  EXPECT_EQ(render_free({t50, t28}), " " + t50 + t28 + "\n");  // 79
  EXPECT_EQ(render_free({t50, t29}), " " + t50 + "\n " + t29 + "\n");

  // a real counts its whole text (blank and sign column included)
  std::string t73(73, 'e'), t74(74, 'f');
  EXPECT_EQ(render_free({t73, 0.5f}), " " + t73 + "  0.5\n");  // 74 + 5 = 79
  EXPECT_EQ(render_free({t74, 0.5f}), " " + t74 + "\n  0.5\n");

  // an integer counts its digits only
  EXPECT_EQ(render_free({t74, int32_t{1234}}), " " + t74 + " 1234\n");  // 75 + 4 = 79
  EXPECT_EQ(render_free({t74, int32_t{12345}}), " " + t74 + "\n 12345\n");

  // an item longer than a line stands alone, uncut
  std::string t100(100, 'g');
  EXPECT_EQ(render_free({"ab", t100, "cd"}), " ab\n " + t100 + "\n cd\n");
  EXPECT_EQ(render_free({t100}), " " + t100 + "\n");

  // a run of reals: fifteen fit on a line of 75 columns
  std::vector<Value> reals(20, Value(1.5f));
  std::string row15;
  for (int k = 0; k < 15; ++k) row15 += "  1.5";
  std::string row5 = row15.substr(0, 25);
  EXPECT_EQ(render_free(reals.data(), reals.size()), row15 + "\n" + row5 + "\n");
}

TEST(FreeFormWrite, WritesOneRecordPerLineToAChannel) {
  std::string text;
  OutChannel ch;
  ch.memory = &text;
  std::string t50(50, 'c'), t29(29, 'd');
  write_free(ch, {t50, t29});
  write_free(ch, {" "});
  EXPECT_EQ(text, " " + t50 + "\n " + t29 + "\n  \n");
}

}  // namespace
