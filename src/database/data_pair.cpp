#include "database/data_pair.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <thread>

#include "database/station_image.h"
#include "text/diagnostics.h"

namespace kelvor::detail {

const char* const PAIR_JOURNAL = ".kelvor-import";

namespace {

constexpr const char* NAMES[2] = {"mv664.dat", "rec664.txt"};
constexpr const char* JOURNAL_HEAD = "kelvor-import 1";
constexpr std::size_t MAX_JOURNAL_BYTES = 4096;
constexpr std::size_t MAX_PAIR_FILE_BYTES = std::size_t{256} << 20;
constexpr int POLL_MS = 20;

struct Fd {
  int fd = -1;
  explicit Fd(int f = -1) : fd(f) {}
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int release() {
    const int f = fd;
    fd = -1;
    return f;
  }
};

std::string new_name(int k) { return std::string(".") + NAMES[k] + ".kelvor-new"; }
std::string old_name(int k) { return std::string(".") + NAMES[k] + ".kelvor-old"; }

// A file's size and checksum; absent when there is no file.
struct Print {
  uint64_t size = 0, hash = 0;
  bool operator==(const Print& o) const { return size == o.size && hash == o.hash; }
};

// The print of regular file `name` in the folder (never through a link or
// a FIFO); nullopt when there is none, `unreadable` set when there is
// something that cannot be read as a file.
std::optional<Print> print_of_fd(int fd, bool* unreadable);

std::optional<Print> print_of(int dir, const std::string& name, bool* unreadable = nullptr) {
  const Fd f(::openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (f.fd < 0) {
    if (unreadable && errno != ENOENT) *unreadable = true;
    return std::nullopt;
  }
  return print_of_fd(f.fd, unreadable);
}

std::optional<Print> print_of_fd(int fd, bool* unreadable) {
  const Fd f(::dup(fd));
  struct stat st {};
  if (f.fd < 0 || ::fstat(f.fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<uint64_t>(st.st_size) > MAX_PAIR_FILE_BYTES) {
    if (unreadable) *unreadable = true;
    return std::nullopt;
  }
  std::string bytes(static_cast<std::size_t>(st.st_size), '\0');
  std::size_t got = 0;
  while (got < bytes.size()) {
    const ssize_t n = ::pread(f.fd, bytes.data() + got, bytes.size() - got, static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (got != bytes.size()) {
    if (unreadable) *unreadable = true;
    return std::nullopt;
  }
  return Print{bytes.size(), content_hash(bytes)};
}

Print print_of_text(const std::string& text) { return Print{text.size(), content_hash(text)}; }

// What a journal says of each file: the new print, and the old one when the
// file existed.
struct Journal {
  Print fresh[2];
  std::optional<Print> old[2];
};

std::string journal_text(const Journal& j) {
  std::string out = std::string(JOURNAL_HEAD) + "\n";
  for (int k = 0; k < 2; ++k) {
    char line[160];
    if (j.old[k])
      std::snprintf(line, sizeof line, "%s %" PRIu64 " %016" PRIx64 " %" PRIu64 " %016" PRIx64 "\n", NAMES[k],
                    j.fresh[k].size, j.fresh[k].hash, j.old[k]->size, j.old[k]->hash);
    else
      std::snprintf(line, sizeof line, "%s %" PRIu64 " %016" PRIx64 " - -\n", NAMES[k], j.fresh[k].size,
                    j.fresh[k].hash);
    out += line;
  }
  return out;
}

std::optional<Journal> parse_journal(const std::string& text) {
  Journal j;
  const std::size_t nl = text.find('\n');
  if (nl == std::string::npos || text.compare(0, nl, JOURNAL_HEAD) != 0) return std::nullopt;
  std::size_t pos = nl + 1;
  for (int k = 0; k < 2; ++k) {
    const std::size_t end = text.find('\n', pos);
    if (end == std::string::npos) return std::nullopt;
    const std::string line = text.substr(pos, end - pos);
    pos = end + 1;
    char name[16];
    unsigned long long ns = 0, nh = 0, os = 0, oh = 0;
    char tail[2];
    if (std::sscanf(line.c_str(), "%15s %llu %llx %llu %llx%1s", name, &ns, &nh, &os, &oh, tail) == 5) {
      j.old[k] = Print{os, oh};
    } else if (std::sscanf(line.c_str(), "%15s %llu %llx - -%1s", name, &ns, &nh, tail) != 3) {
      return std::nullopt;
    }
    if (std::strcmp(name, NAMES[k]) != 0) return std::nullopt;
    j.fresh[k] = Print{ns, nh};
  }
  if (pos != text.size()) return std::nullopt;
  return j;
}

[[noreturn]] void cannot_settle(const std::string& dir, const std::string& why) {
  const std::string where = dir.empty() || dir == "." ? "the working folder" : "'" + dir + "'";
  const std::string msg = "the data files in " + where + " are half replaced by an import that did not finish: " + why;
  stop(EXIT_FATAL, "mv664.dat", msg, {" ERROR--" + msg});
}

void sync_dir(int dir) { ::fsync(dir); }  // a file system that cannot sync folders says EINVAL

enum class State { fresh, old, other };

// Puts right the pair after an import that died (or outlived the wait),
// from its journal. Returns normally once the names hold one whole pair.
void recover(int dir, const std::string& dir_name, const Journal& j) {
  auto state_of = [&](int k) {
    bool bad = false;
    const std::optional<Print> p = print_of(dir, NAMES[k], &bad);
    if (p && *p == j.fresh[k]) return State::fresh;
    if (!bad && ((p && j.old[k] && *p == *j.old[k]) || (!p && !j.old[k]))) return State::old;
    return State::other;
  };
  State s[2] = {state_of(0), state_of(1)};
  bool denied = false;
  auto act = [&](int r) {
    if (r != 0 && (errno == EACCES || errno == EPERM || errno == EROFS)) denied = true;
    return r == 0;
  };
  // Forward: each file not yet new from its new copy beside it.
  if (s[0] != State::old || s[1] != State::old) {
    for (int k = 0; k < 2; ++k) {
      if (s[k] == State::fresh) continue;
      const std::optional<Print> n = print_of(dir, new_name(k));
      if (n && *n == j.fresh[k] && act(::renameat(dir, new_name(k).c_str(), dir, NAMES[k]))) s[k] = State::fresh;
    }
  }
  // Else back: each file not old from its old name (or removed, when the
  // import created it).
  if (s[0] != State::fresh || s[1] != State::fresh) {
    for (int k = 0; k < 2; ++k) {
      if (s[k] == State::old) continue;
      if (j.old[k]) {
        const std::optional<Print> o = print_of(dir, old_name(k));
        if (o && *o == *j.old[k] && act(::renameat(dir, old_name(k).c_str(), dir, NAMES[k]))) s[k] = State::old;
      } else if (act(::unlinkat(dir, NAMES[k], 0)) || errno == ENOENT) {
        s[k] = State::old;
      }
    }
  }
  const bool whole = (s[0] == State::fresh && s[1] == State::fresh) || (s[0] == State::old && s[1] == State::old);
  if (!whole) {
    if (denied)
      cannot_settle(dir_name, "it is put right by the next kelvor run of a user who may write the folder");
    cannot_settle(dir_name, "the files match neither the import's pair nor the pair before it");
  }
  sync_dir(dir);
  for (int k = 0; k < 2; ++k) {
    ::unlinkat(dir, new_name(k).c_str(), 0);
    ::unlinkat(dir, old_name(k).c_str(), 0);
  }
  ::unlinkat(dir, PAIR_JOURNAL, 0);  // a reader without the right to leaves it: the pair is whole
  sync_dir(dir);
}

std::string dir_path(const std::string& dir) { return dir.empty() ? std::string(".") : dir; }

// A file of the folder as messages name it.
std::string file_path(const std::string& dir, const char* name) {
  return dir.empty() || dir == "." ? std::string(name) : dir + (dir.back() == '/' ? "" : "/") + name;
}

// Signals that end a program are held while the pair is replaced, so that
// an interrupt leaves the old pair or the new one, never the journal's work
// for the next run (which is there for kills no program can hold).
class HeldSignals {
 public:
  HeldSignals() {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGXFSZ}) sigaddset(&set, sig);
    pthread_sigmask(SIG_BLOCK, &set, &old_);
  }
  ~HeldSignals() { pthread_sigmask(SIG_SETMASK, &old_, nullptr); }
  HeldSignals(const HeldSignals&) = delete;
  HeldSignals& operator=(const HeldSignals&) = delete;

 private:
  sigset_t old_;
};

// Whether a journal's owner is one whose imports a reader follows: the
// folder's owner, the reader, or the administrator.
bool trusted_owner(const struct stat& journal, const struct stat& folder) {
  return journal.st_uid == ::geteuid() || journal.st_uid == folder.st_uid || journal.st_uid == 0;
}

// Settles the pair through the open folder.
void settle_at(int dir, const std::string& dir_name, std::vector<std::string>& warnings) {
  struct stat folder {};
  if (::fstat(dir, &folder) != 0) return;
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(PAIR_WAIT_MS);
  for (;;) {
    const Fd f(::openat(dir, PAIR_JOURNAL, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (f.fd < 0 && errno == ENOENT) return;
    const std::string where = "'" + dir_name + "/" + PAIR_JOURNAL + "'";
    struct stat st {};
    if (f.fd < 0 || ::fstat(f.fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      warnings.push_back("ignoring " + where + ": it is not a regular file");
      return;
    }
    if (!trusted_owner(st, folder)) {
      warnings.push_back("ignoring " + where + ": it belongs to neither the folder's owner nor this user");
      return;
    }
    // The importer holds the journal locked while it lives, and so does
    // whoever puts a dead one right: only one of them acts at a time.
    if (::flock(f.fd, LOCK_EX | LOCK_NB) != 0) {
      if (std::chrono::steady_clock::now() >= until)
        cannot_settle(dir_name, "its journal " + where + " is still held after " +
                                    std::to_string(PAIR_WAIT_MS / 1000) + " s");
      std::this_thread::sleep_for(std::chrono::milliseconds(POLL_MS));
      continue;
    }
    struct stat now {};
    if (::fstatat(dir, PAIR_JOURNAL, &now, AT_SYMLINK_NOFOLLOW) != 0 || now.st_ino != st.st_ino ||
        now.st_dev != st.st_dev)
      continue;  // put right and gone (or replaced) meanwhile: look again
    std::string text(MAX_JOURNAL_BYTES + 1, '\0');
    const ssize_t n = ::pread(f.fd, text.data(), text.size(), 0);
    text.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    const std::optional<Journal> j = parse_journal(text);
    if (!j) {
      // An importer writes its journal whole before it is seen; a live one
      // past the wait with a journal not of this form is none of ours.
      warnings.push_back("ignoring " + where + ": it is not a journal of kelvor import");
      return;
    }
    recover(dir, dir_name, *j);
    return;
  }
}

void write_all(int fd, const std::string& text, const std::string& what) {
  const char* p = text.data();
  std::size_t left = text.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw std::runtime_error("cannot write " + what + ": " + std::strerror(errno));
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0) throw std::runtime_error("cannot write " + what + ": " + std::strerror(errno));
}

}  // namespace

bool pair_is_whole(const std::string& dir_name, int stations, int matrix) {
  const Fd dir(::open(dir_path(dir_name).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  struct stat folder {};
  if (dir.fd < 0 || ::fstat(dir.fd, &folder) != 0) return false;
  const int fds[2] = {stations, matrix};
  for (int k = 0; k < 2; ++k) {
    struct stat open_st {}, named {};
    if (::fstat(fds[k], &open_st) != 0 || ::fstatat(dir.fd, NAMES[k], &named, 0) != 0 ||
        open_st.st_ino != named.st_ino || open_st.st_dev != named.st_dev)
      return false;
  }
  // The files read are at the names (held open, their inodes cannot be
  // another's). With an import under way they must be its old pair or its
  // new one: a reader that opened one file before its first rename and the
  // other after it holds neither.
  const Fd f(::openat(dir.fd, PAIR_JOURNAL, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  struct stat st {};
  if (f.fd < 0 || ::fstat(f.fd, &st) != 0 || !S_ISREG(st.st_mode) || !trusted_owner(st, folder)) return true;
  std::string text(MAX_JOURNAL_BYTES + 1, '\0');
  const ssize_t n = ::pread(f.fd, text.data(), text.size(), 0);
  text.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  const std::optional<Journal> j = parse_journal(text);
  if (!j) return true;  // not obeyed by settle_data_pair either
  std::optional<Print> p[2];
  for (int k = 0; k < 2; ++k) p[k] = print_of_fd(fds[k], nullptr);
  if (!p[0] || !p[1]) return false;
  return (*p[0] == j->fresh[0] && *p[1] == j->fresh[1]) ||
         (j->old[0] && j->old[1] && *p[0] == *j->old[0] && *p[1] == *j->old[1]);
}

bool pair_journal_present(const std::string& dir) {
  struct stat st {}, folder {};
  const std::string d = dir_path(dir);
  return ::lstat((d + "/" + PAIR_JOURNAL).c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::stat(d.c_str(), &folder) == 0 &&
         trusted_owner(st, folder);
}

void settle_data_pair(const std::string& dir, std::vector<std::string>& warnings) {
  const Fd d(::open(dir_path(dir).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (d.fd < 0) return;  // the loader names the folder's trouble
  settle_at(d.fd, dir_path(dir), warnings);
}

void replace_data_pair(const std::string& dir_name, const std::string& stations, const std::string& concurrent) {
  const std::string name = dir_path(dir_name);
  const Fd dir(::open(name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.fd < 0) throw std::runtime_error("cannot open the folder '" + name + "': " + std::strerror(errno));
  const std::string* texts[2] = {&stations, &concurrent};
  Journal j;
  for (int k = 0; k < 2; ++k) j.fresh[k] = print_of_text(*texts[k]);
  const std::string where = "'" + name + "/" + PAIR_JOURNAL + "'";

  // The journal, taken whole and locked: one import at a time.
  Fd journal;
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(3 * PAIR_WAIT_MS);
  for (;;) {
    std::vector<std::string> ignored;
    settle_at(dir.fd, name, ignored);
    for (int k = 0; k < 2; ++k) {
      bool bad = false;
      j.old[k] = print_of(dir.fd, NAMES[k], &bad);
      struct stat st {};
      const std::string what = "cannot write '" + file_path(dir_name, NAMES[k]) + "': ";
      if (::fstatat(dir.fd, NAMES[k], &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(st.st_mode))
        throw std::runtime_error(what + (S_ISDIR(st.st_mode) ? "it is a folder"
                                         : S_ISLNK(st.st_mode) ? "it is a link (the pair is written into the folder itself)"
                                                               : "it is not a regular file"));
      if (bad) throw std::runtime_error(what + "it cannot be read");
    }
    // The journal is written whole before it has a name: an unnamed file
    // linked in (a killed import leaves nothing), or where the file system
    // has none, a hidden temporary.
    Fd t(::openat(dir.fd, ".", O_WRONLY | O_TMPFILE | O_CLOEXEC, 0644));
    char temp[64] = "";
    if (t.fd < 0) {
      std::snprintf(temp, sizeof temp, "%s.%ld.%llx", PAIR_JOURNAL, static_cast<long>(::getpid()),
                    static_cast<unsigned long long>(std::chrono::steady_clock::now().time_since_epoch().count()));
      t.fd = ::openat(dir.fd, temp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    }
    if (t.fd < 0) throw std::runtime_error("cannot write " + where + ": " + std::strerror(errno));
    ::flock(t.fd, LOCK_EX);
    try {
      write_all(t.fd, journal_text(j), where);
    } catch (...) {
      if (temp[0]) ::unlinkat(dir.fd, temp, 0);
      throw;
    }
    int linked;
    if (temp[0]) {
      linked = ::linkat(dir.fd, temp, dir.fd, PAIR_JOURNAL, 0);
    } else {
      const std::string self = "/proc/self/fd/" + std::to_string(t.fd);
      linked = ::linkat(AT_FDCWD, self.c_str(), dir.fd, PAIR_JOURNAL, AT_SYMLINK_FOLLOW);
    }
    const int err = errno;
    if (temp[0]) ::unlinkat(dir.fd, temp, 0);
    if (linked == 0) {
      // The old files as they are now that no one else may change them.
      bool same = true;
      for (int k = 0; k < 2; ++k) same = same && print_of(dir.fd, NAMES[k]) == j.old[k];
      if (same) {
        journal.fd = t.release();
        break;
      }
      ::unlinkat(dir.fd, PAIR_JOURNAL, 0);
      continue;
    }
    if (err != EEXIST) throw std::runtime_error("cannot write " + where + ": " + std::strerror(err));
    if (std::chrono::steady_clock::now() > until)
      throw std::runtime_error("another import into '" + name + "' did not end");
    std::this_thread::sleep_for(std::chrono::milliseconds(POLL_MS));
  }
  const HeldSignals held;
  sync_dir(dir.fd);

  auto undo = [&](const std::string& why) {
    for (int k = 0; k < 2; ++k) {
      ::unlinkat(dir.fd, new_name(k).c_str(), 0);
      ::unlinkat(dir.fd, old_name(k).c_str(), 0);
    }
    ::unlinkat(dir.fd, PAIR_JOURNAL, 0);
    sync_dir(dir.fd);
    throw std::runtime_error(why);
  };
  // The new files beside the old, with the old ones' owner and mode.
  for (int k = 0; k < 2; ++k) {
    const std::string temp = new_name(k);
    ::unlinkat(dir.fd, temp.c_str(), 0);
    const Fd f(::openat(dir.fd, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    const std::string what = "'" + name + "/" + temp + "'";
    if (f.fd < 0) undo("cannot write " + what + ": " + std::strerror(errno));
    struct stat old {};
    if (::fstatat(dir.fd, NAMES[k], &old, AT_SYMLINK_NOFOLLOW) == 0) {
      if (::fchown(f.fd, old.st_uid, old.st_gid) != 0) { /* not ours to give away: keep our own */ }
      ::fchmod(f.fd, old.st_mode & 0777);
    }
    try {
      write_all(f.fd, *texts[k], what);
    } catch (const std::exception& e) {
      undo(e.what());
    }
  }
  // The old files keep a second name until both renames are done.
  for (int k = 0; k < 2; ++k) {
    ::unlinkat(dir.fd, old_name(k).c_str(), 0);
    if (j.old[k] && ::linkat(dir.fd, NAMES[k], dir.fd, old_name(k).c_str(), 0) != 0)
      undo(std::string("cannot keep the old ") + NAMES[k] + " in '" + name + "': " + std::strerror(errno));
  }
  sync_dir(dir.fd);
  for (int k = 0; k < 2; ++k) {
    if (::renameat(dir.fd, new_name(k).c_str(), dir.fd, NAMES[k]) == 0) continue;
    const int err = errno;
    if (k == 1) {
      if (j.old[0])
        ::renameat(dir.fd, old_name(0).c_str(), dir.fd, NAMES[0]);
      else
        ::unlinkat(dir.fd, NAMES[0], 0);
    }
    undo("cannot write '" + file_path(dir_name, NAMES[k]) + "': " + std::strerror(err));
  }
  sync_dir(dir.fd);
  for (int k = 0; k < 2; ++k) ::unlinkat(dir.fd, old_name(k).c_str(), 0);
  ::unlinkat(dir.fd, PAIR_JOURNAL, 0);
  sync_dir(dir.fd);
}

}  // namespace kelvor::detail
