// A made-up station database of any size, as the text of mv664.dat and
// rec664.txt: values that differ from station to station so that a misplaced
// value shows.
#pragma once

#include <sstream>
#include <string>
#include <vector>

#include "text/textfmt.h"

namespace synthetic {

using namespace kelvor::detail;

// The 22 values of one station record, as they stand in the file.
inline std::vector<std::string> station_values(int s) {
  std::vector<std::string> v;
  v.push_back(std::to_string(8000000 + s));                        // station number
  v.insert(v.end(), {"30", std::to_string(s % 60), "36"});          // latitude d m s
  v.insert(v.end(), {"97", std::to_string((7 * s) % 60), "15.5"});  // longitude d m s
  v.push_back(std::to_string(10 + s % 40));                         // equivalent years
  std::ostringstream cda, slope;
  cda << 1 + 0.037 * s;
  slope << 0.8 + 0.011 * (s % 13);
  v.push_back(cda.str());                                           // log CDA
  v.insert(v.end(), {"1.60206", "0.6"});                            // log MAP, log P224
  v.push_back(slope.str());                                         // log slope
  v.push_back(std::to_string(0.1 + 0.01 * (s % 7)));                // log shape
  v.insert(v.end(), {"3.1", "3.4", "3.55", "3.7", "3.8", "3.9"});   // log Q2..Q100
  v.insert(v.end(), {"1.05", "0.98", "1.12"});                      // climate factors
  return v;
}

inline std::string join(const std::vector<std::string>& v, std::size_t from, std::size_t to) {
  std::string line;
  for (std::size_t k = from; k < to; ++k) line += (k == from ? "" : " ") + v[k];
  return line;
}

inline std::string one_line_record(int s) { return join(station_values(s), 0, 22) + "\n"; }

inline std::string database(int n) {
  std::string text = "STATION  LAT  LONG  YEARS  CDA  MAP  P224  SLOPE  SHAPE  Q2..Q100  C2 C25 C100\n";
  for (int s = 1; s <= n; ++s) text += one_line_record(s);
  return text;
}

// Lower triangle, 20 fields of F4.0 per line, every row starting on a new line.
inline std::string matrix_text(int n) {
  std::string text;
  for (int i = 1; i <= n; ++i) {
    for (int j = 1; j <= i; ++j) {
      text += format_i(10 + (i * 7 + j * 3) % 90, 4);
      if (j % 20 == 0 || j == i) text += "\n";
    }
  }
  return text;
}

}  // namespace synthetic
