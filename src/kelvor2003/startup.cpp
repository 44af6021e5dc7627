// Startup dialogue: banner, warnings menu, report files, units, the site
// description, the pool size, the regressors and the selection criterion.
//
// Every question is answered on the console. A one-character answer is read
// with layout A1, a text answer with A30 into a 30-character field, a numeric
// answer free-form. The end of console input at any prompt ends the run with
// the read-error report, so no loop below can repeat on an exhausted input.
#include "kelvor2003/startup.h"

#include <initializer_list>
#include <string>
#include <string_view>
#include <system_error>

#include "core/constants.h"
#include "kelvor2003/console_channels.h"
#include "kelvor2003/credits.h"
#include "text/channels.h"
#include "text/files.h"
#include "text/textfmt.h"

using namespace kelvor::detail;

namespace {

void say(std::string_view text) { write_free(g_console, {text}); }
void note(std::string_view text) { write_free(g_summary, {text}); }

// The typed file name without its trailing blanks.
std::string trimmed(const char (&field)[ANSWER_LEN]) {
  std::string_view s = text_of(field);
  std::size_t end = s.find_last_not_of(' ');
  return std::string(end == std::string_view::npos ? std::string_view() : s.substr(0, end + 1));
}

// A 30-character text answer, blank-filled on the right.
void ask_text(std::string_view prompt, char (&answer)[ANSWER_LEN], std::string_view what) {
  say(prompt);
  read_laid(g_keyboard, "A30", {answer}, what);
}

// The first character of the typed line (a blank for an empty line).
char ask_char(std::string_view what) {
  char answer[1] = {' '};
  read_laid(g_keyboard, "A1", {answer}, what);
  return answer[0];
}

// One integer into `value`; "/" or an empty value leaves what it held, which
// is the answer before when the prompt is asked again (0 the first time).
void read_integer(int32_t& value, std::string_view what) { read_free(g_keyboard, {value}, what); }

// Three reals (degrees, minutes, seconds or area, shape, slope), each prompt
// asked once: items the user leaves empty stay 0.
void read_three(float v[3], std::string_view what) {
  v[0] = v[1] = v[2] = 0.0f;
  read_free(g_keyboard, {v[0], v[1], v[2]}, what);
}

// ---------------------------------------------------------------------------
// Step texts

void show_banner() {
  for (int k = 0; k < 3; ++k) say("   ");
  say(" -------------------------------------------------------");  // a blank and 55 dashes
  say("     MORVA SITE-SPECIFIC FLOOD FREQUENCY PROGRAM");
  say("                   March 2003");
  write_free(g_console, {"        ", credits::maker});
  say("          developed in cooperation with the");
  write_free(g_console, {"        ", credits::agency});
  say("               ");  // 15 blanks
  say(" This program computes estimates of T-year floods");
  say(" for ungaged stream sites within natural basins in");
  say(" Morva based on a non-fixed boundary generalized least-");
  say(" squares multivariate regression.");
  say(" The user enters a site identifier, latitude and longi-");
  say(" tude, drainage area and other basin characteristics");
  say(" for the ungaged site.  The program selects gaged sites");
  say(" with similar basin characteristics and performs a");
  say(" multivariate generalized least-squares regression");
  say(" analysis.  The program has been intentially setup to ");
  say(" require both basin shape factor AND stream slope if ");
  say(" either of these values is available to the user.");
  say(" ");
  say(credits::fault_contact);
  say(" -------------------------------------------------------");
  say("                                                 ");  // 49 blanks
}

constexpr std::string_view WARNING_RULE = " -----------------------------------------------------";

void show_warning_1() {
  say(" ");
  say(WARNING_RULE);
  say(" WARNING:  The user is given several choices on");
  say("  how the most 'similar' stations are selected.  The");
  say("  various selection criteria will often produce");
  say("  DIFFERENT, but all equally valid peak-streamflow");
  say("  estimates.  The user must use engineering and");
  say("  hydrologic judgement on how to choose the most");
  say("  'similar' stations.  It is very important that ");
  say("  after a selection choice is made, the subsequent");
  say("  regression and peak-streamflow frequency estimate");
  say("  should be considered the ONLY valid one.  It is");
  say("  inappropriate to pick and choose the number of");
  say("  stations and (or) the selection criteria in order");
  say("  to 'get' the discharge that the user desires.");
  say(WARNING_RULE);
  say(" ");
}

void show_warning_2() {
  say(" ");
  say(WARNING_RULE);
  say(" WARNING:  Because of the nature by which stations");
  say("  are selected, the equation is considered ONLY valid");
  say("  for the particular ungaged_site.  Transferring and");
  say("  using the equation for ungaged sites having even");
  say("  slightly different basin characteristics could");
  say("  potentially produce erroneous peak-streamflow");
  say("  frequency values.  This fact differs from the more");
  say("  traditional regional regression equation approach,");
  say("  where an equation is developed such that it is");
  say("  transferable to a broad range of stream sites");
  say("  within the region.");
  say(" ");
  say("  The authors do not see an simple means by which to");
  say("  identify which other ungaged sites that a previously");
  say("  generated equation can be safely used on.  Thus,");
  say("  the authors suggest that, unless ungaged sites are");
  say("  along the same stream and within reasonable stream");
  say("  distances from one another, a separate site-specific");
  say("  peak-streamflow frequency analysis using the program");
  say("  be performed for the 'new' ungaged site.");
  say(WARNING_RULE);
  say(" ");
}

// Answers 1 and 2 show a warning and the menu again; any other integer leaves.
void warnings_menu() {
  int32_t choice = 0;
  while (true) {
    say("Selection Option: ");
    say("   Warning No. 1 --> (1)  Different T-year Discharges");
    say("   Warning No. 2 --> (2)  Use of Resulting Equation");
    say("Continue Program --> (3)          ---");
    read_integer(choice, "the selection option (an integer)");
    if (choice == 1)
      show_warning_1();
    else if (choice == 2)
      show_warning_2();
    else
      return;
  }
}

// The data files read from the working directory: a report under one of
// their names would destroy it before it is read.
constexpr const char* DATA_FILES[] = {"mv664.dat", "rec664.txt", "kelvor_info.txt"};

// A name no file can have: its open fails in the usual way.
bool unusable(const std::string& name) { return name.empty() || name.find('\0') != std::string::npos; }

struct Report {
  OutChannel& channel;
  const char (&name)[ANSWER_LEN];
  std::string_view message;  // the open failure, followed by the 30-character name
};

[[noreturn]] void refuse_open(const Report& r) {
  write_free(g_console, {r.message, text_of(r.name)});
  fatal_stop();
}

void open_report_files() {
  char full_name[ANSWER_LEN], summary_name[ANSWER_LEN], stadat_name[ANSWER_LEN];
  ask_text(" Enter file name for FULL output: ", full_name, "the file name for FULL output");
  ask_text(" Enter file name for SUMMARY output: ", summary_name,
           "the file name for SUMMARY output");
  ask_text(" Enter file name for STATION DATA output: ", stadat_name,
           "the file name for STATION DATA output");
  const Report reports[3] = {
      {g_stadat, stadat_name, "ERROR--Could not open selected stations file "},
      {g_summary, summary_name, "ERROR--Could not open summary output file "},
      {g_full, full_name, "ERROR--Could not open full output file "},
  };
  // Every name is checked before any file is created, so that a refused name
  // leaves no report created and no file emptied: a name of a data file, of
  // the answers file, or of a report before it in the opening order, is refused.
  for (std::size_t k = 0; k < 3; ++k) {
    const std::string path = trimmed(reports[k].name);
    if (unusable(path)) continue;
    bool clash = false;
    for (const char* data : DATA_FILES) clash = clash || same_file(path, data);
    // The answers themselves, when standard input is a file: its report
    // would empty it while it is still being read.
    clash = clash || is_file_of_descriptor(path, 0);
    for (std::size_t j = 0; j < k; ++j) {
      const std::string before = trimmed(reports[j].name);
      clash = clash || (!unusable(before) && same_file(path, before));
    }
    if (clash) refuse_open(reports[k]);
  }
  for (const Report& r : reports)
    if (!open_report(r.channel, trimmed(r.name))) refuse_open(r);
}

// Latitude or longitude record: label, then A,F4.0,"d ",F3.0,"m ",F3.0,"s ".
void write_dms(OutChannel& ch, std::string_view label, const float dms[3]) {
  write_laid(ch, R"(A,F4.0,"d ",F3.0,"m ",F3.0,"s ")", {label, dms[0], dms[1], dms[2]});
}

// Site echo; every SUMMARY label has one more leading blank than on the console.
void echo_site(const char (&site_name)[SITE_NAME_LEN], const float lat[3], const float lon[3], float area,
               float shape, float slope) {
  say(" ");
  write_free(g_console, {" Summary of the ungaged site: ", text_of(site_name)});
  write_dms(g_console, "    Latitude: ", lat);
  write_dms(g_console, "   Longitude: ", lon);
  write_free(g_console, {"  Drainage Area        = ", area});
  write_free(g_console, {"  Basin-Shape Factor   = ", shape});
  write_free(g_console, {"  Stream Slope         = ", slope});
  say(" ");

  note(" SUMMARY OF SITE-SPECIFIC FLOOD FREQUENCY");
  write_free(g_summary, {"  Summary of the ungaged site: ", text_of(site_name)});
  write_dms(g_summary, "     Latitude: ", lat);
  write_dms(g_summary, "    Longitude: ", lon);
  write_free(g_summary, {"   Drainage Area        = ", area});
  write_free(g_summary, {"   Basin-Shape Factor   = ", shape});
  write_free(g_summary, {"   Stream Slope         = ", slope});
  note(" ");
}

// Pool size: an answer that is not an integer is dropped with its line and
// asked again; the end of input is a read error like anywhere else.
int32_t ask_station_count() {
  int32_t n = 0;
  do {
    say(" Enter no. of stations to 'pool' or regionalize together");
  } while (read_free(g_keyboard, {n}, "the number of stations (an integer)", RECOVER_BAD) ==
           ReadResult::bad_value);
  if (n < MIN_POOL) {
    say("  Nsites too small, resetting to Nsites = " + std::to_string(MIN_POOL));
    n = MIN_POOL;
  } else if (n > MAX_POOL) {
    say("  Nsites too large, resetting to Nsites = " + std::to_string(MAX_POOL));
    n = MAX_POOL;
  }
  note(" ANALYSIS CRITERIA");
  write_free(g_summary, {"  Number of stations = ", n});
  note(" ");
  return n;
}

// Drainage area only (2) or area, shape and slope (4).
int32_t choose_regressors(bool shape_and_slope_known) {
  int32_t n_regressors;
  if (!shape_and_slope_known) {
    say(" NOTICE");
    say(" Basin-shape factor and stream slope are unknown.");
    say(" Regression will only include DRAINAGE AREA");
    n_regressors = 2;
  } else {
    say(" ");
    say(" Use only DRAINAGE AREA otherwise SLOPE and SHAPE");
    say("  will also be considered (Y for AREA/ N for ALL)");
    char answer = ask_char("the answer Y for area only, N for all");
    if (answer == 'y' || answer == 'Y') {
      say(" Program considering only drainage area");
      note("     Program considering only drainage area");
      n_regressors = 2;
    } else {
      say(" Program considering AREA, SHAPE, and SLOPE");
      note("  Program considering AREA, SHAPE, and SLOPE");
      n_regressors = 4;
    }
  }
  note(" ");
  say(" ");
  return n_regressors;
}

// Criterion 1, 2 or 3; 2 needs both shape and slope as typed, whatever was
// answered about the regressors.
int32_t choose_criterion(bool shape_and_slope_known) {
  say(" Station Selection Criteria (see text for more details):");
  write_free(g_console, {"  (1)  PROXIMITY: Drainage Area bounded by 1.5 ", "log10 cycles"});
  write_free(g_console, {"  (2) SIMILARITY: Drainage Area, Basin Shape,", " Stream Slope, and Distance"});
  say("  (3) SIMILARITY: Drainage Area and Distance");
  int32_t c = 0;
  while (true) {
    say(" Enter (1,2,3) or (1,3 only if no shape or slope): ");
    read_integer(c, "the selection criterion (an integer)");
    if (c < 1 || c > 3) {
      say("ERROR--Invalid similarity.  Please reselect.");
    } else if (c == 2 && !shape_and_slope_known) {
      write_free(g_console, {"ERROR--Invalid similarity choice when either", " shape and slope are unknown."});
      say("    Select options (1 or 3)");
      say(" ");
    } else {
      return c;
    }
  }
}

void echo_criterion(int32_t criterion) {
  if (criterion == 1) {
    note("  Selection based on (1) PROXIMITY");
  } else if (criterion == 2) {
    note("  Selection based on (2) SIMILARITY using");
    note("                            Drainage Area");
    note("                            Basin-Shape Factor");
    note("                            Stream Slope");
    note("                            Distance");
  } else {
    note("  Selection based on (3) SIMILARITY using ");
    note("                            Drainage Area");
    note("                            Distance");
  }
  note(" ");
}

}  // namespace

