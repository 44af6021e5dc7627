// Images of loaded databases kept between runs of `kelvor`, so that a run on
// unchanged files skips parsing them. The folder is $XDG_CACHE_HOME/kelvor,
// else ~/.cache/kelvor, never the data folder; one image per data folder and
// unit system, keyed on both text files' size, modification time and content
// hash. The text is read and hashed on every run: an image is used only for
// the very bytes it was made from, and anything wrong with it (another key, a
// damaged or cut file, another format) makes the run parse the text and write
// a new image. The interactive program always parses the text.
#pragma once

#include <string>

#include "kelvor/engine.h"

namespace cli {

// The cache folder, created when missing; empty when there is none to use
// (no home, or a folder that cannot be made).
std::string cache_folder();

// The database of `dir` in `units`, through the cache when `use_cache`; the
// same outcome (database, or error) as kelvor::load_database either way.
kelvor::LoadOutcome load_database_cached(const std::string& dir, kelvor::Units units, bool use_cache);

}  // namespace cli
