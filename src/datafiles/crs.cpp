/*
 * Turns a coordinate system's text into the form kept in crs.txt, and reads that file back. Both
 * directions share one set of rules, because data_crs passes what it read through crs_file_text.
 * Only a path that does not exist gives the default; other failures become a CrsFileError naming
 * the path.
 */
#include "datafiles/crs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kelvor::detail::datafiles {

namespace {

// NUL is not among the blanks, so it survives trimming for crs_file_text to reject.
std::string trimmed(const std::string& s) {
  const char* blanks = " \t\r\n";
  const std::size_t a = s.find_first_not_of(blanks);
  if (a == std::string::npos) return "";
  return s.substr(a, s.find_last_not_of(blanks) - a + 1);
}

}  // namespace

std::string crs_file_text(const std::string& text) {
  const std::string t = trimmed(text);
  if (t.empty()) throw CrsFileError("an empty coordinate system");
  if (t.size() > CRS_MAX_BYTES) throw CrsFileError("a coordinate system of more than 64 KiB");
  if (t.find('\0') != std::string::npos) throw CrsFileError("a coordinate system with a NUL byte");
  return t + "\n";
}

DataCrs data_crs(const std::string& dir) {
  const std::string path = (dir.empty() ? std::string(".") : dir) + "/" + CRS_FILE;
  // Non-blocking: a FIFO put in its place must not stop the run on its open.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    // ENOENT also covers a missing folder, which therefore yields the default with stated false.
    if (errno == ENOENT) return {DEFAULT_CRS, false};
    throw CrsFileError("cannot read '" + path + "': " + std::strerror(errno));
  }
  struct stat st {};
  std::string text;
  // Failures are collected here instead of thrown, so that the descriptor is closed on every path.
  std::string problem;
  if (::fstat(fd, &st) != 0) {
    problem = std::strerror(errno);
  } else if (!S_ISREG(st.st_mode)) {
    problem = "it is not a regular file";
  } else if (static_cast<unsigned long long>(st.st_size) > CRS_MAX_BYTES) {
    problem = "it holds more than 64 KiB";
  } else {
    char buf[4096];
    for (;;) {
      const ssize_t n = ::read(fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        problem = std::strerror(errno);
        break;
      }
      if (n == 0) break;
      text.append(buf, static_cast<std::size_t>(n));
      if (text.size() > CRS_MAX_BYTES) {
        problem = "it holds more than 64 KiB";  // it grew while read
        break;
      }
    }
  }
  ::close(fd);
  if (problem.empty()) {
    try {
      // The second trim drops the newline crs_file_text appends.
      return {trimmed(crs_file_text(text)), true};
    } catch (const CrsFileError& e) {
      // A file of blanks only ends as "cannot read '...': it holds an empty coordinate system".
      problem = std::string("it holds ") + e.what();
    }
  }
  throw CrsFileError("cannot read '" + path + "': " + problem);
}

}  // namespace kelvor::detail::datafiles