void startup(char (&site_name)[SITE_NAME_LEN], float site_latitude_dms[3], float site_longitude_dms[3],
             float& site_area, float& site_shape, float& site_slope, int32_t& n_stations,
             float& corr_alpha, float& corr_theta, int32_t& criterion, int32_t& n_regressors,
             float& proximity_bound, Units& units) {
  show_banner();
  warnings_menu();
  open_report_files();

  say(" English or Metric units (E/M)?");
  const char answer = ask_char("the units (E or M)");
  units = (answer == 'M' || answer == 'm') ? Units::metric : Units::english;

  ask_text(" Enter site id (up to 30 characters)", site_name, "the site id");

  say(" Enter site latitude (dd mm ss)");
  read_three(site_latitude_dms, "the site latitude (three numbers)");
  say(" Enter site longitude (dd mm ss)");
  read_three(site_longitude_dms, "the site longitude (three numbers)");

  if (units == Units::metric)
    say(" Enter drainage area, shape, slope (km^2, --, m/km)");
  else
    say(" Enter drainage area, shape, slope (mi^2, --, ft/mi)");
  write_free(g_console, {"  (enter a value less than or equal to zero if", " unknown)"});
  float basin[3];
  read_three(basin, "the drainage area, shape and slope (three numbers)");
  site_area = basin[0];
  site_shape = basin[1];
  site_slope = basin[2];
  if (!(site_area > 0.0f)) {
    say("ERROR--Must have >= 0 drainage area");
    fatal_stop();
  }

  echo_site(site_name, site_latitude_dms, site_longitude_dms, site_area, site_shape, site_slope);

  n_stations = ask_station_count();

  bool shape_and_slope_known = site_slope > 0.0f && site_shape > 0.0f;
  n_regressors = choose_regressors(shape_and_slope_known);
  criterion = choose_criterion(shape_and_slope_known);
  echo_criterion(criterion);

  proximity_bound = PROXIMITY_BOUND;
  corr_alpha = CORR_ALPHA;
  corr_theta = CORR_THETA;
}
