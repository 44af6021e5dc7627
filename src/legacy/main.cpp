// kelvor2003: T-year flood peaks of an ungaged stream site in Morva.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "legacy/driver.h"

namespace {

// A standard descriptor closed at start would be handed to the first report
// opened, which would then take the console dialogue (or be read as the
// keyboard). Each closed one is opened on /dev/null instead.
void fill_closed_standard_descriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    int got = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    // open takes the lowest free descriptor, which is fd when those below it
    // are open; otherwise it is moved there.
    if (got >= 0 && got != fd) {
      dup2(got, fd);
      close(got);
    }
  }
}

}  // namespace

int main() {
  fill_closed_standard_descriptors();
  return run_kelvor();
}
