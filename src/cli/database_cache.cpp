#include "cli/database_cache.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cli/output_files.h"
#include "data/station_data.h"
#include "data/station_image.h"
#include "engine/load_channels.h"
#include "text/channels.h"
#include "engine/database_access.h"

namespace cli {

namespace {

constexpr std::size_t MAX_IMAGES = 16;  // images kept; the oldest go first

uint64_t mtime_ns(const struct stat& st) {
  return static_cast<uint64_t>(st.st_mtim.tv_sec) * 1000000000ULL + static_cast<uint64_t>(st.st_mtim.tv_nsec);
}

// The whole of an image file; nothing when it cannot be read whole.
std::optional<std::string> read_whole(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(std::fopen(path.c_str(), "rb"), std::fclose);
  if (!f) return std::nullopt;
  std::string text(static_cast<std::size_t>(st.st_size), '\0');
  const std::size_t got = text.empty() ? 0 : std::fread(&text[0], 1, text.size(), f.get());
  if (got != text.size() || std::ferror(f.get())) return std::nullopt;
  return text;
}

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

kelvor::LoadOutcome load_database_cached(const std::string& dir, kelvor::Units units, bool use_cache) {
  if (!use_cache) return kelvor::load_database(dir, units);
  const std::string folder = cache_folder();
  const std::string prefix = (dir.empty() || dir == ".") ? std::string() : dir + "/";
  struct stat st_before {}, rec_before {};
  InChannel stations, concurrent;
  if (folder.empty() || ::stat((prefix + "mv664.dat").c_str(), &st_before) != 0 ||
      ::stat((prefix + "rec664.txt").c_str(), &rec_before) != 0 ||
      !open_station_files(dir, stations, concurrent))
    return kelvor::load_database(dir, units);  // which names whatever is wrong
  // A file that failed to read, or changed while it was read, is parsed as
  // it was read: the parse reports the failure where the plain load would.
  const std::string_view st_text = buffered_records(stations, 0);
  const std::string_view rec_text = buffered_records(concurrent, 0);
  struct stat st_after {}, rec_after {};
  const bool steady = !stations.read_failed && !concurrent.read_failed &&
                      ::stat((prefix + "mv664.dat").c_str(), &st_after) == 0 &&
                      ::stat((prefix + "rec664.txt").c_str(), &rec_after) == 0 &&
                      st_after.st_size == st_before.st_size && mtime_ns(st_after) == mtime_ns(st_before) &&
                      rec_after.st_size == rec_before.st_size && mtime_ns(rec_after) == mtime_ns(rec_before) &&
                      st_text.size() == static_cast<std::size_t>(st_before.st_size) &&
                      rec_text.size() == static_cast<std::size_t>(rec_before.st_size);
  if (!steady) {
    kelvor::LoadOutcome out = engine::load_from_channels(stations, concurrent, units);
    close_in(stations);
    close_in(concurrent);
    return out;
  }

  ImageKey key;
  key.stations_size = static_cast<uint64_t>(st_before.st_size);
  key.stations_mtime_ns = mtime_ns(st_before);
  key.stations_hash = content_hash(st_text);
  key.concurrent_size = static_cast<uint64_t>(rec_before.st_size);
  key.concurrent_mtime_ns = mtime_ns(rec_before);
  key.concurrent_hash = content_hash(rec_text);
  key.units = units == kelvor::Units::metric ? 1 : 0;
  const std::string path = image_path(folder, dir, units);

  if (std::optional<std::string> image = read_whole(path)) {
    if (std::shared_ptr<const StationData> d = database_of_image(*image, key)) {
      close_in(stations);
      close_in(concurrent);
      kelvor::LoadOutcome out;
      out.stations_read = d->n_read;
      out.database = kelvor::DatabaseAccess::make(std::move(d));
      return out;
    }
  }

  // Parsed from the very bytes the key was made of.
  kelvor::LoadOutcome out = engine::load_from_channels(stations, concurrent, units);
  close_in(stations);
  close_in(concurrent);
  if (!out.database) return out;
  try {
    OutputSet set;
    Output& o = set.add("the database cache", path);
    set.open();
    o.write(image_of(kelvor::DatabaseAccess::data(*out.database), key));
    set.commit();
    prune(folder);
  } catch (const std::exception&) {
    // A cache that cannot be written costs the next run a parse, nothing else.
  }
  return out;
}

}  // namespace cli
