/*
 * Writes the closing pieces of a run from shared global channels, which must be open beforehand.
 * The documentation text is copied to the FULL output; the pool stations go to the STATION DATA
 * output twice, first in natural units and then as logarithms, followed by the glossary. Both
 * listings pass through one block writer, which takes a units line and a data layout that must
 * stay in step with the common heading.
 */
#include "kelvor2003/station_listing.h"

#include <cmath>
#include <string>
#include <vector>

#include "core/constants.h"
#include "kelvor2003/console_channels.h"
#include "kelvor2003/rule.h"
#include "numerics/via_double.h"
#include "text/textfmt.h"

using namespace kelvor::detail;

namespace {

// Names 20 columns, so a column added here also needs a label in the four units lines, a field in
// both data layouts and an item in write_block.
const char* const heading_line =
    R"L(" Similarity",2X,"Distance",2X,"Station",3X,"Latitude",2X,"Longitude",1X,"EqYears",3X,)L"
    R"L("CDA",9X,"MAP",8X,"P224",6X,"Slope",6X,"Shape",6X,"Q2",9X,"Q5",8X,"Q10",8X,"Q25",8X,)L"
    R"L("Q50",7X,"Q100",10X,"C2",8X,"C25",8X,"C100")L";

// The units lines of each unit system; a metric label takes exactly the
// columns of its English one, so scripts reading either find the same fields.
const char* const natural_units_line =
    R"L("   (--)    ",2X," (mile) ",2X,"  (--) ",3X,"(DecDeg)",2X," (DecDeg)",1X," (yrs) ",3X,)L"
    R"L("(sqmile)",4X,"(in)",7X,"(in)",6X,"(ft/mi)",4X,"(--)",7X,"(cfs)",6X,"(cfs)",5X,"(cfs)",6X,)L"
    R"L("(cfs)",6X,"(cfs)",5X,"(cfs)",9X,"(--)",7X,"(--)",7X,"(--)")L";
const char* const natural_units_line_metric =
    R"L("   (--)    ",2X,"  (km)  ",2X,"  (--) ",3X,"(DecDeg)",2X," (DecDeg)",1X," (yrs) ",3X,)L"
    R"L(" (sqkm) ",4X,"(mm)",7X,"(mm)",6X,"(m/km) ",4X,"(--)",7X,"(cms)",6X,"(cms)",5X,"(cms)",6X,)L"
    R"L("(cms)",6X,"(cms)",5X,"(cms)",9X,"(--)",7X,"(--)",7X,"(--)")L";

// The gaps shrink as the labels grow: the area column takes 2X, 11 characters and 2X here against
// 3X, 8 and 4X in natural units, 15 either way, so the next column starts at the same place.
const char* const log_units_line =
    R"L("   (--)    ",2X," (mile) ",2X,"  (--) ",3X,"(DecDeg)",2X," (DecDeg)",1X," (yrs) ",2X,)L"
    R"L("(logsqmile)",2X,"(login)",4X,"(login)",3X,"(logft/mi)",1X,"(log--)",4X,"(logcfs)",3X,)L"
    R"L("(logcfs)",2X,"(logcfs)",3X,"(logcfs)",3X,"(logcfs)",2X,"(logcfs)",5X,"(--)",7X,"(--)",7X,"(--)")L";
const char* const log_units_line_metric =
    R"L("   (--)    ",2X,"  (km)  ",2X,"  (--) ",3X,"(DecDeg)",2X," (DecDeg)",1X," (yrs) ",2X,)L"
    R"L(" (logsqkm) ",2X,"(logmm)",4X,"(logmm)",3X,"(logm/km) ",1X,"(log--)",4X,"(logcms)",3X,)L"
    R"L("(logcms)",2X,"(logcms)",3X,"(logcms)",3X,"(logcms)",2X,"(logcms)",5X,"(--)",7X,"(--)",7X,"(--)")L";

// Six leading fields run from similarity to years; the repeated group of 14 covers five basin
// values, six discharges and three climate factors.
const char* const natural_data_line =
    "1X,F7.4,1X,F10.2,1X,F10.0,1X,2(F9.3,1X),1X,F5.0,1X,14(F10.2,1X)";
// Four decimals keep small differences visible in logarithms: a discharge 1 percent higher adds
// only about 0.0043. The field width stays 10, so the same heading fits.
const char* const log_data_line = "1X,F7.4,1X,F10.2,1X,F10.0,1X,2(F9.3,1X),1X,F5.0,1X,14(F10.4,1X)";

// The size must match the number of entries, since a shorter list would leave null pointers for
// the loop that prints it.
const char* const glossary[14] = {
    "Similarity -- see discussion in body of report",
    "Distance -- distance between site and station",
    "Latitude -- Decimal degrees and not DDMMSS",
    "Longitude -- Decimal degrees and not DDMMSS",
    "EqYears -- Equivalent years of record for station",
    "CDA -- Contributing drainage area",
    "MAP -- Mean Annual Precip. (1951-80) for basin",
    "P224 -- 2-year 24-hour Precip. (P-40) for basin",
    "Slope -- Stream slope @ 1/100k scale (see report)",
    "Shape -- Basin Shape Factor (length**2 / CDA)",
    "QT -- T-year Peak Discharge",
    "C2 -- 2-year Climate Factor (see report)",
    "C25 -- 25-year Climate Factor (see report)",
    "C100 -- 100-year Climate Factor (see report)",
};

// One block of the listing: the three header lines, the column heads, a units
// line and a data line per pool station in rank order.
void write_block(const kelvor::Result& result, const kelvor::Database& db, const char* title,
                 const char* units_line, const char* data_line, bool natural) {
  const int n = static_cast<int>(result.pool.size());
  // Cut and then blank-filled, so the name takes exactly SITE_NAME_LEN characters whatever its
  // length.
  std::string name = result.site.name.substr(0, SITE_NAME_LEN);
  name.resize(SITE_NAME_LEN, ' ');
  write_free(g_stadat, {title});
  write_free(g_stadat, {"SITE ID = ", std::string_view(name)});
  write_free(g_stadat, {"Number of sites selected = ", int32_t{n}});
  write_laid(g_stadat, heading_line);
  write_laid(g_stadat, units_line);
  for (const kelvor::PoolStation& p : result.pool) {
    const int s = p.row;
    std::vector<Value> items;
    items.reserve(20);
    items.emplace_back(p.similarity);
    items.emplace_back(p.distance);
    for (int col = COL_STATION; col <= COL_YEARS; ++col) items.emplace_back(db.value(s, col));
    // The database holds these columns as base-10 logarithms, so a stored 2.0 prints as 100.00 in
    // the natural block and 2.0000 in the log block.
    for (int col = COL_CDA; col <= COL_Q100; ++col) {
      float v = db.value(s, col);
      if (natural) v = pow10_via_double(v);
      items.emplace_back(v);
    }
    // Climate factors are printed as stored in both blocks, which is why their units read (--) in
    // each.
    for (int col = COL_C2; col <= N_COLUMNS; ++col) items.emplace_back(db.value(s, col));
    write_laid(g_stadat, data_line, items.data(), items.size());
  }
}

}  // namespace

