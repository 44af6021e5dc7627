// Cost of the cross-validation's work for a station, the full default grid
// (3 criteria x 7 pool sizes x 2 regressor sets), on a sample of 12 stations:
//   /0  as the validation does it: the database without the station as a view,
//       one ranking and one correlation matrix per criterion shared by its
//       pool sizes (validate_station);
//   /1  as it was done before: a copy of the database without the station and
//       every estimate ranking and correlating afresh (Sharing::none).
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "database/station_data.h"
#include "engine/database_access.h"
#include "validation/cross_validation.h"

using namespace kelvor::detail;

namespace {

void BM_cv_12_stations(benchmark::State& state) {
  int32_t read = 0;
  std::shared_ptr<const StationData> base;
  try {
    base = load_station_files(std::string(KELVOR_SOURCE_DIR) + "/data", Units::english, read);
  } catch (...) {
    state.SkipWithError("cannot load the bundled data");
    return;
  }
  const kelvor::Database db = kelvor::DatabaseAccess::make(base);
  const std::vector<validation::Configuration> configs = validation::Grid{}.configurations();
  const auto sharing = state.range(0) == 1 ? validation::Sharing::none : validation::Sharing::shared;
  for (auto _ : state) {
    for (int row = 20; row <= db.size(); row += 55) {
      int skipped = 0;
      benchmark::DoNotOptimize(validation::validate_station(db, row, configs, skipped, sharing));
    }
  }
}
BENCHMARK(BM_cv_12_stations)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
