// Placeholder: replaced when this stage is built.
#include "report/regression_report.h"
// Does nothing with its arguments and writes no output; the two float references keep the values
// the caller gave them.
void output(int32_t, int32_t, const float*, const float*, const float*, const float*, const float*,
            const float*, const float*, const float*, const float*, const char (*)[8],
            const char (*)[8], float, float, float, float, float&, float&, int32_t, int32_t,
            const char*, char, int32_t) {}
