/*
 * Prints messages on standard error, tests the standard streams and draws the progress line, whose
 * state passes from show() to finish() through shown_.
 */
#include "cli/common.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <vector>

#include <sys/stat.h>

namespace fs = std::filesystem;

namespace cli {

void print_error(const std::string& message) { std::fprintf(stderr, "kelvor: error: %s\n", message.c_str()); }

void print_warning(const std::string& message) {
  std::fprintf(stderr, "kelvor: warning: %s\n", message.c_str());
}

bool standard_output_failed() {
  std::cout.flush();
  // ferror also catches an earlier failed write that this flush would not report.
  const bool bad = std::fflush(stdout) != 0 || std::ferror(stdout) || !std::cout.good();
  return bad;
}

bool stderr_is_terminal() { return ::isatty(2) == 1; }

Progress::Progress(std::size_t total, std::string unit)
    : total_(total), unit_(std::move(unit)), start_(std::chrono::steady_clock::now()) {}

void Progress::show(std::size_t done, const std::string& detail) {
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  // Once a line has been drawn, the one-second wait no longer applies.
  if (!stderr_is_terminal() || (secs < 1.0 && !shown_)) return;
  const double rate = secs > 0 ? static_cast<double>(done) / secs : 0.0;
  // The subtraction is unsigned, so done must not exceed total_.
  const double left = rate > 0 ? static_cast<double>(total_ - done) / rate : 0.0;
  constexpr std::size_t WIDTH = 30;
  // Integer division: 50 of 200 fills 30 * 50 / 200 = 7 cells. A total of 0 fills the bar instead
  // of dividing by zero.
  const std::size_t filled = total_ > 0 ? WIDTH * done / total_ : WIDTH;
  std::fprintf(stderr, "\r[%s%s] %zu/%zu %s, %.0f per second, %.0f s left%s%s   ",
               std::string(filled, '#').c_str(), std::string(WIDTH - filled, ' ').c_str(), done, total_,
               unit_.c_str(), rate, left, detail.empty() ? "" : ", ", detail.c_str());
  std::fflush(stderr);
  shown_ = true;
}

void Progress::finish(const std::string& detail) {
  show(total_, detail);
  if (shown_) {
    std::fputc('\n', stderr);
    std::fflush(stderr);
  }
}

}  // namespace cli
