// Placeholder: replaced when this stage is built.
#include "dialogue/startup.h"
void startup(char (&)[30], float[3], float[3], float&, float&, float&, int32_t&, float&, float&, int32_t&, int32_t&, float&, char&) {}
