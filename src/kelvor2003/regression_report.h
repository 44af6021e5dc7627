// Regression report of one recurrence interval, written from the result.
#pragma once

#include <cstdint>

#include "kelvor/engine.h"

// One stepwise fit of interval t_index (1..6) to the FULL output; step 1 is
// preceded by the pool header.
void write_step_report(const kelvor::Fit& fit, int t_index, int32_t n_stations, int32_t criterion);

// The final equation of interval t_index with the site estimate, its errors
// and limits, to the FULL and SUMMARY outputs and the console.
void write_final_report(const kelvor::IntervalResult& interval, int t_index, const kelvor::Result& run);
