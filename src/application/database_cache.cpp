#include "application/database_cache.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "application/output_files.h"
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

// An image file mapped into memory, read-only; empty when it cannot be.
// Mapped rather than read, which spares a megabyte of fresh memory and a copy:
// images are only ever replaced by renaming a new file over them, never
// rewritten in place, so a mapping never sees its file cut.
class MappedImage {
 public:
  explicit MappedImage(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
      void* p = ::mmap(nullptr, static_cast<std::size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
      if (p != MAP_FAILED) {
        data_ = p;
        size_ = static_cast<std::size_t>(st.st_size);
      }
    }
    ::close(fd);
  }
  ~MappedImage() {
    if (data_ != nullptr) ::munmap(data_, size_);
  }
  MappedImage(const MappedImage&) = delete;
  MappedImage& operator=(const MappedImage&) = delete;
  std::string_view bytes() const {
    return data_ ? std::string_view(static_cast<const char*>(data_), size_) : std::string_view();
  }

 private:
  void* data_ = nullptr;
  std::size_t size_ = 0;
};

bool make_folder(const std::string& path) {
  if (::mkdir(path.c_str(), 0700) == 0 || errno == EEXIST) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  }
  return false;
}

// The image file of a data folder and unit system: a hash of the folder's
// real path, so that one folder has one image whatever path reached it.
std::string image_path(const std::string& folder, const std::string& dir, kelvor::Units units) {
  std::unique_ptr<char, void (*)(void*)> real(::realpath(dir.c_str(), nullptr), std::free);
  const std::string where = std::string(real ? real.get() : dir.c_str()) + (units == kelvor::Units::metric ? "|M" : "|E");
  char name[40];
  std::snprintf(name, sizeof name, "/db-%016llx.img", static_cast<unsigned long long>(content_hash(where)));
  return folder + name;
}

// Removes the oldest images beyond MAX_IMAGES (runs on many folders, tests).
void prune(const std::string& folder) {
  std::unique_ptr<DIR, int (*)(DIR*)> d(::opendir(folder.c_str()), ::closedir);
  if (!d) return;
  std::vector<std::pair<uint64_t, std::string>> images;
  while (const dirent* e = ::readdir(d.get())) {
    const std::string name = e->d_name;
    if (name.size() < 8 || name.compare(0, 3, "db-") != 0 || name.compare(name.size() - 4, 4, ".img") != 0) continue;
    struct stat st {};
    const std::string path = folder + "/" + name;
    if (::stat(path.c_str(), &st) == 0) images.emplace_back(mtime_ns(st), path);
  }
  if (images.size() <= MAX_IMAGES) return;
  std::sort(images.begin(), images.end());
  for (std::size_t k = 0; k + MAX_IMAGES < images.size(); ++k) ::unlink(images[k].second.c_str());
}

}  // namespace

std::string cache_folder() {
  std::string base;
  const char* xdg = std::getenv("XDG_CACHE_HOME");
  const char* home = std::getenv("HOME");
  if (xdg != nullptr && xdg[0] == '/') {
    base = xdg;
  } else if (home != nullptr && home[0] == '/') {
    base = std::string(home) + "/.cache";
  } else {
    return {};
  }
  if (!make_folder(base)) return {};
  const std::string folder = base + "/kelvor";
  return make_folder(folder) ? folder : std::string();
}

kelvor::LoadOutcome load_database_cached(const std::string& dir, kelvor::Units units, bool use_cache,
                                         std::chrono::nanoseconds settle) {
  if (!use_cache) return kelvor::load_database(dir, units);
  const std::string folder = cache_folder();
  const std::string prefix = (dir.empty() || dir == ".") ? std::string() : dir + "/";
  std::optional<ImageKey> key = key_of(prefix, units);
  if (folder.empty() || !key) return kelvor::load_database(dir, units);  // which names whatever is wrong
  const std::string path = image_path(folder, dir, units);

  {
    const MappedImage image(path);
    if (std::shared_ptr<const StationData> d = database_of_image(image.bytes(), *key)) {
      kelvor::LoadOutcome out;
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
  try {
    OutputSet set;
    Output& o = set.add("the database cache", path);
    set.open();
    o.write(image_of(kelvor::DatabaseAccess::data(*out.database), *key));
    set.commit();
    prune(folder);
  } catch (const std::exception&) {
    // A cache that cannot be written costs the next run a parse, nothing else.
  }
  return out;
}

}  // namespace kelvor::app
