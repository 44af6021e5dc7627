#include "application/output_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <set>

#include "application/errors.h"
#include "text/files.h"

using namespace kelvor::detail;

namespace fs = std::filesystem;

namespace kelvor::app {

namespace {

// The temporaries a signal removes. A slot is taken (1), then holds a path
// (2); the handler reads only slots in state 2, so it never sees half a path.
constexpr int SLOTS = 64;
// Every member has a constant initial value, so the 256 KB of slots are
// zero pages the program never touches until a slot is taken (a start-up
// that wrote each slot's flags faulted in 64 pages).
struct Slot {
  std::atomic<int> state{0};
  bool folder = false;  // removed after the files (a library output's private folder)
  char path[PATH_MAX] = {};
};
Slot g_slots[SLOTS];
// While a set replaces its targets a signal is held back, so that the
// targets are all old or all new when the program ends.
std::atomic<int> g_replacing{0};
volatile std::sig_atomic_t g_held_signal = 0;

int remember_temporary(const std::string& path, bool folder = false) {
  if (path.size() >= PATH_MAX) return -1;
  for (int k = 0; k < SLOTS; ++k) {
    int free_slot = 0;
    if (g_slots[k].state.compare_exchange_strong(free_slot, 1)) {
      std::memcpy(g_slots[k].path, path.c_str(), path.size() + 1);
      g_slots[k].folder = folder;
      g_slots[k].state.store(2);
      return k;
    }
  }
  return -1;
}

void forget_temporary(int& slot) {
  if (slot >= 0) g_slots[slot].state.store(0);
  slot = -1;
}

// C linkage for sigaction, and static: a C name escapes the unnamed namespace.
extern "C" {
static void on_signal(int sig) {
  if (g_replacing.load() != 0) {
    g_held_signal = sig;
    return;
  }
  for (Slot& s : g_slots)
    if (s.state.load() == 2 && !s.folder) ::unlink(s.path);
  for (Slot& s : g_slots)
    if (s.state.load() == 2 && s.folder) ::rmdir(s.path);
  ::_exit(128 + sig);
}
}

void hold_signals() { g_replacing.store(1); }

void release_signals() {
  g_replacing.store(0);
  if (g_held_signal != 0) on_signal(g_held_signal);
}

std::string quoted(const std::string& path) { return "'" + path + "'"; }

[[noreturn]] void cannot_write(const std::string& path, const std::string& why) {
  throw WorkFailure("cannot write " + quoted(path) + ": " + why);
}

// The temporary's name: hidden, beside the target, within the file-name limit.
std::string temporary_pattern(const fs::path& target) {
  const fs::path dir = target.parent_path().empty() ? fs::path(".") : target.parent_path();
  long name_max = ::pathconf(dir.c_str(), _PC_NAME_MAX);
  if (name_max <= 0) name_max = NAME_MAX;
  const std::string suffix = ".tmp.XXXXXX";
  std::string base = target.filename().string();
  const std::size_t room = static_cast<std::size_t>(name_max) - 1 - suffix.size();
  if (base.size() > room) base.resize(room);
  return (dir / ("." + base + suffix)).string();
}

mode_t current_umask() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return mask;
}

void sync_folder(const std::string& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);  // a file system that cannot sync folders says EINVAL: nothing to do
  ::close(fd);
}

}  // namespace

// ---------------------------------------------------------------------------

void Output::write(std::string_view text) {
  if (!file_ || text.empty() || failed_) return;
  if (std::fwrite(text.data(), 1, text.size(), file_) != text.size()) {
    failed_ = true;
    error_ = errno;
  }
}

void Output::remove_temporary() {
  if (kind_ == Kind::standard_output) return;
  if (!folder_.empty()) {
    // Whatever the library left in its private folder (a journal, say).
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder_, ec)) ::unlink(e.path().c_str());
    ::rmdir(folder_.c_str());
    folder_.clear();
  }
  for (int& slot : library_slots_) forget_temporary(slot);
  library_slots_.clear();
  if (file_) std::fclose(file_);
  file_ = nullptr;
  if (!temp_.empty()) ::unlink(temp_.c_str());
  forget_temporary(slot_);
  temp_.clear();
}

Output::~Output() {
  if (!committed_) remove_temporary();
}

// ---------------------------------------------------------------------------

OutputSet::~OutputSet() = default;

void OutputSet::add_input(std::string role, std::string path) {
  if (!path.empty() && path != "-") inputs_.push_back({std::move(role), std::move(path)});
}

