// Placeholder: replaced when this stage is built.
#include "gls/kernels.h"
void mltply(float*, const float*, const float*, int, int, int, int, int, int) {}
void decomp(int, int, const float*, float*) {}
void invert(int, int, float&, float*, const float*) {}
