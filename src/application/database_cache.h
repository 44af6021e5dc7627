// Images of loaded databases kept between runs of `kelvor`, so that a run on
// unchanged files reads one image instead of parsing them. The folder is
// $XDG_CACHE_HOME/kelvor, else ~/.cache/kelvor, never the data folder; one
// image per data folder (its real path) and unit system, keyed on both text
// files' size, modification time, status change time, inode and device, and
// checksummed. Any write to a file, and any setting of its modification time,
// moves its status change time, so a changed file never matches its image;
// files changed in the last few seconds get no image, so that a change within
// a coarse file system's time step cannot hide either. Anything wrong with an
// image (another key, damaged, cut, another format) makes the run parse the
// text and write a new one. The interactive program always parses the text.
//
// The cache is input like any other: the folder is used only when it is ours
// and no one else can write it (else a line on standard error says why, and
// the run parses the text); an image is read only when it is a regular file
// of ours, never through a link, never waiting on a FIFO, its size checked
// against its header before the rest is read, and every value checked as the
// loader checks it. Images are written to a new file and renamed over the
// name. A change made through a shared writable mapping of a text file may
// leave its size and times as they were: such a change is not seen (--no-cache
// parses the text).
#pragma once

#include <chrono>
#include <string>

#include "kelvor/engine.h"

namespace kelvor::app {

// The cache folder, created when missing; empty when there is none to use
// (no home, a folder that cannot be made, or one that is not to be trusted).
std::string cache_folder();

// How long a text file must have stayed unchanged before its database gets
// an image: a file system keeps times to a second or two at worst.
constexpr std::chrono::milliseconds CACHE_SETTLE_WINDOW{2500};

// The database of `dir` in `units`, through the cache when `use_cache`; the
// same outcome (database, or error) as kelvor::load_database either way.
// Files changed less than `settle` ago get no image (tests shorten it; a
// real run keeps the default).
kelvor::LoadOutcome load_database_cached(const std::string& dir, kelvor::Units units, bool use_cache,
                                         std::chrono::nanoseconds settle = CACHE_SETTLE_WINDOW);

}  // namespace kelvor::app
