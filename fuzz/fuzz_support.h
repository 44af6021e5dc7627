// Shared set-up of the fuzz targets: reads and stops that return to the target.
#pragma once

#include <cstdint>
#include <string>

#include "core/stop.h"
#include "report/channels.h"

// Points the console and the reports at memory (emptied on every call) and
// makes every stop throw RunStopped, so that a read-error stop returns to the
// fuzz target instead of ending the process.
inline void capture_output() {
  static std::string console, full, summary, stadat;
  static bool done = false;
  if (!done) {
    stop_throws_for_tests(true);
    g_console.memory = &console;
    g_full.memory = &full;
    g_summary.memory = &summary;
    g_stadat.memory = &stadat;
    done = true;
  }
  console.clear();
  full.clear();
  summary.clear();
  stadat.clear();
}

// A memory channel over `content`.
inline InChannel memory_channel(const std::string& content) {
  InChannel ch;
  ch.memory = &content;
  ch.name = "fuzz input";
  return ch;
}

// A stop may only come from a read (status 2) or a fatal condition (status 1).
inline void check_status(const RunStopped& s) {
  if (s.status != EXIT_READ_ERROR && s.status != EXIT_FATAL) __builtin_trap();
}
