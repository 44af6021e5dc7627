// The interactive program's channels: the console and the three reports for
// output, the keyboard for input. They belong to this front end alone.
#pragma once

#include <string>

#include "text/channels.h"

extern kelvor::detail::OutChannel g_console;   // standard output
extern kelvor::detail::OutChannel g_full;      // FULL output
extern kelvor::detail::OutChannel g_summary;   // SUMMARY output
extern kelvor::detail::OutChannel g_stadat;    // STATION DATA output
extern kelvor::detail::InChannel g_keyboard;   // standard input

// Opens a report: written to a temporary beside the file (at the end of its
// links) and renamed over it by close_all_channels, so that the old report
// stays as it was until the run ends by any path it controls; on SIGINT,
// SIGTERM, SIGHUP or SIGQUIT the temporaries are removed. A device or FIFO is
// written in place. False when the report cannot be written.
bool open_report(kelvor::detail::OutChannel& ch, const std::string& path);

// Flushes the console and every open report file.
void flush_all_channels();

// Ends the output of a run that would end with `status`: closes the reports
// and flushes the console. A report that could not be written whole gets the
// console line " ERROR--Could not write <FULL|SUMMARY|STATION DATA> output
// file <name>"; when the console itself failed, those lines and one for the
// console go to standard error. Returns the run's exit status: `status`, or 1
// for a run that went well until a write failed.
int close_all_channels(int status);

// Ends the run after a fatal condition whose lines the caller has written:
// the driver catches it and ends with exit status 1.
[[noreturn]] void fatal_stop();
