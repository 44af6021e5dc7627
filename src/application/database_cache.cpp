#include "application/database_cache.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "database/data_pair.h"
#include "text/diagnostics.h"
#include "database/station_data.h"
#include "database/station_image.h"
#include "engine/database_access.h"

using namespace kelvor::detail;

namespace kelvor::app {

namespace {

constexpr std::size_t MAX_IMAGES = 16;              // images kept; the oldest go first

uint64_t mtime_ns(const struct stat& st) {
  return static_cast<uint64_t>(st.st_mtim.tv_sec) * 1000000000ULL + static_cast<uint64_t>(st.st_mtim.tv_nsec);
}

uint64_t ctime_ns(const struct stat& st) {
  return static_cast<uint64_t>(st.st_ctim.tv_sec) * 1000000000ULL + static_cast<uint64_t>(st.st_ctim.tv_nsec);
}

std::optional<FileKey> file_key(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  FileKey f;
  f.size = static_cast<uint64_t>(st.st_size);
  f.mtime_ns = mtime_ns(st);
  f.ctime_ns = ctime_ns(st);
  f.inode = static_cast<uint64_t>(st.st_ino);
  f.device = static_cast<uint64_t>(st.st_dev);
  return f;
}

std::optional<ImageKey> key_of(const std::string& prefix, kelvor::Units units) {
  const std::optional<FileKey> s = file_key(prefix + "mv664.dat"), c = file_key(prefix + "rec664.txt");
  if (!s || !c) return std::nullopt;
  ImageKey k;
  k.stations = *s;
  k.concurrent = *c;
  k.units = units == kelvor::Units::metric ? 1 : 0;
  return k;
}

// A descriptor closed when the value goes.
struct Fd {
  int fd = -1;
  explicit Fd(int f = -1) : fd(f) {}
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
};

// Reads exactly `n` bytes at `offset`; false on a short read (a file cut
// underneath) or an error. Read, not mapped: a mapped file cut by someone
// else would end the reader with SIGBUS.
bool read_exactly(int fd, char* to, std::size_t n, off_t offset) {
  while (n > 0) {
    const ssize_t got = ::pread(fd, to, n, offset);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    to += got;
    n -= static_cast<std::size_t>(got);
    offset += got;
  }
  return true;
}

// An image read whole into a block a database can keep.
struct ImageBlock {
  std::unique_ptr<char[]> bytes;
  std::size_t size = 0;
};

// The bytes of the image `name` in the cache folder, or none: only a
// regular file of ours (no link, FIFO or device, which are never opened
// for long or followed), of the size its header announces, read whole into
// the block the database then reads in place (no second copy).
ImageBlock read_image(int folder, const std::string& name, const ImageKey& key) {
  const Fd f(::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (f.fd < 0) return {};
  struct stat st {};
  if (::fstat(f.fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 022) != 0 ||
      static_cast<uint64_t>(st.st_size) < IMAGE_HEADER_SIZE)
    return {};
  char head[IMAGE_HEADER_SIZE];
  if (!read_exactly(f.fd, head, sizeof head, 0)) return {};
  const std::size_t whole = image_size_of_header(std::string_view(head, sizeof head), key);
  if (whole == 0 || static_cast<uint64_t>(st.st_size) != whole) return {};
  // Nor a file mostly holes: what its header announces is not on the disk.
  if (static_cast<uint64_t>(st.st_blocks) * 512 < whole / 2) return {};
  ImageBlock b;
  b.bytes.reset(new char[whole]);
  b.size = whole;
  std::memcpy(b.bytes.get(), head, sizeof head);
  if (!read_exactly(f.fd, b.bytes.get() + IMAGE_HEADER_SIZE, whole - IMAGE_HEADER_SIZE, IMAGE_HEADER_SIZE))
    return {};
  return b;
}

const char TEMP_MARK[] = ".tmp.";  // in the names of images being written

// Writes `bytes` as image `name`: to a new file of our own (created here,
// never through a link), renamed over the name, so a link or FIFO at the
// name is replaced and never written through. The temporary is locked while
// it is written: one found unlocked belongs to a run that died (prune).
void write_image(int folder, const std::string& name, const std::string& bytes) {
  char temp[96];
  std::snprintf(temp, sizeof temp, ".%s%s%ld.%llx", name.c_str(), TEMP_MARK, static_cast<long>(::getpid()),
                static_cast<unsigned long long>(std::chrono::steady_clock::now().time_since_epoch().count()));
  const Fd f(::openat(folder, temp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (f.fd < 0) return;
  ::flock(f.fd, LOCK_EX | LOCK_NB);
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  bool ok = true;
  while (ok && left > 0) {
    const ssize_t put = ::write(f.fd, p, left);
    if (put < 0 && errno == EINTR) continue;
    ok = put > 0;
    if (ok) {
      p += put;
      left -= static_cast<std::size_t>(put);
    }
  }
  ok = ok && ::fsync(f.fd) == 0 && ::renameat(folder, temp, folder, name.c_str()) == 0;
  if (!ok) ::unlinkat(folder, temp, 0);
}

// The cache folder, opened; -1 when there is none to use, with `why` set
// when one exists that is not to be trusted.
int open_cache_folder(std::string& path, std::string& why) {
  std::string base;
  const char* xdg = std::getenv("XDG_CACHE_HOME");
  const char* home = std::getenv("HOME");
  if (xdg != nullptr && xdg[0] == '/') {
    base = xdg;
  } else if (home != nullptr && home[0] == '/') {
    base = std::string(home) + "/.cache";
  } else {
    return -1;
  }
  if (::mkdir(base.c_str(), 0700) != 0 && errno != EEXIST) return -1;
  const Fd b(::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (b.fd < 0) return -1;
  path = base + "/kelvor";
  if (::mkdirat(b.fd, "kelvor", 0700) != 0 && errno != EEXIST) return -1;
  const int fd = ::openat(b.fd, "kelvor", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ELOOP || errno == ENOTDIR) why = "it is not a folder (a link or a file)";
    return -1;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    ::close(fd);
    return -1;
  }
  // Anyone else who can write the folder could plant an image: its
  // numbers would be printed as ours.
  if (st.st_uid != ::geteuid())
    why = "it belongs to another user";
  else if ((st.st_mode & 022) != 0)
    why = "others can write it";
  if (!why.empty()) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// The image file of a data folder and unit system: a hash of the folder's
// real path, so that one folder has one image whatever path reached it.
std::string image_name(const std::string& dir, kelvor::Units units) {
  std::unique_ptr<char, void (*)(void*)> real(::realpath(dir.c_str(), nullptr), std::free);
  const std::string where = std::string(real ? real.get() : dir.c_str()) + (units == kelvor::Units::metric ? "|M" : "|E");
  char name[40];
  std::snprintf(name, sizeof name, "db-%016llx.img", static_cast<unsigned long long>(content_hash(where)));
  return name;
}

// Removes the oldest images beyond MAX_IMAGES (runs on many folders, tests)
// and the temporaries of runs that died while writing one.
void prune(int folder) {
  const int again = ::dup(folder);
  if (again < 0) return;
  std::unique_ptr<DIR, int (*)(DIR*)> d(::fdopendir(again), ::closedir);
  if (!d) {
    ::close(again);
    return;
  }
  std::vector<std::pair<uint64_t, std::string>> images;
  while (const dirent* e = ::readdir(d.get())) {
    const std::string name = e->d_name;
    if (name.size() < 8 || name.compare(0, 3, "db-") != 0) {
      if (name.compare(0, 4, ".db-") == 0 && name.find(TEMP_MARK) != std::string::npos) {
        const Fd t(::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
        if (t.fd < 0 || ::flock(t.fd, LOCK_EX | LOCK_NB) == 0) ::unlinkat(folder, name.c_str(), 0);
      }
      continue;
    }
    if (name.compare(name.size() - 4, 4, ".img") != 0) continue;
    struct stat st {};
    if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) images.emplace_back(mtime_ns(st), name);
  }
  if (images.size() <= MAX_IMAGES) return;
  std::sort(images.begin(), images.end());
  for (std::size_t k = 0; k + MAX_IMAGES < images.size(); ++k) ::unlinkat(folder, images[k].second.c_str(), 0);
}

}  // namespace

std::string cache_folder() {
  std::string path, why;
  const int fd = open_cache_folder(path, why);
  if (fd < 0) return {};
  ::close(fd);
  return path;
}

kelvor::LoadOutcome load_database_cached(const std::string& dir, kelvor::Units units, bool use_cache,
                                         std::chrono::nanoseconds settle) {
  if (!use_cache) return kelvor::load_database(dir, units);
  // A pair an import left half replaced is put right before its files'
  // keys are taken; one that cannot be is the loader's to report.
  std::vector<std::string> pair_warnings;
  try {
    settle_data_pair(dir, pair_warnings);
  } catch (const StopError&) {
    return kelvor::load_database(dir, units);
  }
  std::string path, why;
  const Fd folder(open_cache_folder(path, why));
  if (!why.empty()) std::fprintf(stderr, "kelvor: not using the database cache '%s': %s\n", path.c_str(), why.c_str());
  const std::string prefix = (dir.empty() || dir == ".") ? std::string() : dir + "/";
  std::optional<ImageKey> key = key_of(prefix, units);
  if (folder.fd < 0 || !key) return kelvor::load_database(dir, units);  // which names whatever is wrong
  const std::string name = image_name(dir, units);

  {
    ImageBlock image = read_image(folder.fd, name, *key);
    std::shared_ptr<const StationData> d =
        image.bytes ? database_of_image(std::move(image.bytes), image.size, *key) : nullptr;
    if (d && !pair_journal_present(dir)) {
      kelvor::LoadOutcome out;
      out.warnings = std::move(pair_warnings);
      out.stations_read = d->n_read;
      out.database = kelvor::DatabaseAccess::make(std::move(d));
      return out;
    }
  }

  kelvor::LoadOutcome out = kelvor::load_database(dir, units);
  if (!out.database) return out;
  // An image only of files that stayed as they were while they were read,
  // and that last changed long enough ago for their times to tell a later
  // change apart (a file system keeps times to a second or two at worst).
  const std::optional<ImageKey> after = key_of(prefix, units);
  const uint64_t now_ns = static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                                    std::chrono::system_clock::now().time_since_epoch())
                                                    .count());
  const uint64_t settle_ns = static_cast<uint64_t>(std::max<std::chrono::nanoseconds::rep>(settle.count(), 0));
  auto settled = [now_ns, settle_ns](const FileKey& f) {
    const uint64_t last = std::max(f.mtime_ns, f.ctime_ns);
    return now_ns > last && now_ns - last > settle_ns;
  };
  if (!after || !(*after == *key) || !settled(key->stations) || !settled(key->concurrent)) return out;
  // A cache that cannot be written costs the next run a parse, nothing else.
  write_image(folder.fd, name, image_of(kelvor::DatabaseAccess::data(*out.database), *key));
  prune(folder.fd);
  return out;
}

}  // namespace kelvor::app
