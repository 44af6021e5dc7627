#include "kelvor2003/driver.h"

#include <cstdio>
#include <optional>
#include <string>
#include <utility>

#include "core/constants.h"
#include "database/station_data.h"
#include "engine/console_run.h"
#include "engine/database_access.h"
#include "kelvor/engine.h"
#include "kelvor2003/console_channels.h"
#include "kelvor2003/full_heading.h"
#include "kelvor2003/regression_report.h"
#include "kelvor2003/startup.h"
#include "kelvor2003/station_listing.h"
#include "text/diagnostics.h"
#include "text/textfmt.h"

using namespace kelvor::detail;

namespace {

void print_lines(const std::vector<std::string>& lines) {
  for (const std::string& line : lines) emit_record(g_console, line);
}

// The run after the dialogue: loading, the estimate, and the reports written
// from its result. A stop of any stage is thrown on as StopError once the
// lines before it are written, so the console reads as it always has.
void estimate_and_report(const kelvor::Site& site, const kelvor::Options& options, Units units) {
  write_full_heading(units);

  int32_t stations_read = 0;
  std::shared_ptr<const StationData> data;
  try {
    data = load_station_files(".", units, stations_read, INTERACTIVE_ROWS);
  } catch (const StopError& e) {
    if (e.info.stage == "rec664.txt") write_free(g_console, {stations_read, " stations were read in"});
    throw;
  }
  // Told beside the console, whose text and the reports stay as they are.
  for (const std::string& w : data->warnings) std::fprintf(stderr, "kelvor2003: warning: %s\n", w.c_str());
  if (data->extra_matrix_rows)
    std::fprintf(stderr,
                 "kelvor2003: warning: rec664.txt holds rows for more stations than the %d of mv664.dat: "
                 "the two files are not one pair\n",
                 static_cast<int>(data->n_read));
  write_free(g_console, {stations_read, " stations were read in"});
  const kelvor::Database db = kelvor::DatabaseAccess::make(std::move(data));
  // A position the command line would refuse (more than 3 degrees outside the
  // stations' extent, a west longitude typed negative) is said beside the
  // console, whose text and the reports stay as they always were.
  if (const std::optional<kelvor::Error> e = kelvor::check_options(db, site, options);
      e && e->code == kelvor::ErrorCode::position)
    std::fprintf(stderr, "kelvor2003: warning: %s\n", e->message.c_str());
  write_free(g_console, {"The concurrent record matrix has been filled"});
  write_free(g_console, {"Std Deviations of independent variables calculated"});

  // The regression takes its pool from the first n_stations rows of the
  // ranking; a smaller database would leave pool rows unfilled.
  if (db.size() < options.stations) {
    write_free(g_console, {"ERROR--Too few stations in 'mv664.dat' for the requested pool"});
    fatal_stop();
  }

  // The text is fixed: it does not follow the number of stations read.
  write_free(g_console, {" Calculating distances to all 664 stations"});
  // The dialogue has checked the site by its own rules; the console keeps
  // every warning's and the stop's own lines.
  // One estimate per process: the intervals one after another, since the
  // pages the side-by-side fits first touch cost such a process more than
  // the shared inverses save it (the bits are the same either way).
  engine::ConsoleDetail detail;
  const kelvor::Result result = engine::run_estimate(db, site, options, false, &detail, nullptr, 1);

  write_free(g_console, {" BEGIN GLS REGRESSION"});
  write_free(g_console, {" "});
  for (std::size_t t = 0; t < result.intervals.size(); ++t) {
    const kelvor::IntervalResult& interval = result.intervals[t];
    const int t_index = static_cast<int>(t) + 1;
    for (const kelvor::Fit& fit : interval.steps)
      write_step_report(fit, t_index, options.stations, options.criterion);
    for (const Diagnostic& w : detail.interval_warnings[t]) print_lines(w.console_lines);
    if (interval.final_fit) write_final_report(interval, t_index, result);
  }
  if (detail.stop) throw StopError(*detail.stop);
  if (result.error) throw StopError(StopInfo{EXIT_READ_ERROR, result.error->stage, result.error->message, {}});

  write_free(g_console, {" "});
  write_free(g_console, {" END OF ANALYSIS"});

  copy_documentation();
  write_station_listing(result, db);
}

}  // namespace

int run_kelvor() {
  try {
    char site_name[SITE_NAME_LEN];
    float lat_dms[3], lon_dms[3];
    float area = 0.0f, shape = 0.0f, slope = 0.0f;
    float corr_alpha, corr_theta, proximity_bound;  // fixed run parameters the engine holds too
    int32_t n_stations = 0, criterion = 0, n_regressors = 0;
    Units units = Units::english;
    startup(site_name, lat_dms, lon_dms, area, shape, slope, n_stations, corr_alpha, corr_theta,
            criterion, n_regressors, proximity_bound, units);

    kelvor::Site site;
    site.units = units;
    site.name.assign(site_name, SITE_NAME_LEN);
    site.lat = kelvor::degrees_from_dms(lat_dms[0], lat_dms[1], lat_dms[2]);
    site.lon_west = kelvor::degrees_from_dms(lon_dms[0], lon_dms[1], lon_dms[2]);
    site.area = area;
    site.shape = shape;
    site.slope = slope;
    kelvor::Options options;
    options.stations = n_stations;
    options.criterion = criterion;
    options.area_only = n_regressors == 2;
    options.variables = kelvor::Variables::stepwise;  // the interactive program's own procedure
    for (const auto& [what, dms] : {std::pair<const char*, const float*>{"latitude", lat_dms}, {"longitude", lon_dms}})
      if (dms[0] < 0.0f || dms[1] < 0.0f || dms[2] < 0.0f)
        std::fprintf(stderr,
                     "kelvor2003: warning: the %s was typed with a negative value (%g %g %g): degrees, minutes "
                     "and seconds are read as north and west, all positive\n",
                     what, static_cast<double>(dms[0]), static_cast<double>(dms[1]), static_cast<double>(dms[2]));
    estimate_and_report(site, options, units);
  } catch (const StopError& e) {
    print_lines(e.info.console_lines);
    return close_all_channels(e.info.status);
  }
  return close_all_channels(EXIT_NORMAL);
}
