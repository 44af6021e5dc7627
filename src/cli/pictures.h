// The pictures of `kelvor estimate`: the frequency curve and the pool map as
// SVG, and the one-page HTML report, drawn from the engine's result.
#pragma once

#include <CLI/CLI.hpp>

#include <string>
#include <vector>

#include "cli/results.h"
#include "kelvor/engine.h"

namespace cli {

struct PictureOutputs {
  std::string svg_curve;
  std::string svg_map;
  std::string html;
};

void add_picture_options(CLI::App* app, PictureOutputs& out);

// Writes each picture asked for, each whole or not at all (throws Failure
// naming the file); `options` are shown on the HTML page as given.
void write_pictures(const PictureOutputs& out, const SiteOutcome& o, const kelvor::Database& db,
                    const std::vector<std::pair<std::string, std::string>>& options);

}  // namespace cli