void copy_documentation() {
  write_rule(g_full);
  write_free(g_full, {"REGRESSION DOCUMENTATION (as follows)"});
  InChannel info;
  if (!open_in(info, "kelvor_info.txt")) {
    write_free(g_console, {"ERROR--Could not find 'kelvor_info.txt' to load"});
    return;
  }
  // The buffer has no room for a terminating null, so its length is passed explicitly. RECOVER_END
  // lets the end of the file come back as a result that ends the loop.
  char buffer[80];
  while (read_laid(info, "A80", {buffer}, "a line of the regression documentation", RECOVER_END) ==
         ReadResult::ok)
    write_laid(g_full, "1X,A80", {std::string_view(buffer, sizeof buffer)});
  close_in(info);
  close_out(g_full);
  close_out(g_summary);
  write_free(g_console, {" "});
}

void write_station_listing(const kelvor::Result& result, const kelvor::Database& db) {
  write_laid(g_console, "A,I2", {"   Writing the data for the ", int32_t{static_cast<int32_t>(result.pool.size())}});
  const bool metric = result.units == kelvor::Units::metric;
  write_block(result, db, "DATA FOR STATIONS SELECTED FOR GLS REGRESSION",
              metric ? natural_units_line_metric : natural_units_line, natural_data_line, true);
  write_free(g_stadat, {"   "});
  write_free(g_stadat, {"   "});
  write_block(result, db, "LOG-DATA FOR STATIONS SELECTED FOR GLS REGRESSION",
              metric ? log_units_line_metric : log_units_line, log_data_line, false);
  write_free(g_stadat, {" "});
  write_free(g_stadat, {" "});
  write_free(g_stadat, {"EXPLANATIONS"});
  for (const char* line : glossary) write_free(g_stadat, {line});
  // Closed last, after the glossary that serves both blocks.
  close_out(g_stadat);
}
