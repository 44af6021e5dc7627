// Cost of loading the bundled station database and concurrent-record matrix.
#include <benchmark/benchmark.h>

#include <string>

#include "kelvor/engine.h"

namespace {

void BM_loader(benchmark::State& state) {
  const std::string data_dir = std::string(KELVOR_SOURCE_DIR) + "/data";
  // The load sits inside the timed loop, so each iteration also pays for destroying its outcome.
  for (auto _ : state) {
    kelvor::LoadOutcome lo = kelvor::load_database(data_dir, kelvor::Units::english);
    if (!lo.database) {
      state.SkipWithError("cannot load the bundled data");
      return;
    }
    // Using a value from the loaded database keeps the optimizer from discarding it; the check
    // above makes the dereference valid.
    benchmark::DoNotOptimize(lo.database->spreads()[0]);
  }
}
BENCHMARK(BM_loader)->Unit(benchmark::kMillisecond);

}  // namespace
