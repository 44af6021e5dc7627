// Cost of one estimate on a loaded database: the largest run (50 stations,
// criterion 2, drainage area, slope and shape), selection to the six final
// equations, no report written; and the same estimate at every station's own
// site, the sites of the batch timing script, which compares its cost per
// site with that figure.
#include <benchmark/benchmark.h>

#include <optional>
#include <string>
#include <vector>

#include "kelvor/engine.h"
#include "kelvor/gaged.h"

namespace {

// The bundled database, or none (the benchmark then skipped with the reason).
std::optional<kelvor::Database> bundled(benchmark::State& state) {
  kelvor::LoadOutcome lo = kelvor::load_database(std::string(KELVOR_SOURCE_DIR) + "/data", kelvor::Units::english);
  if (!lo.database) state.SkipWithError("cannot load the bundled data");
  return lo.database;
}

// The largest run's options: 50 stations by criterion 2.
kelvor::Options largest_run() {
  kelvor::Options options;
  options.stations = 50;
  options.criterion = 2;
  return options;
}

void BM_estimate_50_c2_all(benchmark::State& state) {
  const std::optional<kelvor::Database> loaded = bundled(state);
  if (!loaded) return;
  const kelvor::Database& db = *loaded;
  kelvor::Site site;
  site.name = "TALLOW CREEK NEAR BRISKET";
  site.lat = kelvor::degrees_from_dms(43, 12, 30);
  site.lon_west = kelvor::degrees_from_dms(101, 5, 0);
  site.area = 125.5f;
  site.shape = 2.75f;
  site.slope = 12.5f;
  const kelvor::Options options = largest_run();
  for (auto _ : state) {
    kelvor::Result r = kelvor::estimate(db, site, options);
    if (!r.ok()) {
      state.SkipWithError("the estimate stopped");
      return;
    }
    benchmark::DoNotOptimize(r.intervals.back().estimate);
  }
}
BENCHMARK(BM_estimate_50_c2_all)->Unit(benchmark::kMicrosecond);

// One iteration estimates every station's own site; the counter
// us_per_site is its CPU time per site.
void BM_estimate_own_sites(benchmark::State& state) {
  const std::optional<kelvor::Database> loaded = bundled(state);
  if (!loaded) return;
  const kelvor::Database& db = *loaded;
  std::vector<kelvor::Site> sites;
  for (int row = 1; row <= db.size(); ++row) sites.push_back(kelvor::site_of_station(db, row));
  const kelvor::Options options = largest_run();
  for (auto _ : state) {
    for (const kelvor::Site& site : sites) {
      kelvor::Result r = kelvor::estimate(db, site, options);
      benchmark::DoNotOptimize(r.intervals.size());
    }
  }
  state.counters["us_per_site"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * static_cast<double>(sites.size()) * 1e-6,
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_estimate_own_sites)->Unit(benchmark::kMillisecond);

}  // namespace
