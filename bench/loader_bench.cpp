// Cost of loading the bundled station database and concurrent-record matrix.
#include <benchmark/benchmark.h>

#include <string>
#include <unistd.h>

#include "core/records.h"
#include "data/preliminaries.h"
#include "text/channels.h"

namespace {

void BM_loader(benchmark::State& state) {
  std::string data_dir = std::string(KELVOR_SOURCE_DIR) + "/data";
  char old_dir[4096];
  if (!getcwd(old_dir, sizeof old_dir) || chdir(data_dir.c_str()) != 0) {
    state.SkipWithError("cannot enter the data folder");
    return;
  }
  std::string console, full;
  g_console.memory = &console;
  g_full.memory = &full;
  reset_records();
  YY2.n_stations = 50;
  for (auto _ : state) {
    console.clear();
    full.clear();
    preliminaries(RUN.n_read, ZZ.station_table, RUN.mcon, RUN.char_sd, 'E');
    benchmark::DoNotOptimize(RUN.char_sd[0]);
  }
  g_console.memory = nullptr;
  g_full.memory = nullptr;
  if (chdir(old_dir) != 0) state.SkipWithError("cannot return to the working folder");
}
BENCHMARK(BM_loader)->Unit(benchmark::kMillisecond);

}  // namespace
