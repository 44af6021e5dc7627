// Shared by the floor programs: map a file and touch every page of it.
#pragma once

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <initializer_list>

namespace floor_pages {

// The read-only mapping of a regular file (no link followed), or null; size 0
// maps nothing and returns a non-null empty view.
struct Mapped {
  const unsigned char* bytes = nullptr;
  size_t size = 0;
  bool ok = false;
};

inline Mapped map_file(const char* name) {
  Mapped m;
  // Non-blocking, so that a FIFO in place of a file is refused, not waited on.
  const int fd = open(name, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return m;
  struct stat sb {};
  if (fstat(fd, &sb) != 0 || !S_ISREG(sb.st_mode)) {
    close(fd);
    return m;
  }
  m.size = static_cast<size_t>(sb.st_size);
  m.ok = true;
  if (m.size > 0) {
    void* map = mmap(nullptr, m.size, PROT_READ, MAP_PRIVATE, fd, 0);
    if (map == MAP_FAILED) m.ok = false;
    else m.bytes = static_cast<const unsigned char*>(map);
  }
  close(fd);
  return m;
}

// Sum of one byte per page (and the last byte) of the file; -1 when it
// cannot be mapped. The mapping stays, as a run's would.
inline long touch_pages(const char* name) {
  const Mapped m = map_file(name);
  if (!m.ok) return -1;
  if (m.size == 0) return 0;
  const long page = sysconf(_SC_PAGESIZE);
  const volatile unsigned char* bytes = m.bytes;
  long sum = 0;
  for (size_t at = 0; at < m.size; at += static_cast<size_t>(page)) sum += bytes[at];
  return sum + bytes[m.size - 1];
}

// Touches the three data files of the working directory; -1 when one is missing.
inline long touch_data_files() {
  long total = 0;
  for (const char* name : {"mv664.dat", "rec664.txt", "kelvor_info.txt"}) {
    const long s = touch_pages(name);
    if (s < 0) return -1;
    total += s;
  }
  return total;
}

}  // namespace floor_pages
