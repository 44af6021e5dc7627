// Placeholder: replaced when this stage is built.
#include "gls/gls_fit.h"
float wls(float) { return 0.0f; }
void secant(float (*)(float)) {}
