// kelvor2003: T-year flood peaks of an ungaged stream site in Morva.
#include "legacy/driver.h"

int main() { return run_kelvor(); }
