// The floor of a one-site run: a static program that maps the data files of
// the working directory (mv664.dat, rec664.txt, kelvor_info.txt) and touches
// every page of them, and does nothing else. Whatever a run costs above this
// is its own work, start-up and page faults of its own binary included.
// Prints one checksum so that nothing is optimised away; exit status 1 when a
// file cannot be mapped.
#include <cstdio>

#include "floor_pages.h"

int main() {
  const long total = floor_pages::touch_data_files();
  if (total < 0) {
    std::fprintf(stderr, "floor_map: cannot map the data files of the working directory\n");
    return 1;
  }
  std::printf("%ld\n", total);
  return 0;
}
