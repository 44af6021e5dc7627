// Startup dialogue: banner, warnings, report files, units and the site.
#pragma once

#include "core/units.h"

#include <cstdint>

#include "core/constants.h"

// Asks the user for everything that describes the site and the run, opens the
// STATION DATA, SUMMARY and FULL outputs (in that order) and writes the first
// blocks of the SUMMARY output. Every argument is set on return.
void startup(char (&site_name)[kelvor::detail::SITE_NAME_LEN], float site_latitude_dms[3],
             float site_longitude_dms[3], float& site_area, float& site_shape, float& site_slope, int32_t& n_stations,
             float& corr_alpha, float& corr_theta, int32_t& criterion, int32_t& n_regressors,
             float& proximity_bound, kelvor::Units& units);
