// End of a run: regression documentation and the STATION DATA output.
#pragma once

#include "kelvor/engine.h"

// Appends kelvor_info.txt to the FULL output (reports a missing file), then
// closes the FULL and SUMMARY outputs when the file was found.
void copy_documentation();

// Writes the pool stations of the result in natural units and as logarithms,
// with a glossary, to the STATION DATA output and closes it.
void write_station_listing(const kelvor::Result& result, const kelvor::Database& db);
