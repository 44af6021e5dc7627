// Using the estimation engine as a library: load the bundled database once,
// estimate three sites on it and print their 100-year peaks with 90-percent
// limits, the warnings about each site, and the code of any refusal.
// Build: the `engine_example` target, or examples/CMakeLists.txt against an
// installed kelvor; run: engine_example data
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

  // A site measured in metric units: converted to the database's before the estimate.
  kelvor::Site brisket;
  brisket.name = "BRISKET DRAW AT MOLLEN";
  brisket.units = kelvor::Units::metric;
  brisket.lat = 42.6150f;
  brisket.lon_west = 99.8420f;
  brisket.area = 64.0f;  // km2
  brisket = kelvor::converted(brisket, db.units());

  kelvor::Options defaults;  // the command line's: criterion 1, 30 stations
  kelvor::Options by_similarity;
  by_similarity.stations = 20;
  by_similarity.criterion = 2;
  kelvor::Options by_distance;
  by_distance.stations = 40;
  by_distance.criterion = 3;

  int status = 0;
  for (const auto& [site, options] :
       {std::pair{tallow, by_similarity}, std::pair{ossel, by_distance}, std::pair{brisket, defaults}}) {
    kelvor::Result r = kelvor::estimate(db, site, options);
    if (!r.ok()) {
      // The code says what kind of fault it is; the message says which.
      std::printf("%s: refused (%s): %s\n", site.name.c_str(), kelvor::code_name(r.error->code),
                  r.error->message.c_str());
      status = 1;
      continue;
    }
    for (const kelvor::Warning& w : r.warnings) std::printf("%s: warning: %s\n", site.name.c_str(), w.message.c_str());
    const kelvor::IntervalResult& q100 = r.intervals.back();
    std::printf("%s: Q100 = %.0f %s (90%% limits %.0f to %.0f), standard error %.1f%%, %zu stations\n",
                site.name.c_str(), static_cast<double>(q100.estimate), kelvor::discharge_label(r.units), static_cast<double>(q100.limits[0].lower),
                static_cast<double>(q100.limits[0].upper), static_cast<double>(q100.percent_error), r.pool.size());
  }
  return status;
}
