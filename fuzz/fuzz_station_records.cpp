// Fuzz target of the station-record reader: the input, less its first byte,
// is the station database mv664.dat that `preliminaries` loads (the first byte
// picks English or metric units); the concurrent-record matrix beside it is a
// valid one of 700 rows. Checks besides the sanitizers: the load ends, a stop
// is a read-error or fatal stop, at most 700 stations are read, and every
// value loaded is finite.
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/records.h"
#include "data/preliminaries.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  enter_scratch_folder("/tmp/kelvor_fuzz_stations_XXXXXX");
  std::string rec;
  for (int i = 1; i <= MAX_ROWS; ++i)
    for (int j = 1; j <= i; ++j) rec += (j % 20 == 0 || j == i) ? "  14\n" : "  14";
  write_file("rec664.txt", rec);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  capture_output();
  write_file("mv664.dat", std::string(reinterpret_cast<const char*>(data) + 1, size - 1));
  reset_records();
  YY2.n_stations = 1;  // any database with a station fills this pool
  const char unit = (data[0] & 1) ? 'M' : 'E';
  try {
    preliminaries(RUN.n_read, ZZ.station_table, RUN.mcon, RUN.char_sd, unit);
  } catch (const RunStopped& s) {
    check_status(s);
    return 0;
  }
  if (RUN.n_read < 1 || RUN.n_read > MAX_ROWS) __builtin_trap();
  for (int s = 1; s <= RUN.n_read; ++s)
    for (int c = 1; c <= N_COLUMNS; ++c)
      if (!std::isfinite(at(ZZ.station_table, MAX_ROWS, s, c))) __builtin_trap();
  return 0;
}
