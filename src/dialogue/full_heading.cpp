// Placeholder: replaced when this stage is built.
#include "dialogue/full_heading.h"
void write_full_heading(char) {}
