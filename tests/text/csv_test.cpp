// CSV reader and writer, number fields and the UTF-8 cleaner.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "text/csv.h"

using namespace kelvor::detail;

namespace {

using Rows = std::vector<std::vector<std::string>>;

// One input text and the table it must give. The text is a std::string so that a case can hold a
// NUL byte.
struct ReadCase {
  const char* name;
  std::string text;
  std::vector<std::string> header;
  Rows rows;
  std::vector<std::size_t> lines;  // first line of each record
};

class CsvRead : public ::testing::TestWithParam<ReadCase> {};

// Takes header, fields and starting lines from one parse, so a case fixes both the content and the
// line count that error messages rely on.
TEST_P(CsvRead, Table) {
  const ReadCase& c = GetParam();
  CsvTable t = read_csv(c.text, "t.csv");
  EXPECT_EQ(t.header, c.header);
  // Stops the test on a wrong count, because the loop below indexes t.rows by the expected size
  // and would run past the end of a shorter table.
  ASSERT_EQ(t.rows.size(), c.rows.size());
  for (std::size_t r = 0; r < c.rows.size(); ++r) {
    EXPECT_EQ(t.rows[r].fields, c.rows[r]) << "record " << r;
    // A case may list fewer lines than rows; the records beyond the list then have only their
    // fields checked.
    if (r < c.lines.size()) {
      EXPECT_EQ(t.rows[r].line, c.lines[r]) << "record " << r;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CsvRead,
    ::testing::Values(
        ReadCase{"plain", "a,b\n1,2\n3,4\n", {"a", "b"}, {{"1", "2"}, {"3", "4"}}, {2, 3}},
        ReadCase{"no_final_newline", "a,b\n1,2", {"a", "b"}, {{"1", "2"}}, {2}},
        ReadCase{"crlf", "a,b\r\n1,2\r\n3,4\r\n", {"a", "b"}, {{"1", "2"}, {"3", "4"}}, {2, 3}},
        ReadCase{"lone_cr", "a,b\r1,2\r", {"a", "b"}, {{"1", "2"}}, {2}},
        ReadCase{"bom", "\xEF\xBB\xBFstation,lat\n1,2\n", {"station", "lat"}, {{"1", "2"}}, {2}},
        ReadCase{"bom_crlf", "\xEF\xBB\xBF" "a\r\nx\r\n", {"a"}, {{"x"}}, {2}},
        ReadCase{"header_trimmed", " a , B\t\n1,2\n", {"a", "B"}, {{"1", "2"}}, {2}},
        ReadCase{"quoted_comma", "a,b\n\"1,5\",2\n", {"a", "b"}, {{"1,5", "2"}}, {2}},
        ReadCase{"doubled_quote", "a\n\"say \"\"hi\"\"\"\n", {"a"}, {{"say \"hi\""}}, {2}},
        ReadCase{"only_quotes", "a\n\"\"\"\"\n", {"a"}, {{"\""}}, {2}},
        ReadCase{"line_break_in_field", "a,b\n\"x\ny\",2\n3,4\n", {"a", "b"}, {{"x\ny", "2"}, {"3", "4"}},
                 {2, 4}},
        ReadCase{"crlf_in_field", "a,b\r\n\"x\r\ny\",2\r\n3,4\r\n", {"a", "b"},
                 {{"x\r\ny", "2"}, {"3", "4"}}, {2, 4}},
        ReadCase{"empty_fields", "a,b,c\n,,\n1,,3\n", {"a", "b", "c"}, {{"", "", ""}, {"1", "", "3"}}, {2, 3}},
        ReadCase{"empty_quoted", "a,b\n\"\",x\n", {"a", "b"}, {{"", "x"}}, {2}},
        ReadCase{"blank_lines_skipped", "a,b\n\n1,2\n   \n\n3,4\n\n", {"a", "b"}, {{"1", "2"}, {"3", "4"}},
                 {3, 6}},
        ReadCase{"blanks_around_quotes", "a,b\n  \"x,y\"  ,2\n", {"a", "b"}, {{"x,y", "2"}}, {2}},
        ReadCase{"unquoted_blanks_kept", "a,b\n 1 , 2\n", {"a", "b"}, {{" 1 ", " 2"}}, {2}},
        ReadCase{"header_only", "a,b\n", {"a", "b"}, {}, {}},
        ReadCase{"binary_bytes", std::string("a\n\x01\xff\x80", 5) + std::string(1, '\0') + "z\n", {"a"},
                 {{std::string("\x01\xff\x80", 3) + std::string(1, '\0') + "z"}}, {2}}),
    [](const ::testing::TestParamInfo<ReadCase>& i) { return std::string(i.param.name); });

// A text that read_csv must refuse. Line is 0 when the fault belongs to the whole file, and the
// message then names no line.
struct ErrorCase {
  const char* name;
  std::string text;
  std::string message;  // the whole what()
  std::size_t line;
};

class CsvReadError : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(CsvReadError, MessageNamesSourceAndLine) {
  const ErrorCase& c = GetParam();
  try {
    read_csv(c.text, "sites.csv");
    // Without this, a reader that accepted the bad text would pass, since the checks stand only in
    // the catch block.
    FAIL() << "no error";
  } catch (const CsvError& e) {
    EXPECT_EQ(std::string(e.what()), c.message);
    EXPECT_EQ(e.line, c.line);
    EXPECT_EQ(e.source, "sites.csv");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CsvReadError,
    ::testing::Values(
        ErrorCase{"empty", "", "sites.csv: the file is empty (no header row)", 0},
        ErrorCase{"blank_only", "\n \n", "sites.csv: the file is empty (no header row)", 0},
        ErrorCase{"ragged_short", "a,b,c\n1,2,3\n\n1,2\n", "sites.csv, line 4: 2 fields, but the header (line 1) has 3",
                  4},
        ErrorCase{"ragged_long", "a\n1\n1,2\n", "sites.csv, line 3: 2 fields, but the header (line 1) has 1", 3},
        ErrorCase{"unclosed", "a,b\n1,2\n3,\"4\n5,6\n",
                  "sites.csv, line 3, field 2: unclosed quote (the field runs to the end of the file)", 3},
        ErrorCase{"after_quote", "a,b\n\"1\"x,2\n",
                  "sites.csv, line 2, field 1: text after the closing quote of a quoted field", 2},
        ErrorCase{"stray_quote", "a,b\n1,2\"3\n",
                  "sites.csv, line 2, field 2: a quote inside a field that does not start with one (quote the "
                  "whole field and double the quote)",
                  2},
        ErrorCase{"utf16", "\xFF\xFE" "a\0,\0b\0",
                  "sites.csv: the file is UTF-16 text; save it as UTF-8 (or plain ASCII) CSV", 0}),
    [](const ::testing::TestParamInfo<ErrorCase>& i) { return std::string(i.param.name); });

TEST(Csv, RaggedRowsAllowedWhenAsked) {
  CsvOptions o;
  // With the width check off, each row keeps its own number of fields: under a header of two, the
  // rows of one and three are neither padded nor cut.
  o.require_header_width = false;
  CsvTable t = read_csv("a,b\n1\n1,2,3\n", "x", o);
  ASSERT_EQ(t.rows.size(), 2u);
  EXPECT_EQ(t.rows[0].fields.size(), 1u);
  EXPECT_EQ(t.rows[1].fields.size(), 3u);
}

// Their reading time is the benchmarks' matter; here, that they come back whole.
TEST(Csv, HundredThousandCharacterFieldsReadWhole) {
  std::string big(100000, 'x');
  std::string quoted;
  for (int k = 0; k < 50000; ++k) quoted += "\"\"";  // 50,000 escaped quotes
  // The second field holds 100,000 quote characters between its outer pair; each doubled quote
  // reads as one, which leaves 50,000.
  std::string text = "a,b\n" + big + ",\"" + quoted + "\"\n";
  // Many records of such fields: well over ten megabytes.
  std::string many = "a\n";
  for (int k = 0; k < 100; ++k) many += big + "\n";
  CsvTable t = read_csv(text, "big.csv");
  CsvTable m = read_csv(many, "many.csv");
  ASSERT_EQ(t.rows.size(), 1u);
  EXPECT_EQ(t.rows[0].fields[0], big);
  EXPECT_EQ(t.rows[0].fields[1], std::string(50000, '"'));
  EXPECT_EQ(m.rows.size(), 100u);
  EXPECT_EQ(m.rows[99].fields[0], big);
}

// Names match without regard to case or outer blanks, in the header as well as in the name asked
// for. find_column reports a missing name as an empty optional, while require_column throws and
// lists the header as read: trimmed, but in its own case.
TEST(Csv, ColumnsByNameIgnoreCaseAndBlanks) {
  CsvTable t = read_csv("Station , LAT,lon\n1,2,3\n", "s.csv");
  EXPECT_EQ(find_column(t, "station"), 0u);
  EXPECT_EQ(find_column(t, " lat "), 1u);
  EXPECT_FALSE(find_column(t, "area").has_value());
  EXPECT_EQ(require_column(t, "LON"), 2u);
  try {
    require_column(t, "area");
    FAIL();
  } catch (const CsvError& e) {
    EXPECT_EQ(std::string(e.what()), "s.csv, line 1: no column \"area\" (the columns are: Station,LAT,lon)");
  }
  // These two names differ only in case, so asking for either is ambiguous and must throw rather
  // than pick the first.
  CsvTable twice = read_csv("a,A\n1,2\n", "d.csv");
  EXPECT_THROW(require_column(twice, "a"), CsvError);
}

TEST(Csv, NumberFieldMessages) {
  CsvTable t = read_csv("station,area\n1,12x\n2,\n3,1e999\n4, 12.5 \n", "sites.csv");
  auto msg = [&](std::size_t r) {
    try {
      field_double(t, t.rows[r], 1);
    } catch (const CsvError& e) {
      return std::string(e.what());
    }
    return std::string("no error");
  };
  EXPECT_EQ(msg(0), "sites.csv, line 2, column \"area\": \"12x\" is not a number");
  EXPECT_EQ(msg(1), "sites.csv, line 3, column \"area\": the value is empty");
  EXPECT_EQ(msg(2), "sites.csv, line 4, column \"area\": \"1e999\" is out of range");
  // The reader keeps the blanks of this unquoted field, so it is the number parser that has to
  // accept them.
  EXPECT_EQ(field_double(t, t.rows[3], 1), 12.5);
  EXPECT_EQ(field_float(t, t.rows[3], 1), 12.5f);
}

// The value is compared only when ok is true; the zeros in the refused cases are fillers.
struct NumberCase {
  const char* text;
  bool ok;
  double value;
};

TEST(Csv, NumberSyntax) {
  const NumberCase cases[] = {
      {"1", true, 1.0},          {"-2.5", true, -2.5},      {"+3.", true, 3.0},      {".5", true, 0.5},
      {"1e3", true, 1000.0},     {"1E-3", true, 0.001},     {" 7 ", true, 7.0},      {"\t8\t", true, 8.0},
      {"", false, 0},            {"  ", false, 0},          {"inf", false, 0},       {"-Infinity", false, 0},
      {"nan", false, 0},         {"NAN", false, 0},         {"0x10", false, 0},      {"1,5", false, 0},
      {"1 000", false, 0},       {"12x", false, 0},         {"1e", false, 0},        {"e5", false, 0},
      {".", false, 0},           {"-", false, 0},           {"1e400", false, 0},     {"1d3", false, 0},
      {"1.2.3", false, 0},       {"--1", false, 0},
  };
  for (const NumberCase& c : cases) {
    // No case expects -99, so a parse that reports success without storing a result is caught.
    double v = -99.0;
    EXPECT_EQ(parse_double(c.text, v), c.ok) << "'" << c.text << "'";
    if (c.ok) {
      EXPECT_EQ(v, c.value) << c.text;
    }
  }
  float f = 0.0f;
  EXPECT_FALSE(parse_float("1e39", f));  // beyond float, within double
  EXPECT_TRUE(parse_float("0.1", f));
  EXPECT_EQ(f, 0.1f);
  // Rounded once, to float directly: the value strtof gives.
  EXPECT_TRUE(parse_float("1.00000005960464477539062500000001", f));
  // The text lies just above 1 + 2^-24, halfway between 1 and the next float. Going through double
  // would drop the tiny excess, leave an exact tie and round to even, giving 1. Rounding straight
  // to float goes up to 1 + 2^-23, the value expected here.
  EXPECT_EQ(f, 1.00000012f);
}

// A comma, a quote, a line feed, a carriage return, or a blank at either end forces quotes; a
// blank inside, as in "a b", does not. Quotes within the field are doubled.
TEST(Csv, WriterQuotesOnlyWhenNeeded) {
  const std::pair<const char*, const char*> cases[] = {
      {"abc", "abc"},       {"", ""},                 {"1,5", "\"1,5\""},   {"say \"hi\"", "\"say \"\"hi\"\"\""},
      {"a\nb", "\"a\nb\""}, {"a\rb", "\"a\rb\""},     {" x", "\" x\""},     {"x\t", "\"x\t\""},
      {"a b", "a b"},
  };
  for (auto& c : cases) EXPECT_EQ(csv_field(c.first), c.second) << c.first;
  // An empty last field still has its comma before it, so the row reads back with three fields and
  // not two.
  EXPECT_EQ(csv_row({"a", "b,c", ""}), "a,\"b,c\",\n");
  EXPECT_EQ(csv_row(std::vector<std::string>{"1"}), "1\n");
}

TEST(Csv, RoundTripWriterToReader) {
  std::vector<std::vector<std::string>> rows = {
      {"name", "note", "n"},
      {"a,b", "x\"y\"", "1"},
      {"line\nbreak", "", "  padded  "},
      {"\r\n", "\"", std::string("bin\x01\xfe", 5)},
      {std::string(100000, 'q'), ",,,", "end"},
  };
  std::string text;
  for (const auto& r : rows) text += csv_row(r);
  CsvTable t = read_csv(text, "rt.csv");
  // The first row written comes back as the header, so data row r of the source is t.rows[r - 1].
  ASSERT_EQ(t.rows.size(), rows.size() - 1);
  EXPECT_EQ(t.header, rows[0]);
  for (std::size_t r = 1; r < rows.size(); ++r) EXPECT_EQ(t.rows[r - 1].fields, rows[r]);
  EXPECT_EQ(t.rows[2].line, 5u);  // after the record with a line break in a field
  EXPECT_EQ(t.rows[3].line, 7u);
}

TEST(Csv, ShownTextIsPrintableAndShort) {
  EXPECT_EQ(shown_text(std::string("a\x01\xff", 3)), "a??");
  // The limit counts the characters kept, not the dots: 10 are kept and the result is 13 long.
  EXPECT_EQ(shown_text(std::string(50, 'x'), 10), "xxxxxxxxxx...");
}

// Bad input becomes U+FFFD, written EF BF BD. A sequence cut short after a valid start gives one
// replacement for all its bytes, so E2 82 before "z" gives one. Bytes that can't begin or continue
// a valid sequence are replaced one by one: ED A0 80 gives three, because A0 may not follow ED. A
// NUL is valid and passes through.
TEST(Csv, ValidUtf8) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain", "plain"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"\xE2\x82\xAC", "\xE2\x82\xAC"},                            // euro sign
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},                    // 4-byte
      {"a\xFFz", "a\xEF\xBF\xBDz"},                                // never a lead byte
      {"\x80", "\xEF\xBF\xBD"},                                    // stray continuation
      {"\xC3", "\xEF\xBF\xBD"},                                    // truncated at the end
      {"\xE2\x82z", "\xEF\xBF\xBDz"},                              // truncated: one replacement
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                    // overlong
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},    // surrogate
      {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // above U+10FFFF
      {std::string("\0x", 2), std::string("\0x", 2)},
  };
  for (auto& c : cases) EXPECT_EQ(valid_utf8(c.first), c.second);
}

// Everything a streamed reader hands out, as one list: rows as their fields,
// a bad row as "!" and its message.
std::vector<std::string> streamed(CsvReader& r, std::vector<std::size_t>& lines) {
  std::vector<std::string> out;
  CsvTable header;
  // The header has to be taken before the first call of next. This is EXPECT and not ASSERT
  // because gtest's ASSERT macros need a function that returns void.
  EXPECT_TRUE(r.read_header(header));
  CsvRow row;
  CsvRowFault fault;
  while (true) {
    // The result tells which of the two outputs to read: fault after bad_row, row after an
    // ordinary record.
    const CsvReader::Next got = r.next(row, fault);
    if (got == CsvReader::Next::end) break;
    if (got == CsvReader::Next::bad_row) {
      out.push_back("!" + fault.message);
      lines.push_back(fault.line);
      continue;
    }
    std::string joined;
    // The bar follows every field, so empty fields and the field count stay visible: "1" and "2"
    // give "1|2|".
    for (const std::string& f : row.fields) joined += f + "|";
    out.push_back(joined);
    lines.push_back(row.line);
  }
  return out;
}

TEST(Csv, AStreamedFileReadsAsTheWholeTextAcrossItsBlocks) {
  // Rows of every shape, many read blocks long, so that quoted line breaks,
  // CRLF pairs and doubled quotes fall on block boundaries somewhere.
  std::string text = "\xEF\xBB\xBFid,name,value\r\n";
  // The length of k and the 0 to 96 characters of the last field vary the row length, which shifts
  // the line breaks and quotes against the block edges.
  for (int k = 0; text.size() < 5 * CSV_READ_BLOCK; ++k) {
    text += std::to_string(k) + ",\"two\r\nlines, \"\"quoted\"\"\"," + std::string(k % 97, 'v') + "\r\n";
    // A line of blanks after every thirteenth record must yield no row but still move the line
    // numbers on.
    if (k % 13 == 0) text += "  \n";
  }
  char path[] = "/tmp/kelvor_csv_stream_XXXXXX";
  // mkstemp writes the final name into path, which is why path is a writable array and not a
  // pointer to a literal.
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  close(fd);
  CsvReader from_file = CsvReader::open(path, "s.csv");
  CsvReader from_memory(text, "s.csv");
  std::vector<std::size_t> file_lines, memory_lines;
  const std::vector<std::string> a = streamed(from_file, file_lines), b = streamed(from_memory, memory_lines);
  std::remove(path);
  const CsvTable whole = read_csv(text, "s.csv");
  ASSERT_EQ(a.size(), whole.rows.size());
  EXPECT_EQ(a, b);
  EXPECT_EQ(file_lines, memory_lines);
  // Joins the fields the way streamed does, so that the block-wise reading can be compared with
  // the table from read_csv.
  for (std::size_t k = 0; k < whole.rows.size(); ++k) {
    std::string joined;
    for (const std::string& f : whole.rows[k].fields) joined += f + "|";
    ASSERT_EQ(a[k], joined) << k;
    ASSERT_EQ(file_lines[k], whole.rows[k].line) << k;
  }
}

// Where read_csv throws at the first fault, next reports a bad row and goes on with the one after
// it.
TEST(Csv, AMalformedRowSpoilsThatRowOnly) {
  const std::string big(CSV_MAX_FIELD_CHARS / 2 + 1, 'b');
  const std::string text = "a,b\n"
                           "1,2\n"
                           "3,4\"5\n"                        // line 3: stray quote
                           "\"6\"x,7\n"                      // line 4: text after a closing quote
                           "8," + std::string(CSV_MAX_FIELD_CHARS + 1, 'f') + "\n" +  // line 5: field over its cap
                           big + "," + big + "," + big + "," + big + "," + big + "," + big + "," + big + "," + big +
                           "," + big + "\n" +                // line 6: row over its cap
                           "9,\"10\n"                        // line 7: a quote never closed
                           "11,12\n";
  CsvReader r(text, "s.csv");
  std::vector<std::size_t> lines;
  const std::vector<std::string> got = streamed(r, lines);
  const std::vector<std::string> want = {
      "1|2|",
      "!s.csv, line 3, field 2: a quote inside a field that does not start with one (quote the whole field and "
      "double the quote)",
      "!s.csv, line 4, field 1: text after the closing quote of a quoted field",
      "!s.csv, line 5, field 2: the field is longer than 1048576 characters",
      "!s.csv, line 6, field 8: the row is longer than 4194304 characters",
      "!s.csv, line 7, field 2: unclosed quote (the field runs to the end of the file)",
      "11|12|"};
  EXPECT_EQ(got, want);
  EXPECT_EQ(lines, (std::vector<std::size_t>{2, 3, 4, 5, 6, 7, 8}));
}

}  // namespace
