#include "text/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace kelvor::detail {

namespace fs = std::filesystem;

fs::path file_of(const std::string& name) {
  std::error_code ec;
  fs::path p = fs::absolute(name, ec);
  if (ec) return fs::path(name).lexically_normal();
  for (int hops = 0; hops < 40; ++hops) {  // the system's own limit of links in a row
    if (!fs::is_symlink(fs::symlink_status(p, ec))) break;
    fs::path target = fs::read_symlink(p, ec);
    if (ec) break;
    p = target.is_absolute() ? target : p.parent_path() / target;
  }
  fs::path real = fs::weakly_canonical(p, ec);
  return ec ? p.lexically_normal() : real;
}

bool same_file(const std::string& a, const std::string& b) {
  std::error_code ec;
  return fs::equivalent(a, b, ec) || file_of(a) == file_of(b);
}

bool is_file_of_descriptor(const std::string& name, int fd) {
  struct stat open_file {}, named {};
  if (::fstat(fd, &open_file) != 0 || !S_ISREG(open_file.st_mode)) return false;
  return ::stat(name.c_str(), &named) == 0 && named.st_dev == open_file.st_dev && named.st_ino == open_file.st_ino;
}

void fill_closed_standard_descriptors(bool output_fails) {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // Opened for reading only, a closed standard output fails every write
    // made to it, as it would have: nothing written there is lost unseen.
    int got = ::open("/dev/null", fd == 0 || (fd == 1 && output_fails) ? O_RDONLY : O_WRONLY);
    // open takes the lowest free descriptor, which is fd when those below it
    // are open; otherwise it is moved there.
    if (got >= 0 && got != fd) {
      ::dup2(got, fd);
      ::close(got);
    }
  }
}

}  // namespace kelvor::detail
