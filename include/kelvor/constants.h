// Facts of the method that every part of kelvor names: the recurrence
// intervals, the columns of a station row, the pool sizes a user may choose,
// and the mile. Each is defined here once; the engine's modules alias them.
#pragma once

#include <array>

namespace kelvor {

// Recurrence intervals in years, in the order of Result::intervals.
constexpr int N_INTERVALS = 6;
constexpr std::array<int, N_INTERVALS> RECURRENCE_INTERVALS = {2, 5, 10, 25, 50, 100};

// Columns of a station row (1-based), as Database::value reads them. Logarithms
// are base 10 of the quantity in the database's units.
enum Column : int {
  STATION = 1,     // station number as a 32-bit real (Database::station_number is exact)
  LAT = 2,         // latitude, decimal degrees
  LON_WEST = 3,    // longitude west, decimal degrees, positive
  YEARS = 4,       // equivalent years of record
  LOG_AREA = 5,    // contributing drainage area, mi2 or km2
  LOG_MAP = 6,     // mean annual precipitation, in or mm
  LOG_P224 = 7,    // 2-year 24-hour precipitation, in or mm
  LOG_SLOPE = 8,   // stream slope, ft/mi or m/km
  LOG_SHAPE = 9,   // basin-shape factor
  LOG_Q2 = 10,     // T-year peak discharge, ft3/s or m3/s: columns 10..15 for T = 2..100
  LOG_Q100 = 15,
  C2 = 16,         // climate factors, columns 16..18
};
constexpr int N_COLUMNS = 18;  // columns of a station row

// Pool sizes a user may choose (Options::stations), in stations.
constexpr int MIN_STATIONS = 20;
constexpr int MAX_STATIONS = 50;

// Kilometres per statute mile, 1.609344 by definition: in double for the
// geometry of the pictures, in 32-bit arithmetic for the estimates (the
// float nearest to it, 1.60934401).
constexpr double KM_PER_MILE_DOUBLE = 1.609344;
constexpr float KM_PER_MILE = static_cast<float>(KM_PER_MILE_DOUBLE);
// Statute miles per kilometre as the distances between stations have always
// been computed (not the float reciprocal of KM_PER_MILE: the digits of every
// distance depend on this value).
constexpr float MILES_PER_KM = 0.6213712f;

}  // namespace kelvor