void OutputSet::add_data_folder(const std::string& dir) {
  for (const char* name : {"mv664.dat", "rec664.txt", "kelvor_info.txt", "crs.txt"})
    add_input(std::string("the data file ") + name + " of " + quoted(dir), (fs::path(dir) / name).string());
}

Output& OutputSet::add(std::string role, std::string path) {
  if (checked_) throw std::logic_error("an output added to a set already checked");
  if (path.empty()) path = "-";
  outputs_.push_back(std::make_unique<Output>(std::move(role), std::move(path)));
  return *outputs_.back();
}

Output& OutputSet::add_by_library(std::string role, std::string path, std::vector<std::string> companions) {
  Output& o = add(std::move(role), std::move(path));
  o.by_library_ = true;
  o.companions_ = std::move(companions);
  return o;
}

namespace {

// A library's output and its companion files: the target with each extension.
std::string companion_of(const std::string& target, const std::string& ext) {
  return (fs::path(target).replace_extension(ext)).string();
}


}  // namespace

// The files a library's output made in its folder: the named one and its companions.
std::vector<std::string> OutputSet::library_files(const Output& o) {
  std::vector<std::string> files = {o.library_path_};
  const std::string base = fs::path(o.target_).filename().string();
  for (const std::string& ext : o.companions_) {
    const std::string f = o.folder_ + "/" + fs::path(base).replace_extension(ext).string();
    if (::access(f.c_str(), F_OK) == 0) files.push_back(f);
  }
  return files;
}

namespace {

}  // namespace

