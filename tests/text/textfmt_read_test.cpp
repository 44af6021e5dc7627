// Free-form and laid-out reads, and what a failed read does.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <cstdio>
#include <string>
#include <vector>

#include "kelvor2003/console_channels.h"
#include "support/text_lines.h"
#include "text/diagnostics.h"
#include "text/textfmt.h"

using namespace kelvor::detail;

namespace {

// An input channel over a string; `console` holds the lines of the last stop.
class ReadTest : public ::testing::Test {
 protected:
  std::string input;
  InChannel ch;
  std::string console;

  // The name set here is what stop_line() later compares with the stop's stage and searches for,
  // in quotes, in the console line.
  void SetUp() override {
    ch.memory = &input;
    ch.name = "test.dat";
  }

  // The text is assigned into the string that ch.memory already points to, so the pointer stays
  // valid. The position has to go back to 0, or the next read would start where the previous one
  // stopped.
  void feed(const std::string& text) {
    input = text;
    ch.memory_pos = 0;
  }

  // Runs `read`, which must end the run; returns the one console line it wrote.
  template <class F>
  std::string stop_line(F read) {
    // Cleared first so that lines from an earlier stop cannot pass for this one. If `read` returns
    // without throwing, console stays empty and the newline count of 0 fails the check for one
    // line.
    console.clear();
    int status = -1;
    try {
      read();
    } catch (const StopError& s) {
      status = s.info.status;
      EXPECT_EQ(s.info.stage, ch.name);
      EXPECT_FALSE(s.info.message.empty());
      console = text_of_lines(s.info.console_lines);
    }
    EXPECT_EQ(status, EXIT_READ_ERROR);
    EXPECT_EQ(std::count(console.begin(), console.end(), '\n'), 1) << console;
    std::string line = console.substr(0, console.find('\n'));
    // rfind with start position 0 can match at the front alone, so this is a prefix test.
    EXPECT_EQ(line.rfind(" ERROR--", 0), 0u) << line;  // free-form: one leading blank
    EXPECT_NE(line.find("'test.dat'"), std::string::npos) << line;
    return line;
  }
};

// Bytes above 127 are refused whichever way char is signed: as negative numbers they fall below
// 32, as positive ones they exceed 126. An empty string counts as printable.
bool printable(const std::string& s) {
  for (char c : s)
    if (c < 32 || c > 126) return false;
  return true;
}

// ---------------------------------------------------------------------------
// Free-form reads

struct FreeCase {
  const char* input;
  float a, b, c;  // values after the read; the items start as -7, -8, -9
};

TEST_F(ReadTest, FreeFormSeparatorsEmptyValuesAndRepeats) {
  const FreeCase cases[] = {
      {"1 2 3", 1, 2, 3},
      {"1,2,3", 1, 2, 3},
      {"1\t2\t3", 1, 2, 3},
      {"  1 ,  2 ,3  ", 1, 2, 3},  // blanks around commas: one separator
      {"1,,3", 1, -8, 3},           // empty value keeps the item
      {"1, ,3", 1, -8, 3},
      {",2,3", -7, 2, 3},           // comma first on the line
      {"  ,2,3", -7, 2, 3},
      {"1 2 /", 1, 2, -9},          // "/" ends the read
      {"1/", 1, -8, -9},
      {"1,/", 1, -8, -9},
      {"/ 4 5 6", -7, -8, -9},
      {"1\n2\n3", 1, 2, 3},         // line ends separate values
      {"\n\n   \n1 2 3", 1, 2, 3},  // blank lines are passed over
      {"1,2,\n3", 1, 2, 3},         // a comma before the line end is no empty value
      {"1 2 3 4 5", 1, 2, 3},
      {"3*5", 5, 5, 5},             // r*v
      {"2*5 7", 5, 5, 7},
      {"1 2*6", 1, 6, 6},
      {"2* 7", -7, -8, 7},          // r* : r empty values
      {"1 2*", 1, -8, -9},
      {"9*4", 4, 4, 4},
      {"1.5E2 2.5e-1 -3D1", 150, 0.25f, -30},
      {"1d2 +4 -.5", 100, 4, -0.5f},
      {"5. .25 -0", 5, 0.25f, 0},
      {"1E+2,1e-2,+1.5D+0", 100, 0.01f, 1.5f},
      {"1 2 3\r\n", 1, 2, 3},       // CRLF
      {"1\r\n2\r\n3\r\n", 1, 2, 3},
  };
  for (const FreeCase& c : cases) {
    feed(c.input);
    // Fresh variables for every case, so an item the read passes over still shows its own start
    // value. With "2* 7" the two empty values leave -7 and -8 in place and 7 lands in the third
    // item.
    float a = -7, b = -8, d = -9;
    EXPECT_EQ(read_free(ch, {a, b, d}, "three values"), ReadResult::ok) << c.input;
    // Compared exactly, without a tolerance: "1e-2" has to give the very float that the literal
    // 0.01f gives.
    EXPECT_EQ(a, c.a) << c.input;
    EXPECT_EQ(b, c.b) << c.input;
    EXPECT_EQ(d, c.c) << c.input;
  }
}

TEST_F(ReadTest, FreeFormIntegersAreTruncatedTowardZero) {
  struct ICase {
    const char* input;
    int32_t want;
  };
  // Going through a double would spoil several of these. 0.99999999999999999999 would become 1,
  // and 2147483647.99999999999 would become 2147483648, which no longer fits. An exponent is
  // applied before the cut: 12345E-2 is 123.45, hence 123. The lowest value is written as
  // -2147483647 - 1 because 2147483648 does not fit an int literal.
  const ICase cases[] = {
      {"20.7", 20}, {"-3.9", -3}, {"7", 7},          {"+12", 12},
      {"-0.5", 0},  {"1E3", 1000}, {"2.5d1", 25},    {"2147483647", 2147483647},
      {"-2147483648", -2147483647 - 1},
      // truncated on the digits, not after rounding to a double
      {"0.99999999999999999999", 0},
      {"2147483647.99999999999", 2147483647},
      {"-2147483648.9999999999", -2147483647 - 1},
      {"12345E-2", 123},
      {"0.0000001E7", 1},
      {"1E-400", 0},
      {"00000000000000000042", 42},
  };
  for (const ICase& c : cases) {
    feed(c.input);
    // -99 is not a wanted result of any case, so an item left untouched shows up as a mismatch.
    int32_t v = -99;
    EXPECT_EQ(read_free(ch, {v}, "an integer"), ReadResult::ok) << c.input;
    EXPECT_EQ(v, c.want) << c.input;
  }
}

TEST_F(ReadTest, FreeFormMixedItemsAndText) {
  feed("3 2.5 4\n");
  int32_t i = 0, k = 0;
  float r = 0;
  EXPECT_EQ(read_free(ch, {i, r, k}, "mixed"), ReadResult::ok);
  EXPECT_EQ(i, 3);
  EXPECT_EQ(r, 2.5f);
  EXPECT_EQ(k, 4);

  feed("abc");
  // Text items have no terminating zero. The three letters are followed by two blanks that fill
  // the array, so the comparison below must pass the length 5 itself.
  char text[5];
  EXPECT_EQ(read_free(ch, {Target(text)}, "a name"), ReadResult::ok);
  EXPECT_EQ(std::string(text, 5), "abc  ");
}

TEST_F(ReadTest, FreeFormDropsTheRestOfTheLastLine) {
  feed("1 2\n3 4 5\n6\n");
  float a = 0, b = 0, c = 0;
  EXPECT_EQ(read_free(ch, {a, b, c}, "first"), ReadResult::ok);
  EXPECT_EQ(c, 3.0f);
  EXPECT_EQ(read_free(ch, {a}, "second"), ReadResult::ok);
  EXPECT_EQ(a, 6.0f);  // 4 and 5 went with the rest of their line

  // The first read sets a to 1 and stops at the slash, leaving b alone. The 2 behind the slash is
  // dropped with its line, so the second read finds 3.
  feed("1 / 2\n3\n");  // after "/" too
  EXPECT_EQ(read_free(ch, {a, b}, "first"), ReadResult::ok);
  EXPECT_EQ(read_free(ch, {b}, "second"), ReadResult::ok);
  EXPECT_EQ(b, 3.0f);

  feed("\n7\n");  // a read of no items passes one line
  EXPECT_EQ(read_free(ch, nullptr, 0, "nothing"), ReadResult::ok);
  EXPECT_EQ(read_free(ch, {a}, "after"), ReadResult::ok);
  EXPECT_EQ(a, 7.0f);
}

TEST_F(ReadTest, FreeFormEndOfInputRecoverable) {
  float a = -1, b = -2, c = -3;
  feed("");
  EXPECT_EQ(read_free(ch, {a}, "x", RECOVER_END), ReadResult::end_of_input);
  EXPECT_EQ(a, -1.0f);

  // Values are stored as they are met, not held back until the read succeeds: a and b already have
  // 1 and 2 when the input runs out, and c keeps -3.
  feed("1 2\n\n");  // ends before the third item
  EXPECT_EQ(read_free(ch, {a, b, c}, "x", RECOVER_END), ReadResult::end_of_input);
  EXPECT_EQ(a, 1.0f);
  EXPECT_EQ(b, 2.0f);
  EXPECT_EQ(c, -3.0f);
  EXPECT_TRUE(console.empty());
}

TEST_F(ReadTest, FreeFormEndOfInputEndsTheRun) {
  float a = 0;
  feed("");
  std::string line = stop_line([&] { read_free(ch, {a}, "the drainage area"); });
  EXPECT_NE(line.find("the drainage area"), std::string::npos) << line;

  feed("1 2");
  float b = 0, c = 0;
  stop_line([&] { read_free(ch, {a, b, c}, "x", RECOVER_BAD); });  // recovers other failures only
}

TEST_F(ReadTest, FreeFormBadValuesRecoverable) {
  const char* bad[] = {"x", "1..2", "1.2.3", "1e", "e5", "--1", "+", ".", "0x10", "nan",
                       "inf", "1e50", "*5", "0*5", "2*x", "1*2*3", "12a", "1,5e"};
  for (const char* text : bad) {
    // The bad text sits between two good values: 4 must already be stored in a, and c must not
    // receive the 6. b is left unchecked because "1,5e" splits at the comma, which puts 1 in b and
    // fails on the third item.
    feed(std::string("4 ") + text + " 6");
    float a = -1, b = -2, c = -3;
    EXPECT_EQ(read_free(ch, {a, b, c}, "x", RECOVER_BAD), ReadResult::bad_value) << text;
    EXPECT_EQ(a, 4.0f) << text;
    EXPECT_EQ(c, -3.0f) << text;
  }
  // The range applies to the truncated value. 2147483648.5 is cut to 2147483648, one above the
  // largest int32_t, and fails, while -2147483648.9999999999 in the integer test above is cut to
  // the smallest one and passes.
  const char* bad_int[] = {"3000000000", "-2147483649", "2147483648.5", "1e10", "1e999999999999", "abc"};
  for (const char* text : bad_int) {
    feed(text);
    int32_t v = -5;
    EXPECT_EQ(read_free(ch, {v}, "x", RECOVER_BAD), ReadResult::bad_value) << text;
    EXPECT_EQ(v, -5) << text;
  }
  EXPECT_TRUE(console.empty());
  // the next read goes on with the next line
  feed("zz 1\n2\n");
  float a = 0;
  EXPECT_EQ(read_free(ch, {a}, "x", RECOVER_BAD), ReadResult::bad_value);
  EXPECT_EQ(read_free(ch, {a}, "x", RECOVER_BAD), ReadResult::ok);
  EXPECT_EQ(a, 2.0f);
}

TEST_F(ReadTest, FreeFormBadValueEndsTheRun) {
  float a = 0;
  feed("12q");
  std::string line = stop_line([&] { read_free(ch, {a}, "the latitude"); });
  EXPECT_NE(line.find("the latitude"), std::string::npos) << line;
  EXPECT_NE(line.find("12q"), std::string::npos) << line;

  feed("abc");
  // RECOVER_END covers running out of input and nothing else; a bad value still ends the run.
  stop_line([&] { read_free(ch, {a}, "x", RECOVER_END); });
}

TEST_F(ReadTest, HugeLinesAndBinaryBytesGiveShortPrintableReports) {
  float a = 0;
  feed(std::string(100000, 'x') + "\n");
  std::string line = stop_line([&] { read_free(ch, {a}, "x"); });
  EXPECT_LT(line.size(), 160u);
  EXPECT_TRUE(printable(line)) << line;

  feed(std::string(100000, '9'));  // too large for a real
  line = stop_line([&] { read_free(ch, {a}, "x"); });
  EXPECT_LT(line.size(), 160u);

  std::string bytes;
  // Leaves out the line end and the free-form separators, so the remaining 251 byte values form
  // one single item. The counter is an int because an unsigned char could not drop below 0 to end
  // the loop.
  for (int c = 255; c >= 0; --c)
    if (c != '\n' && c != ' ' && c != '\t' && c != ',' && c != '/') bytes.push_back(static_cast<char>(c));
  feed(bytes);
  line = stop_line([&] { read_free(ch, {a}, "x"); });
  EXPECT_LT(line.size(), 160u);
  EXPECT_TRUE(printable(line)) << line;

  feed(bytes);
  char text[20];
  // A20 takes bytes 255 down to 236 as text without complaint; F5.0 then gets 235 down to 231,
  // which are no number, and that field causes the stop.
  line = stop_line([&] { read_laid(ch, "A20,F5.0", {Target(text), a}, "x"); });
  EXPECT_TRUE(printable(line)) << line;

  // a long line of good values: the first three are taken
  std::string many;
  for (int k = 0; k < 50000; ++k) many += "1 ";
  feed(many + "\n5");
  float b = 0, c = 0;
  EXPECT_EQ(read_free(ch, {a, b, c}, "x"), ReadResult::ok);
  EXPECT_EQ(read_free(ch, {a}, "x"), ReadResult::ok);
  EXPECT_EQ(a, 5.0f);

  // The first two commas are two empty values, so a keeps the 5 from the read before and the 8 at
  // the far end is not reached.
  feed(std::string(100000, ',') + "8");
  EXPECT_EQ(read_free(ch, {a, b}, "x"), ReadResult::ok);
  EXPECT_EQ(a, 5.0f);
}

// ---------------------------------------------------------------------------
// Laid-out reads

std::string trimmed(std::string s) {
  std::size_t last = s.find_last_not_of(' ');
  return last == std::string::npos ? "" : s.substr(0, last + 1);
}

template <std::size_t N>
std::string text_of(const char (&v)[N]) {
  // Takes all N characters, so the blanks that pad a short text are compared too.
  return std::string(v, N);
}

TEST_F(ReadTest, LaidOutTextFields) {
  char one[1], name[30], wide[160], eight[8], four[4], six[6];

  feed("xyz\n");
  // ASSERT rather than EXPECT: the arrays have no start values, so after a failed read the
  // comparisons would look at unset characters.
  ASSERT_EQ(read_laid(ch, "A1", {Target(one)}, "x"), ReadResult::ok);
  EXPECT_EQ(one[0], 'x');

  std::string long_line = "Kelvor River near Sedd Crossing at the old mill";
  feed(long_line + "\nabc\n");
  ASSERT_EQ(read_laid(ch, "A30", {Target(name)}, "x"), ReadResult::ok);
  EXPECT_EQ(text_of(name), long_line.substr(0, 30));
  ASSERT_EQ(read_laid(ch, "A30", {Target(name)}, "x"), ReadResult::ok);
  EXPECT_EQ(text_of(name), "abc" + std::string(27, ' '));  // short line: padded

  std::string l200;
  for (int k = 0; k < 200; ++k) l200.push_back(static_cast<char>('a' + k % 26));
  feed(l200 + "\nshort\r\n");
  ASSERT_EQ(read_laid(ch, "A160", {Target(wide)}, "x"), ReadResult::ok);
  EXPECT_EQ(text_of(wide), l200.substr(0, 160));
  ASSERT_EQ(read_laid(ch, "A160", {Target(wide)}, "x"), ReadResult::ok);
  EXPECT_EQ(text_of(wide), "short" + std::string(155, ' '));  // CR not taken

  feed("abcdefghij\nabcdefghij\nabcdefghij\n");
  ASSERT_EQ(read_laid(ch, "A5", {Target(eight)}, "x"), ReadResult::ok);
  EXPECT_EQ(text_of(eight), "abcde   ");  // w below the length: blanks follow
  ASSERT_EQ(read_laid(ch, "A10", {Target(four)}, "x"), ReadResult::ok);
  EXPECT_EQ(text_of(four), "ghij");  // w above: the last characters
  ASSERT_EQ(read_laid(ch, "A", {Target(six)}, "x"), ReadResult::ok);
  EXPECT_EQ(text_of(six), "abcdef");  // A alone: the variable's length
}

TEST_F(ReadTest, LaidOutNumericFields) {
  struct LCase {
    const char* layout;
    const char* input;
    // Its length also sets how many items are read.
    std::vector<float> want;  // items start at -1
  };
  // Implied decimals work on the digits alone: F4.2 turns 1234 into 12.34. With F4.1, "1E2 " is
  // first 0.1 and then times 100, which gives 10. In the T6 case columns 6 and 7 give 45 before T1
  // goes back for 123.
  const std::vector<LCase> cases = {
      {"F4.2", "1234", {12.34f}},             // implied decimals
      {"F4.0", "1234", {1234}},
      {"F4.2", "12.5", {12.5f}},              // a written point wins
      {"F4.2", "-123", {-1.23f}},
      {"F4.2", "   5", {0.05f}},
      {"F4.1", " 5 1", {5.1f}},               // blanks inside are ignored
      {"F4.1", "1E2 ", {10}},                 // implied decimals, then the exponent
      {"F6.2", "1.5d+2", {150}},
      {"F4.0", "    ", {0}},                  // blank field: zero
      {"2F4.0", "   7", {7, 0}},              // short line: padded with blanks
      {"3F4.0", "1,2,3", {1, 2, 3}},          // fields end early at a comma
      {"3F4.0", "   1\r", {1, 0, 0}},
      {"F4.0,F4.0", "12,   3", {12, 3}},
      {"2X,F3.0", "xx 42", {42}},             // wX skips
      {"T6,F2.0,T1,F3.0", "123  45", {45, 123}},  // Tc, also back to the left
      {"F2.0,/,F2.0", " 1\n 2", {1, 2}},      // "/" takes the next line
      {"F5.0", "+12  ", {12}},
  };
  for (const LCase& c : cases) {
    feed(c.input);
    // Starting at -1 separates an item that a blank field set to 0 from one that was not written.
    std::vector<float> got(c.want.size(), -1.0f);
    std::vector<Target> t;
    // Each target writes into an element of `got`, so the vector must not grow between here and
    // the read.
    for (float& g : got) t.emplace_back(g);
    EXPECT_EQ(read_laid(ch, c.layout, t.data(), t.size(), "x"), ReadResult::ok) << c.layout << " " << c.input;
    EXPECT_EQ(got, c.want) << c.layout << " [" << c.input << "]";
  }
}

TEST_F(ReadTest, LaidOutIntegers) {
  // Cut into fours, the first line gives "  12", " -34", "  +5" and a blank field.
  feed("  12 -34  +5    \n 1 2 3\n");
  int32_t a = -1, b = -1, c = -1, d = -1;
  ASSERT_EQ(read_laid(ch, "4I4", {a, b, c, d}, "x"), ReadResult::ok);
  EXPECT_EQ(a, 12);
  EXPECT_EQ(b, -34);
  EXPECT_EQ(c, 5);
  EXPECT_EQ(d, 0);  // blank field
  ASSERT_EQ(read_laid(ch, "I2,I2", {a, b}, "x"), ReadResult::ok);  // rest of the line skipped
  EXPECT_EQ(a, 1);
  EXPECT_EQ(b, 2);
  // The line end after the 3 closes the second line and does not open an empty third one.
  EXPECT_EQ(read_laid(ch, "I2", {a}, "x", RECOVER_END), ReadResult::end_of_input);

  // a whole number only: no point, no exponent
  for (const char* text : {"12.5", "  1.", "1E2", "1-2", "--"}) {
    feed(text);
    // Reset for each text, so the check below proves that the failed read stored nothing.
    // Free-form reads would accept 12.5 for an integer and cut it to 12; an Iw field refuses it.
    a = -1;
    EXPECT_EQ(read_laid(ch, "I4", {a}, "x", RECOVER_BAD), ReadResult::bad_value) << text;
    EXPECT_EQ(a, -1) << text;
  }
}

TEST_F(ReadTest, LaidOutRowSpanningTwoLines) {
  // 20F4.0 over 21 values: the layout is applied again on the next line.
  std::string row1, row2 = "  21  99\n";
  for (int k = 1; k <= 20; ++k) {
    std::string n = std::to_string(k);
    // Right-aligns the number in four columns, 7 as "   7" and 12 as "  12", so twenty numbers
    // fill exactly the 80 columns that 20F4.0 covers.
    row1 += std::string(4 - n.size(), ' ') + n;
  }
  feed(row1 + "\n" + row2 + "   7\n");
  float v[21];
  std::vector<Target> t;
  for (float& x : v) t.emplace_back(x);
  ASSERT_EQ(read_laid(ch, "20F4.0", t.data(), t.size(), "a row"), ReadResult::ok);
  for (int k = 0; k < 21; ++k) EXPECT_EQ(v[k], static_cast<float>(k + 1));
  float next = 0;
  ASSERT_EQ(read_laid(ch, "F4.0", {next}, "x"), ReadResult::ok);
  EXPECT_EQ(next, 7.0f);  // 99 went with the rest of the second line
}

TEST_F(ReadTest, LaidOutLinesUntilTheEnd) {
  feed("first\nsecond\r\n\nlast");
  char line[80];
  std::vector<std::string> got;
  // The empty third line is still a successful read, giving 80 blanks that trimmed() reduces to
  // "". "last" counts as a line though no line end follows it; the read after it reports the end
  // and stops the loop.
  while (read_laid(ch, "A80", {Target(line)}, "a line", RECOVER_END) == ReadResult::ok)
    got.push_back(trimmed(std::string(line, 80)));
  EXPECT_EQ(got, (std::vector<std::string>{"first", "second", "", "last"}));
}

TEST_F(ReadTest, LaidOutFailures) {
  int32_t i = -1;
  float r = -1;
  feed("12a4\n 5\n");
  EXPECT_EQ(read_laid(ch, "I4", {i}, "x", RECOVER_BAD), ReadResult::bad_value);
  // The rest of the failed line is gone, so this read starts on " 5", two columns short of the
  // field, and the missing columns count as blanks.
  EXPECT_EQ(read_laid(ch, "I4", {i}, "x", RECOVER_BAD), ReadResult::ok);
  EXPECT_EQ(i, 5);

  feed("");
  EXPECT_EQ(read_laid(ch, "F4.0", {r}, "x", RECOVER_END), ReadResult::end_of_input);
  feed(" 1\n");  // "/" runs past the end
  EXPECT_EQ(read_laid(ch, "F2.0,/,F2.0", {r, r}, "x", RECOVER_END), ReadResult::end_of_input);
  EXPECT_TRUE(console.empty());

  feed("");
  std::string line = stop_line([&] { read_laid(ch, "F4.0", {r}, "the station count"); });
  EXPECT_NE(line.find("the station count"), std::string::npos) << line;

  feed("1x34");
  line = stop_line([&] { read_laid(ch, "I4", {i}, "the record matrix"); });
  EXPECT_NE(line.find("the record matrix"), std::string::npos) << line;
  EXPECT_NE(line.find("1x34"), std::string::npos) << line;
}

TEST_F(ReadTest, TheKeyboardIsNamedInReports) {
  // g_keyboard is shared by the whole program, so its sources are kept here and put back below.
  // stop_line() cannot be used, since it expects the name of `ch` in the report.
  std::FILE* saved_file = g_keyboard.file;
  const std::string* saved_memory = g_keyboard.memory;
  std::string typed;
  g_keyboard.file = nullptr;
  // An empty string makes the first read hit the end of input at once. `typed` is local, so the
  // pointer to it must be replaced before the test returns.
  g_keyboard.memory = &typed;
  g_keyboard.memory_pos = 0;
  float a = 0;
  int status = -1;
  try {
    read_free(g_keyboard, {a}, "the answer");
  } catch (const StopError& s) {
    status = s.info.status;
    console = text_of_lines(s.info.console_lines);
  }
  // Reached after a stop as well, because the handler above catches the StopError, and placed
  // before the checks so that they run with the keyboard already restored.
  g_keyboard.file = saved_file;
  g_keyboard.memory = saved_memory;
  EXPECT_EQ(status, EXIT_READ_ERROR);
  EXPECT_NE(console.find("'console'"), std::string::npos) << console;
}

}  // namespace
