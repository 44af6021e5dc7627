#include "kelvor2003/console_channels.h"

#include <cstdio>
#include <string>
#include <vector>

#include "core/constants.h"
#include "text/diagnostics.h"
#include "text/textfmt.h"

using namespace kelvor::detail;

namespace {

OutChannel console_channel() {
  OutChannel ch;
  ch.file = stdout;
  ch.name = "console";
  ch.borrowed = true;
  return ch;
}

InChannel keyboard_channel() {
  InChannel ch;
  ch.file = stdin;
  ch.name = "console";
  ch.keyboard = true;
  ch.prompt = stdout;
  return ch;
}

}  // namespace

OutChannel g_console = console_channel();
OutChannel g_full;
OutChannel g_summary;
OutChannel g_stadat;
InChannel g_keyboard = keyboard_channel();

void flush_all_channels() {
  for (OutChannel* ch : {&g_console, &g_full, &g_summary, &g_stadat})
    if (ch->file) std::fflush(ch->file);
}

void fatal_stop() { stop(EXIT_FATAL, "dialogue", "fatal condition"); }

int close_all_channels(int status) {
  struct Report {
    OutChannel* channel;
    const char* label;
  };
  // In the opening order, as the open failures are checked.
  const Report reports[3] = {{&g_stadat, "STATION DATA"}, {&g_summary, "SUMMARY"}, {&g_full, "FULL"}};
  std::string lines;
  for (const Report& r : reports) {
    if (close_out(*r.channel)) continue;
    // The name as the open failures show it: the typed 30-character field.
    std::string name = r.channel->name;
    name.resize(ANSWER_LEN, ' ');
    lines += render_free({"ERROR--Could not write ", r.label, " output file ", name});
  }
  for (const std::string& line : split_lines(lines)) emit_record(g_console, line);
  if (!flush_out(g_console)) {
    lines += render_free({"ERROR--Could not write the console output (standard output)"});
    std::fputs(lines.c_str(), stderr);
    std::fflush(stderr);
  } else if (lines.empty()) {
    return status;
  }
  return status == EXIT_NORMAL ? EXIT_FATAL : status;
}
