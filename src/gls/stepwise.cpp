// Placeholder: replaced when this stage is built.
#include "gls/stepwise.h"
void setup_interval() {}
void stepwise() {}
