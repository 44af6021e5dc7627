/*
 * Holds the shared console, report and keyboard channels; flushing passes over an output whose
 * file is null, and fatal_stop ends with EXIT_FATAL.
 */
#include "legacy/console_channels.h"

#include "text/diagnostics.h"

OutChannel g_console{stdout, nullptr, "console", nullptr};
OutChannel g_full;
OutChannel g_summary;
OutChannel g_stadat;
InChannel g_keyboard{stdin, nullptr, 0, "console", {}, 0, 0, nullptr};

void flush_all_channels() {
  for (OutChannel* ch : {&g_console, &g_full, &g_summary, &g_stadat})
    if (ch->file) std::fflush(ch->file);
}

void fatal_stop() { stop(EXIT_FATAL, "dialogue", "fatal condition"); }
