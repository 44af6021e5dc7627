// The pictures of `kelvor estimate`: the frequency curve and the pool map as
// SVG, and the one-page HTML report, drawn from the engine's result.
#pragma once

#include <CLI/CLI.hpp>

#include <string>
#include <vector>

#include "application/output_files.h"
#include "cli/common.h"
#include "application/results.h"
#include "kelvor/engine.h"

namespace cli {

struct PictureOutputs {
  std::string svg_curve;
  std::string svg_map;
  std::string html;
};

void add_picture_options(CLI::App* app, PictureOutputs& out);

// The pictures asked for, as outputs of the command (null when not asked for).
struct PictureFiles {
  Output* svg_curve = nullptr;
  Output* svg_map = nullptr;
  Output* html = nullptr;
};
PictureFiles add_picture_outputs(OutputSet& outputs, const PictureOutputs& names);

// Writes each picture asked for; `options` are shown on the HTML page as given.
void write_pictures(const PictureFiles& files, const SiteOutcome& o, const kelvor::Database& db,
                    const std::vector<std::pair<std::string, std::string>>& options);

}  // namespace cli
