// Station database loader.
#pragma once

#include <cstdint>

// Writes the FULL heading, loads mv664.dat into station_table (700 x 18, ld 700;
// converted to metric when unit_code is 'M') and rec664.txt into mcon (700 x 700,
// ld 700, mirrored), sets n_read and the standard deviations char_sd of log
// drainage area, log slope and log shape.
void preliminaries(int32_t& n_read, float* station_table, float* mcon, float char_sd[3],
                   char unit_code);
