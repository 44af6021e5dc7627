// The HTML report of real runs of kelvor2003: the same site, the same numbers.
// Each case runs the interactive program on the answers of an end-to-end case,
// reads its summary, station and full reports and the station database, and
// builds the report from them. The page must show the program's estimates,
// limits and standard errors in the right rows and columns, put each estimate
// at its pixel, draw every pooled and every database station once, keep
// hostile text as text, and be well-formed XML as well as HTML.
//
// With KELVOR_PLOT_OUT set to a folder, the pages and pictures are left there
// (scripts/browser_check.sh renders them in a browser).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <regex>
#include <sstream>

#include "plot/html_report.h"
#include "plot/labels.h"
#include "plot_support.h"
#include "support/text_lines.h"

using namespace kelvor::detail;

using namespace plot;
using namespace plot_test;

namespace {

const std::string HOSTILE = "A&B <script>alert(1)</script> \"q\" \xFF";

struct ProgramRun {
  ReportInput report;
  // What the program printed, for the checks.
  std::map<int, double> estimate, percent;
  std::map<int, std::map<int, std::pair<double, double>>> limits;  // T -> level -> (upper, lower)
};

std::string trim(const std::string& s) {
  const size_t a = s.find_first_not_of(' '), b = s.find_last_not_of(' ');
  return a == std::string::npos ? "" : s.substr(a, b - a + 1);
}

std::string station_text(double v) { return fixed(v, 0); }

// Runs kelvor2003 on the answers of an end-to-end case and reads what it wrote.
ProgramRun run_case(const std::string& case_name) {
  ProgramRun r;
  ScratchDir dir;
  const fs::path src = fs::path(KELVOR_SOURCE_DIR);
  for (const auto& e : fs::directory_iterator(src / "data")) fs::copy_file(e.path(), dir.path / e.path().filename());
  const fs::path answers = src / "tests/e2e/cases" / case_name / "answers.txt";
  const CommandResult ran = run("cd " + quoted(dir.path.string()) + " && timeout 60 " + quoted(KELVOR_BINARY) + " < " +
                                quoted(answers.string()) + " > console.txt 2>&1; echo $?");
  EXPECT_EQ(ran.out, "0\n") << case_name << ": kelvor2003 failed\n" << slurp(dir.path / "console.txt");
  const std::vector<std::string> ans = lines_of(slurp(answers));
  ReportInput& in = r.report;
  in.units = ans.at(4) == "M" ? kelvor::Units::metric : kelvor::Units::english;
  in.generator = "kelvor plot tests (numbers from kelvor2003)";

  // Summary: site, estimates, standard errors and limits.
  int T = 0;
  const std::regex est(R"(^\s+(\d+)-year\s+([0-9.]+)\s*$)"), se(R"(Standard Error of Estimation:\s+([0-9.]+) percent)"),
      lim(R"(^\s+(\d+)-percent\s+([0-9.]+)\s+([0-9.]+))"), dms(R"((\d+)\.d\s+(\d+)\.m\s+(\d+)\.s)");
  std::smatch m;
  for (const std::string& line : lines_of(slurp(dir.path / "summary.txt"))) {
    if (line.find("Summary of the ungaged site:") != std::string::npos) {
      in.site_id = trim(line.substr(line.find(':') + 1));
    } else if (std::regex_search(line, m, dms)) {
      const double deg = std::stod(m[1]) + (std::stod(m[3]) / 60.0 + std::stod(m[2])) / 60.0;
      (line.find("Latitude") != std::string::npos ? in.site_lat : in.site_lon_west) = deg;
    } else if (line.find("Drainage Area") != std::string::npos && line.find('=') != std::string::npos) {
      in.area = std::stod(line.substr(line.find('=') + 1));
    } else if (line.find("Basin-Shape Factor") != std::string::npos && line.find('=') != std::string::npos) {
      in.shape = std::stod(line.substr(line.find('=') + 1));
    } else if (line.find("Stream Slope") != std::string::npos && line.find('=') != std::string::npos) {
      in.slope = std::stod(line.substr(line.find('=') + 1));
    } else if (std::regex_search(line, m, est)) {
      T = std::stoi(m[1]);
      r.estimate[T] = std::stod(m[2]);
    } else if (std::regex_search(line, m, se)) {
      r.percent[T] = std::stod(m[1]);
    } else if (std::regex_search(line, m, lim)) {
      r.limits[T][std::stoi(m[1])] = {std::stod(m[2]), std::stod(m[3])};
    }
  }
  for (const auto& [t, q] : r.estimate) {
    EstimateRow row{t, q, r.percent[t], {}};
    CurvePoint p{t, q, {}};
    for (int level : {90, 67, 50}) {
      const auto [up, lo] = r.limits[t][level];
      row.limits.push_back({double(level), lo, up});
      p.limits.push_back({double(level), lo, up});
    }
    in.estimates.push_back(row);
    in.curve.points.push_back(p);
  }
  in.options = {{"Units", in.units == kelvor::Units::metric ? "metric" : "English"},
                {"Stations pooled", ans.at(9)},
                {"Selection criterion", ans.at(11) == "1" ? "1, proximity"
                                        : ans.at(11) == "2" ? "2, similarity of area, shape, slope and distance"
                                                            : "3, similarity of area and distance"},
                {"Drainage area only", ans.at(10) == "Y" ? "yes" : "no"},
                {"Data", "bundled Morva data set (mv664.dat, rec664.txt)"}};

  // Stations: the first table, one row per pooled station.
  bool in_table = false;
  int rank = 0;
  for (const std::string& line : lines_of(slurp(dir.path / "stations.txt"))) {
    if (line.find("LOG-DATA") != std::string::npos) break;
    if (line.find("(DecDeg)") != std::string::npos) {
      in_table = true;
      continue;
    }
    if (!in_table || trim(line).empty()) continue;
    std::istringstream row(line);
    std::vector<double> v;
    double x;
    while (row >> x) v.push_back(x);
    if (v.size() < 17) continue;
    ++rank;
    const std::string id = station_text(v[2]);
    in.pool.push_back({rank, id, v[0], v[1], v[3], v[4], v[5], v[6]});
    in.curve.stations.push_back({id, {v[11], v[12], v[13], v[14], v[15], v[16]}});
    in.map.pool.push_back({id, v[3], v[4], v[6], rank});
  }

  // Full report: final equations and the warnings of each interval.
  const std::vector<std::string> full = lines_of(slurp(dir.path / "full.txt"));
  const std::regex final_eq(R"(FINAL GLS REGRESSION FOR\s+(\d+)-YEAR PEAK === FINAL EQUATION)"),
      coef(R"(^\s+(Constant|log\(A\)|log\(SL\)|log\(SH\))\s+(-?[0-9.]+))"),
      eq_se(R"(Std. Error Variance of Equation:\s+([0-9.]+) percent)");
  const std::map<std::string, std::string> names = {
      {"log(A)", "log10(A)"}, {"log(SL)", "log10(SL)"}, {"log(SH)", "log10(SH)"}};
  Equation* eq = nullptr;
  bool coefficients = false;
  std::map<std::string, std::vector<int>> warned;  // one line per text, naming the intervals
  for (size_t i = 0; i < full.size(); ++i) {
    const std::string& line = full[i];
    if (std::regex_search(line, m, final_eq)) {
      in.equations.push_back({std::stoi(m[1]), 0.0, {}, 0.0});
      eq = &in.equations.back();
      coefficients = true;
    } else if (coefficients && trim(line).empty() && !eq->terms.empty()) {
      coefficients = false;  // the table of the final equation ends at a blank line
    } else if (coefficients && std::regex_search(line, m, coef)) {
      if (m[1] == "Constant")
        eq->constant = std::stod(m[2]);
      else
        eq->terms.push_back({names.at(m[1]), std::stod(m[2])});
    } else if (eq && std::regex_search(line, m, eq_se)) {
      eq->percent_error = std::stod(m[1]);
    } else if (eq && line.find("*** WARNING") != std::string::npos && i + 1 < full.size()) {
      warned[trim(full[i + 1])].push_back(eq->T);
    }
  }
  for (const auto& [text, Ts] : warned) {
    std::string which;
    for (size_t k = 0; k < Ts.size(); ++k)
      which += (k == 0 ? "" : k + 1 == Ts.size() ? " and " : ", ") + std::to_string(Ts[k]) + "-year";
    in.warnings.push_back(which + " estimates: " + text);
  }

  // Every station of the database, for the map.
  const std::vector<std::string> db = lines_of(slurp(dir.path / "mv664.dat"));
  for (size_t i = 1; i < db.size(); ++i) {
    std::istringstream row(db[i]);
    double st, d1, m1, s1, d2, m2, s2;
    if (!(row >> st >> d1 >> m1 >> s1 >> d2 >> m2 >> s2)) continue;
    in.map.database.push_back({station_text(st), d1 + (s1 / 60 + m1) / 60, d2 + (s2 / 60 + m2) / 60});
  }
  in.curve.site_id = in.map.site_id = in.site_id;
  in.curve.units = in.map.units = in.units;
  in.map.site_lat = in.site_lat;
  in.map.site_lon_west = in.site_lon_west;
  return r;
}

void set_site_id(ReportInput& in, const std::string& id) { in.site_id = in.curve.site_id = in.map.site_id = id; }

// Where the pages go: KELVOR_PLOT_OUT, or a scratch folder of the test.
struct Output {
  ScratchDir scratch;
  fs::path dir;
  Output() {
    const char* env = std::getenv("KELVOR_PLOT_OUT");
    dir = env && *env ? fs::path(env) : scratch.path;
    fs::create_directories(dir);
  }
};

void check_page(const ProgramRun& r, const fs::path& html, const std::string& shown_id) {
  const ReportInput& in = r.report;
  ASSERT_EQ(xml_errors(html), "");
  const std::string page = slurp(html);
  // Self-contained and script-free.
  for (const char* banned : {"<script", "src=", "href=", "url(", "@import", "<link"})
    EXPECT_EQ(page.find(banned), std::string::npos) << banned;
  EXPECT_EQ(xpath_string(html, "count(//*[local-name()='svg'])"), "2");
  EXPECT_EQ(xpath_string(html, "count(//*[local-name()='script'])"), "0");
  EXPECT_EQ(xpath_string(html, "string(//*[@id='site-id'])"), shown_id);
  EXPECT_EQ(xpath_string(html, "string(//*[local-name()='figure'][@id='curve']//*[@class='title'])"),
            "Flood-frequency curve \u2014 " + shown_id);

  // The table shows the program's numbers in the right rows and columns.
  ASSERT_EQ(xpath_string(html, "count(//*[@id='estimates']/*[local-name()='tbody']/*)"), "6");
  for (const auto& [T, q] : r.estimate) {
    const std::string row = "//*[@id='estimates']//*[@data-t='" + std::to_string(T) + "']/*[local-name()='td']";
    const std::vector<double> v = attr_numbers(html, "td", "[parent::*[@data-t='" + std::to_string(T) + "']]", "data-value");
    ASSERT_EQ(v.size(), 9u) << T;  // probability, estimate, error, three levels x (lower, upper)
    EXPECT_NEAR(v[0], 1.0 / T, 1e-6);
    EXPECT_NEAR(v[1], q, 1e-6) << T;
    EXPECT_NEAR(v[2], r.percent.at(T), 1e-6) << T;
    int k = 3;
    for (int level : {90, 67, 50}) {
      EXPECT_NEAR(v[k++], r.limits.at(T).at(level).second, 1e-5) << T << " lower " << level;
      EXPECT_NEAR(v[k++], r.limits.at(T).at(level).first, 1e-5) << T << " upper " << level;
    }
    // The printed estimate is the program's, rounded to the places shown.
    std::string shown = xpath_string(html, "string(" + row + "[3])");
    shown.erase(std::remove(shown.begin(), shown.end(), ','), shown.end());
    const double places = shown.find('.') == std::string::npos ? 0 : double(shown.size() - shown.find('.') - 1);
    EXPECT_LE(std::fabs(std::stod(shown) - q), 0.5 * std::pow(10.0, -places) + 1e-9) << T << " " << shown;
  }

  // Estimates at their pixels in the inline curve.
  const CurveLayout L = curve_layout(in.curve);
  const std::vector<double> cx = attr_numbers(html, "circle", "[@class='estimate']", "cx");
  const std::vector<double> cy = attr_numbers(html, "circle", "[@class='estimate']", "cy");
  ASSERT_EQ(cx.size(), 6u);
  for (size_t i = 0; i < 6; ++i) {
    EXPECT_NEAR(cx[i], L.x.position(1.0 / in.estimates[i].T), 0.006);
    EXPECT_NEAR(cy[i], L.y.position(r.estimate.at(in.estimates[i].T)), 0.006);
  }
  // Every pooled station once on the curve, once on the map and once in the
  // table; every database station once on the map.
  const size_t n = in.pool.size();
  EXPECT_EQ(attr_values(html, "polyline", "[@class='station']", "data-station").size(), n);
  EXPECT_EQ(attr_values(html, "circle", "[@class='pooled']", "data-station").size(), n);
  EXPECT_EQ(xpath_string(html, "count(//*[@id='pool']//*[local-name()='tbody']/*)"), std::to_string(n));
  EXPECT_EQ(attr_values(html, "circle", "[@class='db']", "cx").size(), in.map.database.size());
  // Warnings, each in the visible box.
  EXPECT_EQ(xpath_string(html, "count(//*[@id='warnings']//*[local-name()='li'])"), std::to_string(in.warnings.size()));
}

}  // namespace

