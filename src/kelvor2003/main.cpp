// kelvor2003: T-year flood peaks of an ungaged stream site in Morva.
#include "kelvor2003/driver.h"
#include "text/files.h"

using namespace kelvor::detail;

int main() {
  fill_closed_standard_descriptors();
  return run_kelvor();
}
