// Heading of the FULL output.
#pragma once

// Writes the FULL-output heading, the important-note block (FULL output, then
// the console) and the units line for `unit_code` ('M' metric, else English).
void write_full_heading(char unit_code);
