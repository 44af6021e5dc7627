// Shared set-up of the fuzz targets: reads and stops that return to the target.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "text/stop.h"
#include "text/channels.h"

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

// Writes a whole file of the working folder.
inline void write_file(const char* name, const std::string& content) {
  std::FILE* f = std::fopen(name, "wb");
  if (!f) std::abort();
  std::fwrite(content.data(), 1, content.size(), f);
  std::fclose(f);
}

// The loader reads fixed names from the working folder: moves into a fresh
// scratch folder named from `pattern` (ending in XXXXXX), removed with the two
// data files when the fuzzer ends.
inline void enter_scratch_folder(const char* pattern) {
  static char made[256];
  std::snprintf(made, sizeof made, "%s", pattern);
  if (!mkdtemp(made) || chdir(made) != 0) std::abort();
  std::atexit([] {  // leave no scratch folder behind
    std::remove("mv664.dat");
    std::remove("rec664.txt");
    rmdir(made);
  });
}
