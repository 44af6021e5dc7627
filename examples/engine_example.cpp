// Using the estimation engine as a library: load the bundled database once,
// estimate two sites on it and print their 100-year peaks with 90-percent
// limits. Build: the `engine_example` target, or examples/CMakeLists.txt
// against an installed kelvor; run: engine_example data
#include <cstdio>
#include <cstring>

#include "kelvor/engine.h"
#include "kelvor/version.h"

int main(int argc, char** argv) {
  // Headers and library of different versions would disagree about the types.
  if (std::strcmp(kelvor::version(), KELVOR_VERSION_STRING) != 0) {
    std::fprintf(stderr, "kelvor headers %s but library %s\n", KELVOR_VERSION_STRING, kelvor::version());
    return 1;
  }
  std::printf("kelvor library %s\n", kelvor::version());
  const char* dir = argc > 1 ? argv[1] : "data";
  kelvor::LoadOutcome loaded = kelvor::load_database(dir, kelvor::Units::english);
  if (!loaded.database) {
    std::fprintf(stderr, "cannot load the database in %s: %s\n", dir, loaded.error->message.c_str());
    return 1;
  }
  const kelvor::Database& db = *loaded.database;
  std::printf("%d stations loaded from %s\n", db.size(), dir);

  kelvor::Site tallow;
  tallow.name = "TALLOW CREEK NEAR BRISKET";
  tallow.lat = kelvor::degrees_from_dms(43, 12, 30);
  tallow.lon_west = kelvor::degrees_from_dms(101, 5, 0);
  tallow.area = 125.5f;
  tallow.shape = 2.75f;
  tallow.slope = 12.5f;

  kelvor::Site ossel;  // shape and slope unknown: drainage area only
  ossel.name = "OSSEL RIVER NEAR KIMBER GAP";
  ossel.lat = 44.1702f;
  ossel.lon_west = 103.6125f;
  ossel.area = 812.0f;

  kelvor::Options by_similarity;  // 20 stations, criterion 2
  kelvor::Options by_distance;
  by_distance.stations = 40;
  by_distance.criterion = 3;

  int status = 0;
  for (const auto& [site, options] : {std::pair{tallow, by_similarity}, std::pair{ossel, by_distance}}) {
    kelvor::Result r = kelvor::estimate(db, site, options);
    if (!r.ok()) {
      std::printf("%s: stopped in %s: %s\n", site.name.c_str(), r.error->stage.c_str(), r.error->message.c_str());
      status = 1;
      continue;
    }
    const kelvor::IntervalResult& q100 = r.intervals.back();
    std::printf("%s: Q100 = %.0f ft3/s (90%% limits %.0f to %.0f), standard error %.1f%%, %zu stations\n",
                site.name.c_str(), static_cast<double>(q100.estimate), static_cast<double>(q100.limits[0].lower),
                static_cast<double>(q100.limits[0].upper), static_cast<double>(q100.percent_error), r.pool.size());
  }
  return status;
}
