// Facts shared by several stages, each defined once with its unit.
#pragma once

#include <cstdint>

namespace kelvor::detail {

// Columns of the station table (1-based).
constexpr int N_COLUMNS = 18;      // columns of the station table
constexpr int COL_STATION = 1;  // station number, a whole number held as a real
constexpr int COL_LAT = 2;      // latitude, decimal degrees
constexpr int COL_LONG = 3;     // longitude west, decimal degrees (positive)
constexpr int COL_YEARS = 4;    // equivalent years of record
constexpr int COL_CDA = 5;      // log10 contributing drainage area (mi2 or km2)
constexpr int COL_MAP = 6;      // log10 mean annual precipitation (in or mm)
constexpr int COL_P224 = 7;     // log10 2-year 24-hour precipitation (in or mm)
constexpr int COL_SLOPE = 8;    // log10 stream slope (ft/mi or m/km)
constexpr int COL_SHAPE = 9;    // log10 basin-shape factor
constexpr int COL_Q2 = 10;      // log10 2-year peak (ft3/s or m3/s); 11..15 for 5..100 years
constexpr int COL_Q100 = 15;
constexpr int COL_C2 = 16;      // 2-, 25- and 100-year climate factors (16..18)

// English to metric factors.
constexpr float SQ_MILES_TO_SQ_KM = 2.589988f;             // (1.609344 km)^2
constexpr float INCHES_TO_MM = 25.4f;                      // exact by definition
constexpr float FEET_TO_METRES = 0.3048f;                  // exact by definition
constexpr float MILES_TO_KM = 1.609344f;                   // exact by definition
constexpr float CUBIC_FEET_TO_CUBIC_METRES = 0.02831685f;  // 0.3048^3

// The step number the stepwise procedure hands the report for the final
// equation; any number above FINAL_STEP_ABOVE marks it.
constexpr int32_t FINAL_STEP = 99;
constexpr int32_t FINAL_STEP_ABOVE = 98;

// Characters of the site identifier kept for the reports.
constexpr int SITE_NAME_LEN = 30;
// Characters of a text answer of the dialogue (a report name, the site
// identifier): each is read with A30 into a field of this size.
constexpr int ANSWER_LEN = 30;

// Pool sizes a user may choose, MIN_POOL..MAX_POOL stations; MAX_POOL is also
// the pool capacity of the run's records. (The database's own capacity is
// MAX_ROWS, in core/records.h.)
constexpr int32_t MIN_POOL = 20;
constexpr int32_t MAX_POOL = 50;

// Run parameters: the half-width in log10 cycles of the drainage-area window
// of criterion 1, and the base and the distance factor (per mile) of the
// correlation model rho = theta^(d / (alpha * d + 1)) of concurrent floods at
// stations d miles apart.
constexpr float PROXIMITY_BOUND = 1.5f;
constexpr float CORR_ALPHA = 0.0025f;
constexpr float CORR_THETA = 0.983f;

// Standard normal quantiles of non-exceedance probability 1 - 1/T for
// T = 2, 5, 10, 25, 50 and 100 years.
constexpr float Z_QUANTILE[6] = {0.0f, 0.84162f, 1.28155f, 1.75069f, 2.05375f, 2.32635f};

}  // namespace kelvor::detail
