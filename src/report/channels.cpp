/*
 * Reads and writes text line by line through shared global channels, each backed by a file or a
 * memory string, with memory taking precedence. Opening a channel first closes its previous file;
 * the standard streams are only detached, never closed.
 */
#include "report/channels.h"

OutChannel g_console{stdout, nullptr, "console"};
OutChannel g_full;
OutChannel g_summary;
OutChannel g_stadat;
InChannel g_keyboard{stdin, nullptr, 0, "console"};

// A channel with neither memory nor file drops the line silently.
void emit_record(OutChannel& ch, std::string_view line) {
  if (ch.memory) {
    ch.memory->append(line);
    ch.memory->push_back('\n');
  } else if (ch.file) {
    std::fwrite(line.data(), 1, line.size(), ch.file);
    std::fputc('\n', ch.file);
  }
}

bool open_out(OutChannel& ch, const std::string& path) {
  close_out(ch);
  ch.name = path;
  ch.file = std::fopen(path.c_str(), "w");
  return ch.file != nullptr;
}

void close_out(OutChannel& ch) {
  if (ch.file && ch.file != stdout && ch.file != stderr) std::fclose(ch.file);
  ch.file = nullptr;
}

bool open_in(InChannel& ch, const std::string& path) {
  close_in(ch);
  ch.name = path;
  ch.memory = nullptr;
  ch.memory_pos = 0;
  ch.file = std::fopen(path.c_str(), "r");
  return ch.file != nullptr;
}

void close_in(InChannel& ch) {
  if (ch.file && ch.file != stdin) std::fclose(ch.file);
  ch.file = nullptr;
}

bool read_record(InChannel& ch, std::string& line) {
  line.clear();
  if (ch.memory) {
    const std::string& m = *ch.memory;
    if (ch.memory_pos >= m.size()) return false;
    std::size_t end = m.find('\n', ch.memory_pos);
    // A last line without a newline still counts. "a\n\nb" yields "a", an empty line and "b", then
    // false.
    if (end == std::string::npos) end = m.size();
    line.assign(m, ch.memory_pos, end - ch.memory_pos);
    ch.memory_pos = end + 1;
  } else {
    if (!ch.file) return false;
    if (ch.file == stdin) std::fflush(stdout);  // a prompt must show before the answer is awaited
    int c = std::getc(ch.file);
    // False means that nothing was left to read; an empty line returns true.
    if (c == EOF) return false;
    while (c != EOF && c != '\n') {
      line.push_back(static_cast<char>(c));
      c = std::getc(ch.file);
    }
  }
  // Removes the carriage return of CRLF line ends.
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return true;
}

void flush_all_channels() {
  for (OutChannel* ch : {&g_console, &g_full, &g_summary, &g_stadat})
    if (ch->file) std::fflush(ch->file);
}
