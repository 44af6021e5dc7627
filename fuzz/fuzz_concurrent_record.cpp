// Fuzz target of the concurrent-record reader: the input, less its first byte,
// is the matrix rec664.txt as the loader reads it after a valid database of 1
// to 64 stations (the first byte picks how many). Checks besides the
// sanitizers: the load ends, a stop is a read-error or fatal stop with its
// message, and the matrix read is symmetric and finite.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>

#include "database/station_data.h"
#include "fuzz_support.h"

using namespace kelvor::detail;

namespace {

// A database of n plausible stations.
std::string database(int n) {
  std::string db = " STATION LAT MIN SEC LONG MIN SEC EQYRS ...\n";
  char line[256];
  for (int s = 1; s <= n; ++s) {
    std::snprintf(line, sizeof line,
                  " %d 44 %d 29 103 52 %d 17 1.49968 1.20462 0.30645 0.58353 0.37836 2.87415 "
                  "3.19302 3.36850 3.56244 3.69153 3.81023 1.627 2.796 3.556\n",
                  6100000 + s, s % 60, (7 * s) % 60);
    db += line;
  }
  return db;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const int n = 1 + data[0] % 64;
  const std::string stations_text = database(n);
  const std::string matrix_text(reinterpret_cast<const char*>(data) + 1, size - 1);
  InChannel stations = memory_channel(stations_text, "mv664.dat");
  InChannel concurrent = memory_channel(matrix_text, "rec664.txt");
  int32_t read = 0;
  std::shared_ptr<const StationData> db;
  try {
    db = read_station_data(stations, concurrent, Units::english, read);
  } catch (const StopError& s) {
    check_stop(s);
    return 0;
  }
  if (db->n_read != n) __builtin_trap();
  for (int i = 1; i <= n; ++i)
    for (int j = 1; j <= n; ++j) {
      const float v = db->concurrent(i, j);
      if (!std::isfinite(v) || v != db->concurrent(j, i)) __builtin_trap();
    }
  return 0;
}
