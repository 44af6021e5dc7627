// Placeholder: replaced when this stage is built.
#include "selection/selection.h"
void indexx(int32_t, const float*, int32_t*) {}
void select_stations() {}
