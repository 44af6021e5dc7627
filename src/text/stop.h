// Ending a run.
//
// A fatal condition writes its own message lines to the console and then calls
// fatal_stop; a read that fails where nobody recovers calls read_error_stop.
// Either way the process ends at once and everything already written to the
// report files stays there, flushed.
#pragma once

#include <string_view>

constexpr int EXIT_NORMAL = 0;
constexpr int EXIT_FATAL = 1;       // a fatal condition detected by the program
constexpr int EXIT_READ_ERROR = 2;  // unreadable input or end of input

// Flushes every open channel and ends the process with the given status.
[[noreturn]] void stop_run(int status);

// Ends the run after a fatal condition whose lines the caller has written.
[[noreturn]] void fatal_stop();

// Writes `message` (which begins "ERROR--") to the console as a free-form line
// and ends the run with EXIT_READ_ERROR.
[[noreturn]] void read_error_stop(std::string_view message);

// Thrown instead of ending the process once a test has called
// stop_throws_for_tests(true), so that a test can look at what was written.
struct RunStopped {
  int status;
};
void stop_throws_for_tests(bool on);
