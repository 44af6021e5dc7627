// The layer options of `kelvor batch` as the command line judges them before
// GDAL is involved, and what a build without the GIS formats says of a layer.
#include <gtest/gtest.h>

#include <string>

#include "support/run_command.h"

namespace {

using testing_support::CommandRun;
using testing_support::run_in;
using testing_support::ScratchDir;
using testing_support::spit_file;

const std::string CLI = KELVOR_CLI;
const std::string DATA = std::string(" --data '") + KELVOR_SOURCE_DIR + "/data'";

TEST(LayerOptions, RefusalsNameTheOptionAndWriteNothing) {
  ScratchDir dir;
  spit_file(dir.path / "s.csv", "id,lat,lon,area\nA,43.2,-101.1,125\n");
  struct Case {
    const char* args;
    const char* message;
  };
  const Case cases[] = {
      // Layer options on the plain sites table.
      {"batch s.csv -o out.csv --field area=DRNAREA", "--layer, --field, --assume-crs"},
      {"batch s.csv -o out.csv --assume-crs EPSG:4269", "are for a site layer"},
      // A layer from a table without geometry.
      {"batch s.csv -o out.gpkg", "a layer is written from a site layer"},
      {"batch s.csv -o out.csv --output-format shp", "a layer is written from a site layer"},
      {"batch s.csv --input-format kml -o out.csv", "--input-format"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const CommandRun r = run_in(dir.path, CLI + " " + c.args + DATA);
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_FALSE(std::filesystem::exists(dir.path / "out.gpkg"));
    EXPECT_FALSE(std::filesystem::exists(dir.path / "out.csv"));
  }
}

TEST(LayerOptions, ALayerNeedsTheGisFormats) {
  ScratchDir dir;
  const CommandRun r = run_in(dir.path, CLI + " batch none.gpkg -o out.gpkg" + DATA);
  EXPECT_EQ(r.status, 2) << r.err;
#ifdef KELVOR_GIS
  EXPECT_NE(r.err.find("cannot read 'none.gpkg': No such file or directory"), std::string::npos) << r.err;
#else
  EXPECT_NE(r.err.find("this kelvor was built without the GIS formats"), std::string::npos) << r.err;
#endif
  EXPECT_FALSE(std::filesystem::exists(dir.path / "out.gpkg"));
}

}  // namespace
