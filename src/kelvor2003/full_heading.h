// Heading of the FULL output.
#pragma once

#include "core/units.h"

// Writes the FULL-output heading, the important-note block (FULL output, then
// the console) and the units line for `units`.
void write_full_heading(kelvor::Units units);