TEST(ReportFromRun, EnglishRunShowsTheProgramsNumbers) {
  ProgramRun r = run_case("run_english_c2_all_50");
  ASSERT_EQ(r.estimate.size(), 6u);
  ASSERT_EQ(r.report.pool.size(), 50u);
  ASSERT_EQ(r.report.map.database.size(), 664u);
  ASSERT_EQ(r.report.equations.size(), 6u);
  EXPECT_EQ(r.report.site_id, "VELNA RIVER TRIB AT OSKAR");
  Output out;
  const fs::path html = out.dir / "example_report.html";
  spit(html, html_report(r.report));
  spit(out.dir / "example_curve.svg", frequency_curve_svg(r.report.curve));
  spit(out.dir / "example_map.svg", pool_map_svg(r.report.map));
  check_page(r, html, "VELNA RIVER TRIB AT OSKAR");
  EXPECT_EQ(xml_errors(out.dir / "example_curve.svg"), "");
  EXPECT_EQ(xml_errors(out.dir / "example_map.svg"), "");
  const std::string page = slurp(html);
  EXPECT_NE(page.find("Estimates (ft\u00b3/s)"), std::string::npos);
  // The final 2-year equation of the full report, term by term.
  EXPECT_EQ(xpath_string(html, "string(//*[@data-t='2'][local-name()='p'])"),
            "log10(Q2) = 2.25674 + 0.45733 log10(A) + 0.32551 log10(SL) \u2212 0.49986 log10(SH) \u00a0(standard "
            "error of the equation 44.58%)");
  // The site's standard error is labelled apart from the equation's: they differ.
  EXPECT_NE(page.find("Standard error of prediction at the site (%)"), std::string::npos);
  EXPECT_NE(page.find("None."), std::string::npos);  // this run warned of nothing
}

TEST(ReportFromRun, MetricRunWithWarningsAndAHostileSiteId) {
  ProgramRun r = run_case("run_metric_c1_all_20");
  ASSERT_EQ(r.estimate.size(), 6u);
  ASSERT_FALSE(r.report.warnings.empty());
  set_site_id(r.report, HOSTILE);
  r.report.pool[0].station = "<i>" + r.report.pool[0].station + "</i>";
  r.report.options.push_back({"Data folder", "/data/<b>mine</b> & 'yours'"});
  Output out;
  const fs::path html = out.dir / "hostile_report.html";
  spit(html, html_report(r.report));
  check_page(r, html, "A&B <script>alert(1)</script> \"q\" \xEF\xBF\xBD");
  EXPECT_EQ(xpath_string(html, "count(//*[local-name()='i' or local-name()='b'])"), "0");
  EXPECT_NE(slurp(html).find("Estimates (m\u00b3/s)"), std::string::npos);
}
