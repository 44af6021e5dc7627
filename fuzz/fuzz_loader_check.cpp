// Differential fuzz target of the loader and the data-set check: the input is
// split at its first NUL byte into mv664.dat and rec664.txt (no NUL: a matrix
// of 700 rows of 14 years), and both read it. They must agree on what was
// read: when the loader loads, check reads the same number of stations, each
// with the values the loader holds, and the same matrix; when the loader
// stops, check calls the set unusable. Any disagreement traps.
#include <cstdint>
#include <string>

#include "core/constants.h"
#include "core/degrees.h"
#include "core/records.h"
#include "database/station_data.h"
#include "datafiles/check.h"
#include "fuzz_support.h"

using namespace kelvor::detail;

namespace {

// The table's degrees from a record's d, m, s.
float degrees(const float* v) { return decimal_degrees(v[0], v[1], v[2]); }

bool same(float a, float b) { return a == b || (a != a && b != b); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const std::size_t nul = input.find('\0');
  const std::string stations_text = input.substr(0, nul);
  const std::string matrix_text = nul == std::string::npos ? full_matrix() : input.substr(nul + 1);

  InChannel stations = memory_channel(stations_text, "mv664.dat");
  InChannel concurrent = memory_channel(matrix_text, "rec664.txt");
  int32_t read = 0;
  std::shared_ptr<const StationData> db;
  try {
    db = read_station_data(stations, concurrent, Units::english, read);
  } catch (const StopError& s) {
    check_stop(s);
  }
  const datafiles::CheckResult c = datafiles::check_texts(stations_text, std::string_view(matrix_text), std::string_view());
  if (!db) {
    if (c.usable()) __builtin_trap();  // the program stops, check must not call the set usable
    return 0;
  }
  if (c.stations.size() != static_cast<std::size_t>(db->n_read)) __builtin_trap();
  for (int r = 1; r <= db->n_read; ++r) {
    const float* v = c.stations[static_cast<std::size_t>(r - 1)].value;
    if (!same(v[0], db->value(r, COL_STATION)) || !same(degrees(v + 1), db->value(r, COL_LAT)) ||
        !same(degrees(v + 4), db->value(r, COL_LONG)))
      __builtin_trap();
    for (int k = 7; k < datafiles::VALUES_PER_RECORD; ++k)
      if (!same(v[k], db->value(r, k - 3))) __builtin_trap();
  }
  if (!c.have_concurrent) __builtin_trap();
  for (int i = 1; i <= db->n_read; ++i)
    for (int j = 1; j <= i; ++j)
      if (!same(c.concurrent[static_cast<std::size_t>(i - 1)][static_cast<std::size_t>(j - 1)],
                db->concurrent(i, j)))
        __builtin_trap();
  return 0;
}
