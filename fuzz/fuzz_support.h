// Shared pieces of the fuzz targets: memory channels and the check of a stop.
#pragma once

#include <cstdint>
#include <string>

#include "core/records.h"
#include "text/channels.h"
#include "text/diagnostics.h"

// A memory channel over `content`.
inline kelvor::detail::InChannel memory_channel(const std::string& content, const char* name = "fuzz input") {
  kelvor::detail::InChannel ch;
  ch.memory = &content;
  ch.name = name;
  return ch;
}

// A stop may only come from a read (status 2) or a fatal condition (status 1),
// and it must bring the lines that tell the user why.
inline void check_stop(const kelvor::detail::StopError& s) {
  if (s.info.status != kelvor::detail::EXIT_READ_ERROR && s.info.status != kelvor::detail::EXIT_FATAL) __builtin_trap();
  if (s.info.console_lines.empty() || s.info.message.empty()) __builtin_trap();
}

// A whole matrix of concurrent years for a database of up to MAX_ROWS
// stations: 14 years everywhere, in the file's own layout.
inline const std::string& full_matrix() {
  static const std::string rec = [] {
    std::string r;
    for (int i = 1; i <= kelvor::detail::MAX_ROWS; ++i)
      for (int j = 1; j <= i; ++j) r += (j % 20 == 0 || j == i) ? "  14\n" : "  14";
    return r;
  }();
  return rec;
}
