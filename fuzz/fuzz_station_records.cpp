// Fuzz target of the station-record reader: the input, less its first byte,
// is the station database mv664.dat as the loader reads it (the first byte
// picks English or metric units); the concurrent-record matrix beside it is a
// valid one of 700 rows. Checks besides the sanitizers: the load ends, a stop
// is a read-error or fatal stop with its message, at most 700 stations are
// read, and every value loaded is finite.
#include <cmath>
#include <cstdint>
#include <string>

#include "core/constants.h"
#include "database/station_data.h"
#include "fuzz_support.h"

using namespace kelvor::detail;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string stations_text(reinterpret_cast<const char*>(data) + 1, size - 1);
  InChannel stations = memory_channel(stations_text, "mv664.dat");
  InChannel concurrent = memory_channel(full_matrix(), "rec664.txt");
  const Units units = (data[0] & 1) ? Units::metric : Units::english;
  int32_t read = 0;
  std::shared_ptr<const StationData> db;
  try {
    db = read_station_data(stations, concurrent, units, read);
  } catch (const StopError& s) {
    check_stop(s);
    return 0;
  }
  if (db->n_read != read || db->n_read < 0 || db->n_read > MAX_DATABASE_ROWS) __builtin_trap();
  for (int s = 1; s <= db->n_read; ++s)
    for (int c = 1; c <= N_COLUMNS; ++c)
      if (!std::isfinite(db->value(s, c))) __builtin_trap();
  return 0;
}
