// Pieces every subcommand of `kelvor` shares: exit statuses, the data folder,
// messages on standard error and the progress line (output files: output_files.h).
#pragma once

#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <string>

#include "application/errors.h"

namespace cli {

// The command line is a front end of the application layer: its requests,
// outcomes and writers are used here by their own names.
using namespace kelvor::app;

// Exit statuses scripts can rely on.
constexpr int EXIT_OK = 0;
constexpr int EXIT_FAILED = 1;  // the work ran but something failed (a row, a site, a check)
constexpr int EXIT_USAGE = 2;   // the command line or its values are wrong; nothing was done

// A usage error: printed as "kelvor: error: <what>" and exit status 2.
using UsageError = kelvor::app::RequestError;
// A failure of the work itself: printed the same way, exit status 1.
using Failure = kelvor::app::WorkFailure;

// "kelvor: error: <message>" on standard error.
void print_error(const std::string& message);
// "kelvor: warning: <message>" on standard error.
void print_warning(const std::string& message);

// Whether standard output has failed (flushing it first); for the commands
// whose only output is standard output.
bool standard_output_failed();

// Whether standard error is a terminal (progress lines go there only then).
bool stderr_is_terminal();

// A progress line on standard error, rewritten in place: a bar, units done of
// the total, the rate and the time left, and any detail. It shows only when
// standard error is a terminal and the work has taken more than a second.
class Progress {
 public:
  Progress(std::size_t total, std::string unit);
  void show(std::size_t done, const std::string& detail = "");
  // The last line, ended (when one was shown).
  void finish(const std::string& detail = "");

 private:
  std::size_t total_;
  std::string unit_;
  std::chrono::steady_clock::time_point start_;
  bool shown_ = false;
};

}  // namespace cli
