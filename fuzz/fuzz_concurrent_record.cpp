// Fuzz target of the concurrent-record reader: the input, less its first byte,
// is the matrix rec664.txt that `preliminaries` loads after a valid database
// of 1 to 64 stations (the first byte picks how many). Checks besides the
// sanitizers: the load ends, a stop is a read-error or fatal stop, and the
// matrix read is symmetric and finite.
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/records.h"
#include "data/preliminaries.h"
#include "fuzz_support.h"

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

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  enter_scratch_folder("/tmp/kelvor_fuzz_concurrent_XXXXXX");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  capture_output();
  const int n = 1 + data[0] % 64;
  static int written = 0;  // the database is rewritten only when its size changes
  if (written != n) {
    write_file("mv664.dat", database(n));
    written = n;
  }
  write_file("rec664.txt", std::string(reinterpret_cast<const char*>(data) + 1, size - 1));
  reset_records();
  YY2.n_stations = 1;
  try {
    preliminaries(RUN.n_read, ZZ.station_table, RUN.mcon, RUN.char_sd, 'E');
  } catch (const RunStopped& s) {
    check_status(s);
    return 0;
  }
  if (RUN.n_read != n) __builtin_trap();
  for (int i = 1; i <= n; ++i)
    for (int j = 1; j <= n; ++j) {
      float v = at(RUN.mcon, MAX_ROWS, i, j);
      if (!std::isfinite(v) || v != at(RUN.mcon, MAX_ROWS, j, i)) __builtin_trap();
    }
  return 0;
}
