// Placeholder: replaced when this stage is built.
#include "data/preliminaries.h"
void preliminaries(int32_t&, float*, float*, float[3], char) {}
