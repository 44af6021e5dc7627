// Facts shared by several stages, each defined once with its unit; those the
// public interface also names (kelvor/constants.h) are its, under the names
// the stages use.
#pragma once

#include <cstdint>

#include "kelvor/constants.h"

namespace kelvor::detail {

// Columns of the station table (1-based): kelvor::Column.
using kelvor::N_COLUMNS;
constexpr int COL_STATION = kelvor::STATION;
constexpr int COL_LAT = kelvor::LAT;
constexpr int COL_LONG = kelvor::LON_WEST;
constexpr int COL_YEARS = kelvor::YEARS;
constexpr int COL_CDA = kelvor::LOG_AREA;
constexpr int COL_MAP = kelvor::LOG_MAP;
constexpr int COL_P224 = kelvor::LOG_P224;
constexpr int COL_SLOPE = kelvor::LOG_SLOPE;
constexpr int COL_SHAPE = kelvor::LOG_SHAPE;
constexpr int COL_Q2 = kelvor::LOG_Q2;
constexpr int COL_Q100 = kelvor::LOG_Q100;
constexpr int COL_C2 = kelvor::C2;

// English to metric factors.
constexpr float SQ_MILES_TO_SQ_KM = 2.589988f;             // (1.609344 km)^2
constexpr float INCHES_TO_MM = 25.4f;                      // exact by definition
constexpr float FEET_TO_METRES = 0.3048f;                  // exact by definition
constexpr float MILES_TO_KM = kelvor::KM_PER_MILE;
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

// Pool sizes a user may choose, MIN_POOL..MAX_POOL stations
// (kelvor::MIN_STATIONS..MAX_STATIONS); MAX_POOL is also the pool capacity of
// the run's records. (The database's own capacity is MAX_ROWS, in
// core/records.h.)
constexpr int32_t MIN_POOL = kelvor::MIN_STATIONS;
constexpr int32_t MAX_POOL = kelvor::MAX_STATIONS;

// Run parameters: the half-width in log10 cycles of the drainage-area window
// of criterion 1, and the base and the distance factor (per mile) of the
// correlation model rho = theta^(d / (alpha * d + 1)) of concurrent floods at
// stations d miles apart.
constexpr float PROXIMITY_BOUND = 1.5f;
constexpr float CORR_ALPHA = 0.0025f;
constexpr float CORR_THETA = 0.983f;

// The recurrence intervals as the reports label them (A8): the years right
// aligned in four columns, a dash, three blanks.
constexpr const char* INTERVAL_LABELS[N_INTERVALS] = {"   2-   ", "   5-   ", "  10-   ",
                                                      "  25-   ", "  50-   ", " 100-   "};

// Standard normal quantiles of non-exceedance probability 1 - 1/T for
// T = 2, 5, 10, 25, 50 and 100 years.
constexpr float Z_QUANTILE[N_INTERVALS] = {0.0f, 0.84162f, 1.28155f, 1.75069f, 2.05375f, 2.32635f};

}  // namespace kelvor::detail
