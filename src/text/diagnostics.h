// Warnings and stops as values.
//
// A stage that meets a condition it cannot go on from throws StopError; the
// front end (or the engine's entry point, for library callers) catches it. A
// stage that goes on after a condition worth telling adds a Diagnostic to the
// log it was handed. Both carry the console lines the interactive program
// prints for them, exactly as it prints them, and a plain message for other
// front ends. Nothing here depends on any other module.
#pragma once

#include <exception>
#include <string>
#include <utility>
#include <vector>

namespace kelvor::detail {

constexpr int EXIT_NORMAL = 0;
constexpr int EXIT_FATAL = 1;       // a fatal condition detected by the program
constexpr int EXIT_READ_ERROR = 2;  // unreadable input or end of input

struct Diagnostic {
  std::string stage;                       // which stage: "decomp", "secant", "covariance", ...
  std::string message;                     // one line for people, without "ERROR--"
  std::vector<std::string> console_lines;  // what the interactive program prints
};

struct StopInfo {
  int status = EXIT_FATAL;  // the interactive program's exit status
  std::string stage;
  std::string message;
  std::vector<std::string> console_lines;
};

struct StopError : std::exception {
  StopInfo info;
  explicit StopError(StopInfo i) : info(std::move(i)) {}
  const char* what() const noexcept override { return info.message.c_str(); }
};

// Ends the current stage: the lines are printed by whoever catches it.
[[noreturn]] inline void stop(int status, std::string stage, std::string message,
                              std::vector<std::string> console_lines = {}) {
  throw StopError(StopInfo{status, std::move(stage), std::move(message), std::move(console_lines)});
}

// The warnings of one piece of work, in the order they arose.
struct DiagnosticLog {
  std::vector<Diagnostic> entries;
  void warn(std::string stage, std::string message, std::vector<std::string> console_lines) {
    entries.push_back(Diagnostic{std::move(stage), std::move(message), std::move(console_lines)});
  }
};

}  // namespace kelvor::detail
