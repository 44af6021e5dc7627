// The GIS module, loaded on first use (see gis/gis.h for why it is a module).
#pragma once

#include <string>

#include "gis/gis.h"

namespace kelvor::gis {

// The module's functions, loaded once: from beside the program (a build
// folder) or from the library folder's kelvor/ (an installed kelvor). Null with `error`
// saying why (a build without GIS formats, a missing or foreign module).
// Every front end that reads or writes layers loads it here.
const Api* module(std::string& error);

// Whether this build has the GIS formats at all.
bool built_with_gis();

}  // namespace kelvor::gis
