/*
 * Carries the picture options of a command from the parsed file names to the written files. An
 * option left out leaves its name empty, its pointer null and its picture undrawn, so
 * write_pictures needs no other record of the choice.
 */
#include "cli/pictures.h"

#include "application/pictures.h"
#include "cli/commands.h"
#include "cli/common.h"

namespace cli {

// CLI11 stores into these strings during the parse, so `out` must outlive it.
void add_picture_options(CLI::App* app, PictureOutputs& out) {
  app->add_option("--svg-curve", out.svg_curve, "Write the frequency curve with its limits as SVG to FILE")
      ->check(output_name());
  app->add_option("--svg-map", out.svg_map, "Write the pool on a map as SVG to FILE")->check(output_name());
  app->add_option("--html", out.html, "Write a one-page HTML report (curve, map, tables) to FILE")
      ->check(output_name());
}

// The pointers refer to what add returns, which must still exist when write_pictures runs.
PictureFiles add_picture_outputs(OutputSet& outputs, const PictureOutputs& names) {
  PictureFiles f;
  if (!names.svg_curve.empty()) f.svg_curve = &outputs.add("--svg-curve", names.svg_curve);
  if (!names.svg_map.empty()) f.svg_map = &outputs.add("--svg-map", names.svg_map);
  if (!names.html.empty()) f.html = &outputs.add("--html", names.html);
  return f;
}

void write_pictures(const PictureFiles& files, const SiteOutcome& o, const kelvor::Database& db,
                    const std::vector<std::pair<std::string, std::string>>& options) {
  if (files.svg_curve) files.svg_curve->write(kelvor::app::curve_svg(o, db));
  if (files.svg_map) files.svg_map->write(kelvor::app::map_svg(o, db));
  if (files.html) files.html->write(kelvor::app::report_html(o, db, options));
}

}  // namespace cli
