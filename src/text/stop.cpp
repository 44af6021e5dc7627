/*
 * Both fatal_stop and read_error_stop end in stop_run, which flushes the channels, then throws or
 * exits.
 */
#include "text/stop.h"

#include <cstdio>
#include <cstdlib>

#include "text/channels.h"
#include "text/textfmt.h"

namespace {
bool throw_instead_of_exit = false;
}

void stop_throws_for_tests(bool on) { throw_instead_of_exit = on; }

void stop_run(int status) {
  flush_all_channels();
  // Unwinds the callers' local objects, which std::exit below would leave undestroyed.
  if (throw_instead_of_exit) throw RunStopped{status};
  std::exit(status);  // exit closes the report files; their contents are kept
}

void fatal_stop() { stop_run(EXIT_FATAL); }

void read_error_stop(std::string_view message) {
  write_free(g_console, {message});
  stop_run(EXIT_READ_ERROR);
}
