#include "legacy/driver.h"

#include "core/records.h"
#include "text/stop.h"
#include "data/preliminaries.h"
#include "legacy/startup.h"
#include "gls/covariance.h"
#include "gls/stepwise.h"
#include "legacy/station_listing.h"
#include "text/textfmt.h"
#include "selection/selection.h"

namespace {

// Degrees, minutes and seconds to decimal degrees, in single precision.
float decimal_degrees(const float dms[3]) { return dms[0] + (dms[2] / 60.0f + dms[1]) / 60.0f; }

}  // namespace

int run_kelvor() {
  RunStorage& run = RUN;

  startup(YY3.site_name, run.site_latitude_dms, run.site_longitude_dms, XX2.site_area,
          run.site_shape, XX2.site_slope, YY2.n_stations, run.corr_alpha, run.corr_theta,
          run.criterion, run.n_regressors, run.proximity_bound, run.unit_code);

  preliminaries(run.n_read, ZZ.station_table, run.mcon, run.char_sd, run.unit_code);

  // The text is fixed: it does not follow the number of stations read.
  write_free(g_console, {" Calculating distances to all 664 stations"});

  run.site_lat = decimal_degrees(run.site_latitude_dms);
  run.site_long = decimal_degrees(run.site_longitude_dms);

  select_stations();

  write_free(g_console, {" BEGIN GLS REGRESSION"});
  write_free(g_console, {" "});

  for (run.t_index = 1; run.t_index <= N_INTERVALS; ++run.t_index) {
    setup_interval();
    // The pool is the same for every interval, so its correlations are computed once.
    if (run.t_index == 1)
      dist_correlation(YY2.n_stations, run.corr_theta, run.corr_alpha, ZZ.pool_lat, ZZ.pool_long,
                       ZZ.rho_matrix);
    build_covariance();
    stepwise();
  }
  run.t_index = N_INTERVALS;

  write_free(g_console, {" "});
  write_free(g_console, {" END OF ANALYSIS"});

  copy_documentation();
  write_station_listing();

  flush_all_channels();
  return EXIT_NORMAL;
}
