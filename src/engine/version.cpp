/*
 * Hands callers the version string fixed when this source is compiled.
 */
#include "kelvor/version.h"

namespace kelvor {

const char* version() { return KELVOR_VERSION_STRING; }

}  // namespace kelvor
