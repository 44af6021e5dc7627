// Units of a run: the database is converted on load, and the site is described
// in them. The one enum is the public one; the modules below the engine name it
// without the namespace.
#pragma once

#include "kelvor/units.h"

namespace kelvor::detail {

using kelvor::Units;

}  // namespace kelvor::detail
