#include "kelvor2003/console_channels.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "text/files.h"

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

namespace {

// A report written to a temporary beside its file and renamed over it when
// the program ends, so that a run cut short by a signal leaves the old
// report as it was. A signal handler reads the slots: a path is complete
// before its slot is armed.
struct PendingReport {
  OutChannel* channel = nullptr;
  char temp[PATH_MAX] = {};
  std::string target;
  volatile std::sig_atomic_t armed = 0;
};
PendingReport g_pending[3];

constexpr int ENDING_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

extern "C" void remove_reports_and_end(int sig) {
  for (PendingReport& p : g_pending)
    if (p.armed) ::unlink(p.temp);
  // Ended by the signal itself, as it would have been without the handler.
  std::signal(sig, SIG_DFL);
  std::raise(sig);
}

void hold_ending_signals(bool hold) {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : ENDING_SIGNALS) sigaddset(&set, sig);
  sigprocmask(hold ? SIG_BLOCK : SIG_UNBLOCK, &set, nullptr);
}

void catch_ending_signals() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  for (int sig : ENDING_SIGNALS) {
    struct sigaction old {};
    // A signal the caller ignores (nohup, a background job) stays ignored.
    if (::sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
    struct sigaction sa {};
    sa.sa_handler = remove_reports_and_end;
    sigemptyset(&sa.sa_mask);
    ::sigaction(sig, &sa, nullptr);
  }
}

mode_t current_umask() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return mask;
}

// Renames the report's temporary over its file; false when it cannot be.
bool put_report_in_place(OutChannel& ch) {
  for (PendingReport& p : g_pending) {
    if (p.channel != &ch || !p.armed) continue;
    const bool ok = std::rename(p.temp, p.target.c_str()) == 0;
    if (!ok) ::unlink(p.temp);
    p.armed = 0;
    p.channel = nullptr;
    return ok;
  }
  return true;
}

}  // namespace

bool open_report(OutChannel& ch, const std::string& path) {
  struct stat st {};
  // A device or a FIFO is written where it is; a name that cannot be
  // opened fails as it always has.
  if (path.empty() || path.find('\0') != std::string::npos ||
      (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)))
    return open_out(ch, path);
  const bool existed = ::stat(path.c_str(), &st) == 0;
  if (existed && ::access(path.c_str(), W_OK) != 0) return false;
  const std::string target = file_of(path).string();
  const std::size_t slash = target.rfind('/');
  const std::string dir = slash == std::string::npos ? std::string(".") : target.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
  std::string pattern = (dir == "." ? std::string() : dir) + "." + base.substr(0, 200) + ".tmp.XXXXXX";
  PendingReport* slot = nullptr;
  for (PendingReport& p : g_pending)
    if (!p.armed && !slot) slot = &p;
  if (!slot || pattern.size() >= PATH_MAX) return open_out(ch, path);
  catch_ending_signals();
  hold_ending_signals(true);
  const int fd = ::mkstemp(pattern.data());
  if (fd < 0) {
    hold_ending_signals(false);
    return open_out(ch, path);  // a folder we may not add to: in place, as before
  }
  std::memcpy(slot->temp, pattern.c_str(), pattern.size() + 1);
  slot->target = target;
  slot->channel = &ch;
  slot->armed = 1;
  hold_ending_signals(false);
  // The report keeps the old file's owner and mode; a new one gets a new file's.
  if (existed) {
    if (::fchown(fd, st.st_uid, st.st_gid) != 0) { /* not ours to give away: keep our own */ }
    ::fchmod(fd, st.st_mode & 07777);
  } else {
    ::fchmod(fd, 0666 & ~current_umask());
  }
  close_out(ch);
  ch.name = path;
  ch.failed = false;
  ch.file = ::fdopen(fd, "w");
  if (!ch.file) {
    ::close(fd);
    ::unlink(slot->temp);
    slot->armed = 0;
    return false;
  }
  return true;
}

int close_all_channels(int status) {
  struct Report {
    OutChannel* channel;
    const char* label;
  };
  // In the opening order, as the open failures are checked.
  const Report reports[3] = {{&g_stadat, "STATION DATA"}, {&g_summary, "SUMMARY"}, {&g_full, "FULL"}};
  std::string lines;
  // Every report is put in place, all of them or (on a signal before) none.
  hold_ending_signals(true);
  bool placed[3];
  for (int k = 0; k < 3; ++k) {
    const bool closed = close_out(*reports[k].channel);
    placed[k] = put_report_in_place(*reports[k].channel) && closed;
  }
  hold_ending_signals(false);
  for (int k = 0; k < 3; ++k) {
    const Report& r = reports[k];
    if (placed[k]) continue;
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
