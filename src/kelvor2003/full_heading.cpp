// Heading of the FULL output: title block, report citations, the important
// note (also shown on the console) and the units of the run.
#include "kelvor2003/full_heading.h"

#include <string_view>

#include "kelvor2003/credits.h"
#include "kelvor2003/console_channels.h"
#include "kelvor2003/rule.h"
#include "text/textfmt.h"

using namespace kelvor::detail;

namespace {

// One laid-out write: an empty line, the eleven lines of the note, an empty line.
constexpr std::string_view IMPORTANT_NOTE =
    R"(/," IMPORTANT NOTE--")"
    R"(/," It is important that all the peak-streamflow frequency should"," be based on the")"
    R"(/,"  same execution of the program using the same assumptions, ","in order to")"
    R"(/,"  minimize the possibility of producing discharge values that"," would not be")"
    R"(/,"  appropriately proportional to their recurrence interval.")"
    R"(/," Also, it is inappropriate to select the T-year estimate from"," one run of the")"
    R"(/,"  program and a different T-year estimate from another run of ","the program.")"
    R"(/," By using all T-year estimates from one run, the user is ","unlikely to")"
    R"(/,"  encounter the situation in which the streamflow value for ","one recurrence")"
    R"(/,"  interval is LARGER than the streamflow value for a HIGHER ","recurrence")"
    R"(/,"  interval.",/)";

}  // namespace

// The calls append to g_full in printed order, so moving one moves its text in the report.
// estimate_and_report calls this before it loads the station files, so a run stopped while loading
// has already written its heading and units line.
void write_full_heading(Units units) {
  write_rule(g_full);
  write_laid(g_full, "14X,A", {"MORVA SITE-SPECIFIC FLOOD FREQUENCY PROGRAM"});
  write_laid(g_full, "28X,A", {"version March 2003"});
  write_laid(g_full, "17X,A", {credits::maker});
  write_laid(g_full, "19X,A", {"developed in cooperation with the"});
  write_laid(g_full, "18X,A", {credits::agency});
  write_free(g_full, {"   "});
  write_free(g_full, {"Program is part of report:"});
  // Each array element is written by its own call, so the citation breaks where program_report is
  // split.
  for (std::string_view line : credits::program_report) write_free(g_full, {line});
  write_free(g_full, {" "});
  write_free(g_full, {"Data base derived from:"});
  for (std::string_view line : credits::database_report) write_free(g_full, {line});
  write_free(g_full, {" "});
  for (std::string_view line : credits::algorithm_credit) write_free(g_full, {line});
  write_rule(g_full);
  // The layout holds only literal text, so no values go with it. Sharing one constant keeps the
  // console's note the same as the report's.
  write_laid(g_full, IMPORTANT_NOTE);
  write_laid(g_console, IMPORTANT_NOTE);
  // The units change only the wording here; no value is converted, and the line tells the reader
  // how to take the figures that follow.
  if (units == Units::metric)
    write_free(g_full, {"  UNITS IN METRIC (see startup for details)"});
  else
    write_free(g_full, {"  UNITS IN ENGLISH (see startup for details)"});
}