void OutputSet::check_clashes() {
  checked_ = true;
  // What each output is, from the names alone: nothing is created yet.
  for (auto& o : outputs_) {
    struct stat st {};
    if (o->path_ == "-" || is_file_of_descriptor(o->path_, 1)) {
      o->kind_ = Output::Kind::standard_output;
    } else if (::stat(o->path_.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
      o->kind_ = Output::Kind::in_place;
    } else {
      o->kind_ = o->by_library_ ? Output::Kind::library : Output::Kind::replaced;
      o->target_ = file_of(o->path_).string();
    }
    if (o->by_library_ && o->kind_ == Output::Kind::standard_output)
      throw RequestError(o->role_ + ": a layer is written to a file, not to standard output");
    if (o->by_library_ && o->kind_ == Output::Kind::in_place)
      throw RequestError(o->role_ + " '" + o->path_ + "': a layer is written to a regular file, not to a device");
  }
  // Clashes: an output over an input, or two outputs on one file.
  for (std::size_t k = 0; k < outputs_.size(); ++k) {
    const Output& o = *outputs_[k];
    const std::string what = o.role_ + " " + quoted(o.path_);
    if (o.kind_ == Output::Kind::in_place) continue;
    for (const Input& in : inputs_) {
      const bool same = o.kind_ == Output::Kind::standard_output ? is_file_of_descriptor(in.path, 1)
                                                                : same_file(o.path_, in.path);
      if (same) throw RequestError((o.path_ == "-" ? std::string("standard output") : what) + " is " + in.role);
      for (const std::string& ext : o.companions_)
        if (same_file(companion_of(o.target_, ext), in.path))
          throw RequestError(what + " would replace " + quoted(companion_of(o.path_, ext)) + ", " + in.role);
    }
    for (std::size_t j = 0; j < k; ++j) {
      const Output& p = *outputs_[j];
      if (p.kind_ != o.kind_ && !(p.is_file() && o.is_file())) continue;
      if (o.kind_ == Output::Kind::standard_output || same_file(o.path_, p.path_))
        throw RequestError(what + " is also written by " + p.role_ + (p.path_ == "-" ? "" : " " + quoted(p.path_)));
    }
  }
}

void OutputSet::open() {
  if (opened_) return;
  if (!checked_) check_clashes();
  opened_ = true;
  // Whether each can be written, before any is created.
  for (auto& o : outputs_) {
    if (!o->is_file()) continue;
    std::error_code ec;
    if (fs::is_directory(o->target_, ec) || o->path_.back() == '/') cannot_write(o->path_, "it is a folder");
    struct stat st {};
    o->existed_ = ::stat(o->target_.c_str(), &st) == 0;
    if (o->existed_ && (st.st_mode & 0222) == 0) cannot_write(o->path_, "it is read-only");
    if (o->existed_ && ::access(o->target_.c_str(), W_OK) != 0) cannot_write(o->path_, std::strerror(errno));
  }
  // The temporaries, and the devices opened where they are.
  const mode_t mask = current_umask();
  for (auto& o : outputs_) {
    if (o->kind_ == Output::Kind::standard_output) {
      o->file_ = stdout;
      continue;
    }
    if (o->kind_ == Output::Kind::in_place) {
      const int fd = ::open(o->path_.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
      if (fd < 0 || !(o->file_ = ::fdopen(fd, "wb"))) {
        const int err = errno;
        if (fd >= 0) ::close(fd);
        cannot_write(o->path_, std::strerror(err));
      }
      continue;
    }
    if (o->kind_ == Output::Kind::library) {
      // A folder only this process may write in: the library creates its
      // files there by name, with no link or file of another in the way.
      std::string folder = temporary_pattern(o->target_);
      // A signal between making a temporary and remembering it would leave
      // it behind: it waits until the slot holds the name.
      hold_signals();
      const bool made = ::mkdtemp(folder.data()) != nullptr;
      const int err = errno;
      if (made) o->library_slots_.push_back(remember_temporary(folder, true));
      release_signals();
      if (!made) cannot_write(o->path_, std::strerror(err));
      o->folder_ = folder;
      const std::string base = fs::path(o->target_).filename().string();
      o->library_path_ = folder + "/" + base;
      std::vector<std::string> names = {base, base + "-journal", base + "-wal", base + "-shm"};
      for (const std::string& ext : o->companions_) names.push_back(fs::path(base).replace_extension(ext).string());
      for (const std::string& n : names) o->library_slots_.push_back(remember_temporary(folder + "/" + n));
      continue;
    }
    struct stat old {};
    const bool keep = ::stat(o->target_.c_str(), &old) == 0;
    std::string pattern = temporary_pattern(o->target_);
    hold_signals();  // as for the folder above
    const int fd = ::mkstemp(pattern.data());
    const int err = errno;
    if (fd >= 0) {
      o->temp_ = pattern;
      o->slot_ = remember_temporary(o->temp_);
    }
    release_signals();
    if (fd < 0) cannot_write(o->path_, std::strerror(err));
    // The replacement keeps the old file's owner and permission bits; a new
    // file gets those any new file gets.
    if (keep) {
      if (::fchown(fd, old.st_uid, old.st_gid) != 0) { /* not ours to give away: keep our own */ }
      ::fchmod(fd, old.st_mode & 0777);
    } else {
      ::fchmod(fd, 0666 & ~mask);
    }
    o->file_ = ::fdopen(fd, "wb");
    if (!o->file_) {
      const int err = errno;
      ::close(fd);
      cannot_write(o->path_, std::strerror(err));
    }
  }
}

void OutputSet::commit() {
  if (!opened_) open();
  // Every output written to its end, on the disk, before any target changes.
  const Output* failed = nullptr;
  int error = 0;
  for (auto& o : outputs_) {
    if (o->committed_) continue;
    bool ok = !o->failed_;
    int err = o->error_;
    if (o->file_) {
      if (std::fflush(o->file_) != 0 || std::ferror(o->file_)) {
        ok = false;
        if (err == 0) err = errno;
      }
      if (ok && o->kind_ == Output::Kind::replaced && ::fsync(::fileno(o->file_)) != 0) {
        ok = false;
        err = errno;
      }
      if (o->kind_ != Output::Kind::standard_output) {
        if (std::fclose(o->file_) != 0 && ok) {
          ok = false;
          err = errno;
        }
        o->file_ = nullptr;
      }
    }
    if (!ok && !failed) {
      failed = o.get();
      error = err;
    }
  }
  if (failed) {
    for (auto& o : outputs_) o->remove_temporary();
    if (failed->kind_ == Output::Kind::standard_output)
      throw WorkFailure(std::string("cannot write to standard output: ") + std::strerror(error));
    cannot_write(failed->path_, std::strerror(error));
  }

  // A library's files are on the disk, with the old target's owner and
  // permission bits, before any target changes.
  for (auto& o : outputs_) {
    if (o->kind_ != Output::Kind::library || o->committed_) continue;
    std::string why;
    struct stat old {};
    const bool keep = ::stat(o->target_.c_str(), &old) == 0;
    const mode_t mask = current_umask();
    for (const std::string& file : library_files(*o)) {
      const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
      struct stat st {};
      if (fd < 0) {
        why = std::strerror(errno);
      } else if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        why = "the library left no regular file";
      } else if (::fsync(fd) != 0) {
        why = std::strerror(errno);
      } else if (keep) {
        if (::fchown(fd, old.st_uid, old.st_gid) != 0) { /* not ours to give away: keep our own */ }
        ::fchmod(fd, old.st_mode & 0777);
      } else {
        ::fchmod(fd, 0666 & ~mask);
      }
      if (fd >= 0) ::close(fd);
      if (!why.empty()) break;
    }
    if (why.empty() && ::access(o->library_path_.c_str(), F_OK) != 0) why = "the library wrote no file";
    if (!why.empty()) {
      for (auto& r : outputs_) r->remove_temporary();
      cannot_write(o->path_, why);
    }
  }

  std::vector<Output*> replaced;
  for (auto& o : outputs_)
    if (o->kind_ == Output::Kind::replaced && !o->committed_) replaced.push_back(o.get());
  hold_signals();
  // With more than one target, each old file keeps a second name until all
  // are replaced, so that a failed rename can put back those before it.
  if (replaced.size() > 1)
    for (Output* o : replaced) {
      if (!o->existed_) continue;
      std::string pattern = temporary_pattern(o->target_ + ".old");
      const int fd = ::mkstemp(pattern.data());
      if (fd < 0) continue;
      ::close(fd);
      ::unlink(pattern.c_str());
      if (::link(o->target_.c_str(), pattern.c_str()) == 0) o->backup_ = pattern;
    }
  for (std::size_t k = 0; k < replaced.size(); ++k) {
    Output* o = replaced[k];
    if (std::rename(o->temp_.c_str(), o->target_.c_str()) == 0) continue;
    const int err = errno;
    for (std::size_t j = 0; j < k; ++j) {
      Output* done = replaced[j];
      if (!done->backup_.empty())
        std::rename(done->backup_.c_str(), done->target_.c_str());
      else if (!done->existed_)
        ::unlink(done->target_.c_str());
    }
    for (Output* r : replaced) {
      if (!r->backup_.empty()) ::unlink(r->backup_.c_str());
      r->backup_.clear();
    }
    for (std::size_t j = k; j < replaced.size(); ++j) replaced[j]->remove_temporary();
    for (std::size_t j = 0; j < k; ++j) {
      forget_temporary(replaced[j]->slot_);
      replaced[j]->temp_.clear();
    }
    release_signals();
    cannot_write(o->path_, std::strerror(err));
  }
  std::set<std::string> folders;
  for (Output* o : replaced) {
    if (!o->backup_.empty()) ::unlink(o->backup_.c_str());
    forget_temporary(o->slot_);
    folders.insert(fs::path(o->target_).parent_path().string());
  }
  // A library's files, the named one last, so that the target appears only
  // once its companions are in place; a companion the library did not make
  // this time (an old index) would describe another file and goes.
  for (auto& o : outputs_) {
    if (o->kind_ != Output::Kind::library || o->committed_) continue;
    const std::string base = fs::path(o->target_).filename().string();
    for (const std::string& ext : o->companions_) {
      const std::string made = o->folder_ + "/" + fs::path(base).replace_extension(ext).string();
      const std::string target = companion_of(o->target_, ext);
      if (::access(made.c_str(), F_OK) == 0) {
        if (std::rename(made.c_str(), target.c_str()) != 0) {
          const int err = errno;
          o->remove_temporary();
          release_signals();
          cannot_write(target, std::strerror(err));
        }
      } else {
        struct stat st {};
        if (::lstat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode)) ::unlink(target.c_str());
      }
    }
    if (std::rename(o->library_path_.c_str(), o->target_.c_str()) != 0) {
      const int err = errno;
      o->remove_temporary();
      release_signals();
      cannot_write(o->path_, std::strerror(err));
    }
    o->remove_temporary();  // the empty folder, and anything the library left beside its files
    folders.insert(fs::path(o->target_).parent_path().string());
  }
  for (auto& o : outputs_) o->committed_ = true;
  for (const std::string& dir : folders) sync_folder(dir.empty() ? "." : dir);
  release_signals();
}

// ---------------------------------------------------------------------------

void remove_temporaries_on_signals() {
  struct sigaction sa {};
  sa.sa_handler = on_signal;
  sigemptyset(&sa.sa_mask);
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGXFSZ}) {
    // A signal the caller ignores (nohup, a shell's background job) stays ignored.
    struct sigaction old {};
    if (::sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN && sig != SIGPIPE && sig != SIGXFSZ)
      continue;
    ::sigaction(sig, &sa, nullptr);
  }
}

}  // namespace kelvor::app
