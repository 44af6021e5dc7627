/*
 * Gives the subcommands their messages, their choice of data folder and their progress line.
 * Messages and progress go to standard error, so they do not mix with results on standard output.
 * A folder that cannot be used is thrown as a UsageError and not printed here. Progress counts
 * time from its construction, redraws one line at each show, and needs finish to end that line.
 */
#include "cli/common.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

#include <sys/stat.h>

namespace fs = std::filesystem;

namespace cli {

void print_error(const std::string& message) { std::fprintf(stderr, "kelvor: error: %s\n", message.c_str()); }

void print_warning(const std::string& message) {
  std::fprintf(stderr, "kelvor: warning: %s\n", message.c_str());
}

std::string resolve_data_dir(const std::string& option) {
  std::error_code ec;
  if (!option.empty()) {
    if (!fs::is_directory(option, ec)) throw UsageError("--data: '" + option + "' is not a folder");
    if (!fs::is_regular_file(fs::path(option) / "mv664.dat", ec))
      throw UsageError("--data: '" + option + "' holds no station database (mv664.dat)");
    return option;
  }
  // Without --data, a database in the working folder comes before the bundled one.
  if (fs::is_regular_file("mv664.dat", ec)) return ".";
  // The bundled data set: where the build put it, else beside the program
  // (a build folder inside the source tree, or an installed share folder).
  std::vector<fs::path> candidates = {KELVOR_BUNDLED_DATA};
  // For a program at /src/build/kelvor the first candidate is /src/build/../data, returned as
  // /src/data. If the link cannot be read, only the built-in path is tried.
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (!ec) {
    candidates.push_back(exe.parent_path() / ".." / "data");
    candidates.push_back(exe.parent_path() / ".." / "share" / "kelvor" / "data");
  }
  for (const fs::path& c : candidates)
    if (fs::is_regular_file(c / "mv664.dat", ec)) return c.lexically_normal().string();
  throw UsageError("no station database: the working directory holds no mv664.dat and the bundled data set (" +
                   std::string(KELVOR_BUNDLED_DATA) + ") is not there; name a folder with --data");
}

bool stderr_is_terminal() { return ::isatty(2) == 1; }

Progress::Progress(std::size_t total, std::string unit)
    : total_(total), unit_(std::move(unit)), start_(std::chrono::steady_clock::now()) {}

void Progress::show(std::size_t done, const std::string& detail) {
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  // Nothing is drawn in the first second, so quick runs stay quiet; once drawn, the line keeps
  // being updated.
  if (!stderr_is_terminal() || (secs < 1.0 && !shown_)) return;
  const double rate = secs > 0 ? static_cast<double>(done) / secs : 0.0;
  const double left = rate > 0 ? static_cast<double>(total_ - done) / rate : 0.0;
  constexpr std::size_t WIDTH = 30;
  // Multiplying first keeps the integer division useful: 50 of 200 gives 30 * 50 / 200 = 7 marks.
  // done must not exceed total_, or the padding length would wrap.
  const std::size_t filled = total_ > 0 ? WIDTH * done / total_ : WIDTH;
  std::fprintf(stderr, "\r[%s%s] %zu/%zu %s, %.0f per second, %.0f s left%s%s   ",
               std::string(filled, '#').c_str(), std::string(WIDTH - filled, ' ').c_str(), done, total_,
               unit_.c_str(), rate, left, detail.empty() ? "" : ", ", detail.c_str());
  std::fflush(stderr);
  shown_ = true;
}

void Progress::finish(const std::string& detail) {
  show(total_, detail);
  // The newline is needed only if a line was drawn.
  if (shown_) {
    std::fputc('\n', stderr);
    std::fflush(stderr);
  }
}

}  // namespace cli
