// Placeholder: replaced when this stage is built.
#include "gls/covariance.h"
void dist_correlation(int, float, float, const float*, const float*, float*) {}
void build_covariance() {}
