// kelvor check's logic: broken copies of the bundled files, one fault each,
// each reported at the right file and line; the clean set passes; the station
// records are the ones the program's own free-form read takes.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "datafiles/check.h"
#include "text/channels.h"
#include "text/textfmt.h"

using namespace kelvor::detail;

namespace {

using Lines = std::vector<std::string>;

// Binary mode keeps every byte as it is on disk, carriage returns included. A file that can't be
// opened gives an empty string rather than an error, so a wrong data path shows up later, as
// failed checks.
std::string slurp(const std::string& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Cuts at each '\n' and drops it; a '\r' stays on its line. A line end at the very end of the text
// adds no empty line: "a\nb\n" and "a\nb" both give two lines.
Lines split(const std::string& s) {
  Lines out;
  std::size_t p = 0;
  while (p < s.size()) {
    std::size_t e = s.find('\n', p);
    // A last line without a line end runs to the end of the text; p then becomes size + 1, which
    // ends the loop.
    if (e == std::string::npos) e = s.size();
    out.push_back(s.substr(p, e - p));
    p = e + 1;
  }
  return out;
}

// Undoes split for a text that ends in a line end; one that doesn't gains it here.
std::string join(const Lines& l) {
  std::string s;
  for (const std::string& x : l) s += x + "\n";
  return s;
}

// The files are held as lines so that a fault can edit, drop or add one by its position. With
// have_info false the info text is passed as absent, which is not the same as passing an empty
// one.
struct DataSet {
  Lines db, rec, info;
  bool have_info = true;
};

// Read from disk once, on the first call, and shared by the tests after that. It is const because
// every test must start from the same lines: copy it before changing anything.
const DataSet& bundled() {
  static DataSet d = [] {
    DataSet s;
    s.db = split(slurp(std::string(KELVOR_SOURCE_DIR) + "/data/mv664.dat"));
    s.rec = split(slurp(std::string(KELVOR_SOURCE_DIR) + "/data/rec664.txt"));
    s.info = split(slurp(std::string(KELVOR_SOURCE_DIR) + "/data/kelvor_info.txt"));
    return s;
  }();
  return d;
}

datafiles::CheckResult check(const DataSet& d) {
  // The views handed to check_texts point into these local strings, so they hold only until this
  // function returns.
  std::string db = join(d.db), rec = join(d.rec), info = join(d.info);
  return datafiles::check_texts(db, std::string_view(rec),
                              d.have_info ? std::optional<std::string_view>(info) : std::nullopt);
}

// Line (1-based) in rec664.txt on which row i (1-based) starts.
std::size_t rec_line(std::size_t i) {
  std::size_t line = 1;
  for (std::size_t k = 1; k < i; ++k) line += (k + 19) / 20;
  return line;
}

// The whitespace-separated tokens of a line, and back.
Lines tokens(const std::string& l) {
  // Only the blank separates here: a tab or a comma stays inside its token, so a record written
  // with commas comes back as one token.
  Lines t;
  std::size_t p = 0;
  while (p < l.size()) {
    while (p < l.size() && l[p] == ' ') ++p;
    std::size_t s = p;
    while (p < l.size() && l[p] != ' ') ++p;
    if (p > s) t.push_back(l.substr(s, p - s));
  }
  return t;
}
// Columns are not kept, since each value just gets one blank before it. That suits the free-form
// station records, but would break the four-column fields of the matrix.
std::string untokens(const Lines& t) {
  std::string s;
  for (const std::string& x : t) s += " " + x;
  return s;
}
// Sets value k (0-based) of station line `line` (1-based in the file).
void set_value(DataSet& d, std::size_t line, int k, const std::string& v) {
  Lines t = tokens(d.db[line - 1]);
  t[static_cast<std::size_t>(k)] = v;
  d.db[line - 1] = untokens(t);
}
// Sets field f (0-based) of the rec664.txt line `line` (1-based).
void set_field(DataSet& d, std::size_t line, std::size_t f, const std::string& v4) {
  std::string& l = d.rec[line - 1];
  // A line that ends before the field is padded with blanks first, so that replace has four
  // characters to overwrite. Field 2 covers offsets 8 to 11.
  if (l.size() < 4 * f + 4) l.resize(4 * f + 4, ' ');
  // v4 must be exactly four characters wide, or every later field on the line moves out of its
  // columns.
  l.replace(4 * f, 4, v4);
}

// One row of the table: spoil changes a fresh copy of the bundled set, and the other members
// describe the finding that must come of it.
struct Fault {
  const char* name;
  std::function<void(DataSet&)> spoil;
  datafiles::Severity severity;
  const char* file;
  std::size_t line;     // 0: the whole file
  const char* field;    // prefix of the field, or "" for any
  const char* message;  // a piece of the message
  int total = 1;        // findings expected in all (what follows from the fault too); -1: any
};

// The severity also settles the verdict CheckFault expects: an error makes the set unusable, a
// warning leaves it usable.
const datafiles::Severity E = datafiles::Severity::error;
const datafiles::Severity W = datafiles::Severity::warning;

// The tests are numbered by position in this table, so a row's place is its test parameter and its
// name becomes the test's name.
const std::vector<Fault>& faults() {
  static const std::vector<Fault> f = {
      {"unreadable_number", [](DataSet& d) { set_value(d, 5, 8, "1.2x"); }, E, "mv664.dat", 5, "field 9 (LOGCDA)",
       "\"1.2x\" is not a number"},
      {"number_too_large", [](DataSet& d) { set_value(d, 7, 9, "1e39"); }, E, "mv664.dat", 7, "field 10 (LOGMAP)",
       "out of range"},
      {"record_cut_short_at_end",
       [](DataSet& d) {
         // The last line is 665: the header and 664 stations.
         Lines t = tokens(d.db.back());
         t.resize(10);
         d.db.back() = untokens(t);
       },
       E, "mv664.dat", 665, "", "cut short by the end of the file: 10 of 22", 2},  // + rec664.txt has a row more
      {"record_runs_into_next",
       [](DataSet& d) {
         Lines t = tokens(d.db[9]);
         t.pop_back();
         d.db[9] = untokens(t);
       },
       E, "mv664.dat", 10, "", "runs into line 11", 2},
      {"header_missing", [](DataSet& d) { d.db.erase(d.db.begin()); }, E, "mv664.dat", 1, "",
       "header line is probably missing", 2},  // + rec664.txt has a row more
      {"more_than_700",
       [](DataSet& d) {
         for (int k = 0; k < 40; ++k) {
           std::string l = d.db[static_cast<std::size_t>(k) + 1];
           Lines t = tokens(l);
           t[0] = std::to_string(9000000 + k);
           d.db.push_back(untokens(t));
         }
         for (std::size_t i = 665; i <= 704; ++i) {  // and the matrix rows of every record
           std::string row;
           for (std::size_t j = 1; j <= i; ++j) {
             // The diagonal must not be 0, as that would be a fault of its own and this case
             // allows one finding in all.
             row += j == i ? "  10" : "   0";
             // A line is closed after 20 values or at the end of the row. In row 680 both hold at
             // j = 680, and the single test still pushes the line just once.
             if (j % 20 == 0 || j == i) d.rec.push_back(row), row.clear();
           }
         }
       },
       W, "mv664.dat", 702, "", "more than 700 station records"},
      {"fewer_than_20",
       [](DataSet& d) {
         // Header and 10 stations. The matrix is cut to rows 1 to 10 as well, so that the station
         // count is the one thing wrong.
         d.db.resize(11);
         d.rec.resize(rec_line(11) - 1);
       },
       E, "mv664.dat", 0, "", "10 station records: an estimate pools at least 20"},
      {"duplicate_station",
       [](DataSet& d) { set_value(d, 20, 0, tokens(d.db[2])[0]); }, E, "mv664.dat", 20, "field 1 (STATION)",
       "is already the station of line 3"},
      {"station_not_exact", [](DataSet& d) { set_value(d, 30, 0, "16777217"); }, E, "mv664.dat", 30,
       "field 1 (STATION)", "not held exactly by a 32-bit real"},
      {"latitude_out_of_range", [](DataSet& d) { set_value(d, 31, 1, "95"); }, E, "mv664.dat", 31, "field 2 (LAT)",
       "outside -90..90"},
      {"longitude_out_of_range", [](DataSet& d) { set_value(d, 32, 4, "190"); }, E, "mv664.dat", 32,
       "field 5 (LONG)", "outside 0..180"},
      {"minutes_out_of_range", [](DataSet& d) { set_value(d, 33, 2, "61"); }, E, "mv664.dat", 33, "field 3 (MIN)",
       "minutes 61 is outside 0..60"},
      {"seconds_out_of_range", [](DataSet& d) { set_value(d, 34, 6, "-1"); }, E, "mv664.dat", 34, "field 7 (SEC)",
       "seconds -1 is outside 0..60"},
      {"log_overflows", [](DataSet& d) { set_value(d, 40, 8, "45"); }, E, "mv664.dat", 40, "field 9 (LOGCDA)",
       "overflows a 32-bit real"},
      {"area_zero_after_power", [](DataSet& d) { set_value(d, 41, 8, "-50"); }, E, "mv664.dat", 41,
       "field 9 (LOGCDA)", "is 0 in a 32-bit real"},
      {"slope_zero_after_power", [](DataSet& d) { set_value(d, 42, 11, "-60"); }, E, "mv664.dat", 42,
       "field 12 (LOGSLOPE)", "is 0"},
      {"shape_not_finite", [](DataSet& d) { set_value(d, 43, 12, "39"); }, E, "mv664.dat", 43, "field 13 (LOGSHAPE)",
       "overflows"},
      {"area_implausible", [](DataSet& d) { set_value(d, 44, 8, "31.6"); }, W, "mv664.dat", 44, "field 9 (LOGCDA)",
       "implausible drainage area"},
      {"quantiles_not_rising",
       [](DataSet& d) {
         Lines t = tokens(d.db[49]);
         // Tokens 14 and 15 are fields 15 and 16. After the swap the fall is at the second of
         // them, so the finding names field 16.
         std::swap(t[14], t[15]);
         d.db[49] = untokens(t);
       },
       E, "mv664.dat", 50, "field 16 (LOGQ10)", "must rise from Q2 to Q100"},
      {"years_zero", [](DataSet& d) { set_value(d, 51, 7, "0"); }, E, "mv664.dat", 51, "field 8 (EQYRS)",
       "must be above 0"},
      {"empty_value",
       [](DataSet& d) {
         Lines t = tokens(d.db[52]);
         std::string s;
         for (std::size_t j = 0; j < 21; ++j) s += (j ? "," : "") + t[j];
         // The first comma ends value 21, the second closes an empty value 22.
         d.db[52] = s + ",,";  // C100 empty: it keeps the record before's
       },
       W, "mv664.dat", 53, "field 22 (C100)", "empty value"},
      {"matrix_fewer_rows", [](DataSet& d) { d.rec.resize(d.rec.size() - 30); }, E, "rec664.txt", 11326, "",
       "the file ends in row"},
      {"matrix_more_rows", [](DataSet& d) { d.rec.push_back("   5"); }, W, "rec664.txt", 11357, "",
       "more rows than the 664"},
      {"matrix_negative", [](DataSet& d) { set_field(d, rec_line(5), 1, "  -1"); }, E, "rec664.txt", rec_line(5),
       "station 2", "is negative"},
      {"matrix_diagonal_zero", [](DataSet& d) { set_field(d, rec_line(3), 2, "   0"); }, E, "rec664.txt",
       rec_line(3), "station 3", "(the diagonal) are 0"},
      {"matrix_above_own_years", [](DataSet& d) { set_field(d, rec_line(2), 0, "  99"); }, E, "rec664.txt",
       rec_line(2), "station 1", "99 concurrent years is more than"},
      {"matrix_unreadable", [](DataSet& d) { set_field(d, rec_line(100) + 2, 3, "  x1"); }, E, "rec664.txt",
       rec_line(100) + 2, "field 4 (columns 13-16", "is not a number"},
      {"matrix_free_form", [](DataSet& d) { d.rec[rec_line(2) - 1] = "14 3 14"; }, E, "rec664.txt", rec_line(2),
       "field 1", "blanks between its digits", -1},  // and the misread values that follow
      {"matrix_full_square_row", [](DataSet& d) { d.rec[rec_line(2) - 1] += "  14"; }, E, "rec664.txt",
       rec_line(2), "", "the file holds the lower triangle"},
      {"doc_missing", [](DataSet& d) { d.have_info = false; }, W, "kelvor_info.txt", 0, "", "missing"},
      {"doc_long_line", [](DataSet& d) { d.info[6] = std::string(95, 'x'); }, W, "kelvor_info.txt", 7, "",
       "95 characters"},
  };
  return f;
}

// The parameter is an index into faults(), not the Fault itself.
class CheckFault : public ::testing::TestWithParam<std::size_t> {};

TEST_P(CheckFault, ReportedAtItsLine) {
  const Fault& f = faults()[GetParam()];
  DataSet d = bundled();
  f.spoil(d);
  datafiles::CheckResult r = check(d);
  bool found = false;
  std::string all;
  // One finding must match on severity, file, line, field and message together; matches spread
  // over several findings don't count. An empty expected field compares zero characters and so
  // fits any. The text of all findings is gathered for the failure message.
  for (const datafiles::Finding& x : r.findings) {
    all += datafiles::format_finding(x) + "\n";
    if (x.severity == f.severity && x.file == f.file && x.line == f.line &&
        x.field.compare(0, std::string(f.field).size(), f.field) == 0 &&
        x.message.find(f.message) != std::string::npos)
      found = true;
  }
  EXPECT_TRUE(found) << f.name << "; findings:\n" << all;
  EXPECT_EQ(r.usable(), f.severity == W) << all;
  // One fault, one finding, and only what follows from it.
  if (f.total >= 0) {
    EXPECT_EQ(r.findings.size(), static_cast<std::size_t>(f.total)) << f.name << "\n" << all;
  }
}

// The range is half-open, so it runs indexes 0 to 30. A row added to the table is not run until 31
// is raised here.
INSTANTIATE_TEST_SUITE_P(Bundled, CheckFault, ::testing::Range<std::size_t>(0, 31),
                         [](const ::testing::TestParamInfo<std::size_t>& i) {
                           // GoogleTest takes only letters, digits and underscores in these names,
                           // and each must be unique; the fault names have to keep to that.
                           return std::string(faults()[i.param].name);
                         });

// Ties the table's size to the literal range above: adding or removing a row fails here until both
// numbers are changed.
TEST(Check, FaultTableCoversEveryCase) { EXPECT_EQ(faults().size(), 31u); }

TEST(Check, CleanBundledSetPasses) {
  datafiles::CheckResult r = check(bundled());
  EXPECT_TRUE(r.findings.empty());
  EXPECT_TRUE(r.usable());
  EXPECT_EQ(r.stations.size(), 664u);
  EXPECT_EQ(datafiles::verdict(r), "usable: 664 stations, 0 errors, 0 warnings");
}

TEST(Check, FindingFormat) {
  datafiles::Finding f{datafiles::Severity::error, "mv664.dat", 5, "field 9 (LOGCDA)", "\"1.2x\" is not a number"};
  EXPECT_EQ(datafiles::format_finding(f), "mv664.dat, line 5, field 9 (LOGCDA): error: \"1.2x\" is not a number");
}

TEST(Check, ManyFaultsOfOneKindAreSummed) {
  DataSet d = bundled();
  for (std::size_t l = 2; l <= 101; ++l) set_value(d, l, 7, "0");
  datafiles::CheckResult r = check(d);
  EXPECT_EQ(r.errors(), 21u);  // 20 shown, one line for the 80 more
  EXPECT_NE(r.findings.back().message.find("and 80 more like"), std::string::npos);
}

// The records check reads are the ones the program's free-form read takes,
// value for value, over the layouts the free-form rules allow.
TEST(Check, RecordsAreTheLoadersRecords) {
  const DataSet& b = bundled();
  std::vector<std::string> texts;
  texts.push_back(join(b.db));
  // Each record over two lines, commas between values, a repeat, a slash
  // (the rest keep the previous record's values), extra values, blank lines.
  {
    Lines l{b.db[0]};
    // Records 1 to 39 take the five layouts in turn. The matrix still has 664 rows, so check has
    // findings to report, but this test compares the stations alone.
    for (std::size_t k = 1; k < 40; ++k) {
      Lines t = tokens(b.db[k]);
      if (k % 5 == 0) {
        l.push_back(untokens(Lines(t.begin(), t.begin() + 11)));
        l.push_back(untokens(Lines(t.begin() + 11, t.end())));
      } else if (k % 5 == 1) {
        std::string s;
        for (std::size_t j = 0; j < t.size(); ++j) s += (j ? "," : "") + t[j];
        l.push_back(s);
      } else if (k % 5 == 2) {
        // The repeat stands for values 21 and 22, so the old last token goes and the record still
        // has 22 values; 99 and 98 are then left over at the end of the line.
        t[20] = "2*" + t[20];
        t.pop_back();
        l.push_back(untokens(t) + " 99 98");
      } else if (k % 5 == 3) {
        // 19 values and a slash: values 20 to 22 must come from the record before.
        l.push_back(untokens(Lines(t.begin(), t.begin() + 19)) + " /");
      } else {
        l.push_back("");
        l.push_back(untokens(t));
      }
    }
    texts.push_back(join(l));
  }
  for (const std::string& text : texts) {
    InChannel ch;
    ch.memory = &text;
    ch.name = "mv664.dat";
    std::string line;
    // The header has to be taken off the channel first, or read_free would start on it as if it
    // were a station.
    ASSERT_TRUE(read_record(ch, line));  // the header
    // The targets store into v, which is declared outside the loop and never cleared between
    // records. That is what lets a value left out by a slash keep the previous record's; clearing
    // v for each record would break the comparison.
    float v[22] = {};
    Target t[22] = {v[0],  v[1],  v[2],  v[3],  v[4],  v[5],  v[6],  v[7],  v[8],  v[9],  v[10],
                    v[11], v[12], v[13], v[14], v[15], v[16], v[17], v[18], v[19], v[20], v[21]};
    std::vector<std::vector<float>> want;
    // The count is tested before the read, so no 701st record is taken. Any result other than ok
    // ends the loop.
    while (want.size() < 700 && read_free(ch, t, 22, "a station record", RECOVER_END) == ReadResult::ok)
      want.emplace_back(v, v + 22);
    std::string rec = join(b.rec);
    datafiles::CheckResult r = datafiles::check_texts(text, std::string_view(rec), std::string_view(""));
    // Must stop the test on a mismatch, because the loop below indexes both lists by the same s.
    ASSERT_EQ(r.stations.size(), want.size());
    for (std::size_t s = 0; s < want.size(); ++s)
      for (int k = 0; k < 22; ++k) {
        ASSERT_EQ(r.stations[s].value[k], want[s][static_cast<std::size_t>(k)]) << s << " " << k;
      }
  }
}

// The matrix check reads the values the program's laid-out read takes.
TEST(Check, MatrixIsTheLoadersMatrix) {
  std::string rec = join(bundled().rec);
  InChannel ch;
  ch.memory = &rec;
  ch.name = "rec664.txt";
  datafiles::CheckResult r = check(bundled());
  ASSERT_TRUE(r.have_concurrent);
  // The channel keeps its place between reads, so the rows must be read in order, from the first
  // one on.
  for (std::size_t i = 0; i < 664; ++i) {
    // Filled with -1, which no clean matrix holds, so a value the read failed to store would show
    // up as a difference.
    std::vector<float> row(i + 1, -1.0f);
    std::vector<Target> t;
    // The targets refer to the elements of row, so row must not change size after this.
    for (float& x : row) t.emplace_back(x);
    // Each line holds 20 fields of four columns; a longer row goes on to the next line, so row 21
    // takes two.
    ASSERT_EQ(read_laid(ch, "20F4.0", t.data(), t.size(), "row"), ReadResult::ok);
    ASSERT_EQ(row, r.concurrent[i]) << "row " << i + 1;
  }
}

}  // namespace

namespace {

// Forms the loader reads as the bundled set reads: check must call them
// usable, with warnings at most, and hold the very same records.
TEST(Check, FormsTheLoaderReadsAlikeAreUsable) {
  const DataSet& b = bundled();
  struct Case {
    const char* name;
    std::function<void(DataSet&)> change;
    const char* warning;  // a piece of the one kind of warning expected, or "" for none
  } cases[] = {
      {"repeat count with leading zeros", [](DataSet& d) { set_value(d, 12, 9, "0000001*" + tokens(d.db[11])[9]); },
       ""},
      {"long repeat count", [](DataSet& d) { set_value(d, 13, 9, "00000000000000001*" + tokens(d.db[12])[9]); }, ""},
      {"every record over two lines",
       [](DataSet& d) {
         Lines l{d.db[0]};
         for (std::size_t k = 1; k < d.db.size(); ++k) {
           Lines t = tokens(d.db[k]);
           l.push_back(untokens(Lines(t.begin(), t.begin() + 11)));
           l.push_back(untokens(Lines(t.begin() + 11, t.end())));
         }
         d.db = l;
       },
       "runs over lines"},
      // A few values left over on the last line are no station swallowed.
      {"records over two lines with values left over",
       [](DataSet& d) {
         Lines l{d.db[0]};
         for (std::size_t k = 1; k < d.db.size(); ++k) {
           Lines t = tokens(d.db[k]);
           l.push_back(untokens(Lines(t.begin(), t.begin() + 11)));
           // Every third record has 13 values on its second line, two more than it needs.
           l.push_back(untokens(Lines(t.begin() + 11, t.end())) + (k % 3 == 0 ? " 99 98" : ""));
         }
         d.db = l;
       },
       "runs over lines"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DataSet d = b;
    c.change(d);
    const datafiles::CheckResult r = check(d);
    std::string all;
    for (const datafiles::Finding& f : r.findings) all += datafiles::format_finding(f) + "\n";
    EXPECT_TRUE(r.usable()) << all;
    EXPECT_EQ(r.errors(), 0u) << all;
    // An empty warning is found in any message, so this proves nothing for the cases that expect
    // none; the check below for an empty list covers those.
    for (const datafiles::Finding& f : r.findings) EXPECT_NE(f.message.find(c.warning), std::string::npos) << all;
    if (!*c.warning) {
      EXPECT_TRUE(r.findings.empty()) << all;
    }
    ASSERT_EQ(r.stations.size(), 664u);
    const datafiles::CheckResult want = check(b);
    // Compared with the unchanged set's records, exactly and not within a tolerance.
    for (std::size_t s = 0; s < 664; ++s)
      for (int k = 0; k < 22; ++k) ASSERT_EQ(r.stations[s].value[k], want.stations[s].value[k]) << s << " " << k;
  }
}

// A record cut short on its line swallows the next station: an error, and
// the matrix then has a row more than the records.
TEST(Check, ASwallowedStationIsAnError) {
  DataSet d = bundled();
  Lines t = tokens(d.db[20]);
  t.pop_back();
  d.db[20] = untokens(t);
  const datafiles::CheckResult r = check(d);
  EXPECT_FALSE(r.usable());
  EXPECT_EQ(r.stations.size(), 663u);
  // The two findings are looked for separately, so their order, and any others beside them, don't
  // matter.
  bool runs = false, rows = false;
  for (const datafiles::Finding& f : r.findings) {
    runs |= f.severity == datafiles::Severity::error && f.line == 21 && f.message.find("runs into line 22") != std::string::npos;
    rows |= f.severity == datafiles::Severity::error && f.file == "rec664.txt" && f.message.find("more rows") != std::string::npos;
  }
  EXPECT_TRUE(runs);
  EXPECT_TRUE(rows);
}

}  // namespace
