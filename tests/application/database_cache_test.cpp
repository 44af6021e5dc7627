// The database image cache: a second load reads the image and gives the
// database the first gave; an image is never trusted once a text file
// changes (even with its size and modification time put back), a damaged
// image is ignored and written anew, files changed within the settle window
// get none, and nothing is ever written into the data folder. The command
// line loads through it. The cache is attacked as input: images planted by
// another user, links, FIFOs, huge and cut files, doctored values and the
// temporaries of dead runs.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <thread>

#include "application/database_cache.h"
#include "database/station_image.h"
#include "support/run_command.h"

using namespace kelvor::detail;

namespace {

namespace fs = std::filesystem;
using namespace testing_support;
using kelvor::app::load_database_cached;

const fs::path DATA = fs::path(KELVOR_SOURCE_DIR) / "data";

// Every value a database holds, compared exactly.
void expect_same(const kelvor::Database& a, const kelvor::Database& b) {
  ASSERT_EQ(a.size(), b.size());
  ASSERT_EQ(a.units(), b.units());
  EXPECT_EQ(a.spreads(), b.spreads());
  for (int r = 1; r <= a.size(); ++r) {
    ASSERT_EQ(a.station_number(r), b.station_number(r));
    for (int col = 1; col <= N_COLUMNS; ++col) ASSERT_EQ(a.value(r, col), b.value(r, col)) << r << "," << col;
    for (int s = 1; s <= r; ++s) ASSERT_EQ(a.concurrent_years(r, s), b.concurrent_years(r, s)) << r << "," << s;
  }
}

bool differs(const kelvor::Database& a, const kelvor::Database& b) {
  if (a.size() != b.size()) return true;
  for (int r = 1; r <= a.size(); ++r)
    for (int col = 1; col <= N_COLUMNS; ++col)
      if (a.value(r, col) != b.value(r, col)) return true;
  return false;
}

// Fresh copies of the bundled files, and a cache folder of the test's own.
// Loads here use no settle window: the copies were just made.
class DatabaseCache : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* d : {"shared", "changed"}) {
      fs::create_directories(root.path / d);
      for (const char* f : {"mv664.dat", "rec664.txt"}) fs::copy_file(DATA / f, root.path / d / f);
    }
    ::setenv("XDG_CACHE_HOME", cache_dir.path.c_str(), 1);
  }
  ScratchDir root, cache_dir;
  fs::path cache() const { return cache_dir.path / "kelvor"; }
  std::string folder(const char* name) const { return (root.path / name).string(); }
  static kelvor::Database load(const std::string& dir, bool use_cache = true,
                               std::chrono::nanoseconds settle = std::chrono::nanoseconds(0)) {
    kelvor::LoadOutcome lo = load_database_cached(dir, Units::english, use_cache, settle);
    if (lo.error) ADD_FAILURE() << lo.error->message;
    return *lo.database;
  }
  std::vector<fs::path> images() const {
    std::vector<fs::path> out;
    if (fs::exists(cache()))
      for (const auto& e : fs::directory_iterator(cache())) out.push_back(e.path());
    return out;
  }
};

TEST_F(DatabaseCache, ASecondLoadReadsTheImageAndGivesTheSameDatabase) {
  const kelvor::Database plain = load(folder("shared"), false);
  EXPECT_TRUE(images().empty()) << "a load without the cache writes no image";
  const kelvor::Database first = load(folder("shared"));
  ASSERT_EQ(images().size(), 1u);
  const fs::path image = images()[0];
  const auto written = fs::last_write_time(image);
  const kelvor::Database second = load(folder("shared"));
  EXPECT_EQ(fs::last_write_time(image), written) << "the second load read the image, it did not write one";
  expect_same(first, plain);
  expect_same(second, plain);
  // The data folder holds the two files it held, nothing more.
  std::size_t files = 0;
  for (const auto& e : fs::directory_iterator(root.path / "shared")) files += e.is_regular_file() ? 1 : 0;
  EXPECT_EQ(files, 2u);
}

TEST_F(DatabaseCache, FilesChangedWithinTheSettleWindowGetNoImage) {
  load(folder("shared"), true, std::chrono::hours(1));
  EXPECT_TRUE(images().empty()) << "files changed within the window";
  load(folder("shared"), true, kelvor::app::CACHE_SETTLE_WINDOW);
  EXPECT_TRUE(images().empty()) << "the default window: the copies are younger than it";
  load(folder("shared"));
  EXPECT_EQ(images().size(), 1u) << "the same files with no window";
}

TEST_F(DatabaseCache, ChangedFilesAreParsedAgainEvenWithTheirSizeAndTimePutBack) {
  const kelvor::Database original = load(folder("changed"));
  ASSERT_EQ(images().size(), 1u);
  // Every station's log Q2 (its 14th value) changed in its last digit, the
  // file's size and modification time as they were.
  const fs::path table = root.path / "changed" / "mv664.dat";
  struct stat before {};
  ASSERT_EQ(::stat(table.c_str(), &before), 0);
  std::string text = slurp_file(table);
  std::size_t line = text.find('\n') + 1;  // after the header
  while (line < text.size()) {
    std::size_t p = line;
    for (int token = 0; token < 14; ++token) {
      while (text[p] == ' ') ++p;
      while (text[p] != ' ' && text[p] != '\n') ++p;
    }
    char& last = text[p - 1];
    last = last == '9' ? '8' : static_cast<char>(last + 1);
    line = text.find('\n', p) + 1;
    if (line == 0) break;
  }
  spit_file(table, text);
  const struct timespec times[2] = {before.st_atim, before.st_mtim};  // to the nanosecond
  ASSERT_EQ(::utimensat(AT_FDCWD, table.c_str(), times, 0), 0);
  struct stat after {};
  ASSERT_EQ(::stat(table.c_str(), &after), 0);
  ASSERT_EQ(after.st_size, before.st_size);
  ASSERT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
  ASSERT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  const kelvor::Database cached = load(folder("changed"));
  const kelvor::Database plain = load(folder("changed"), false);
  expect_same(cached, plain);
  // The data did change, so the comparison above means something.
  EXPECT_TRUE(differs(plain, original));
}

TEST_F(DatabaseCache, ADamagedImageIsIgnoredAndWrittenAnew) {
  const kelvor::Database plain = load(folder("shared"), false);
  load(folder("shared"));
  ASSERT_EQ(images().size(), 1u);
  const fs::path image = images()[0];
  const std::string good = slurp_file(image);
  for (const std::string& bad : {good.substr(0, good.size() / 2), std::string("not an image"),
                                 good.substr(0, 5000) + "x" + good.substr(5001)}) {
    spit_file(image, bad);
    expect_same(load(folder("shared")), plain);
    EXPECT_EQ(slurp_file(image), good) << "the image is written anew";
  }
}

// The command line loads through the cache: on the bundled data (settled
// long ago) a second run reads the image the first wrote and prints what a
// run without the cache prints, and the data folder gains nothing.
TEST(CommandLineCache, ASecondRunReadsTheImage) {
  ScratchDir cache_dir, work;
  auto estimate = [&](const std::string& extra) {
    return run_in(work.path, "env XDG_CACHE_HOME='" + cache_dir.path.string() + "' '" KELVOR_CLI
                             "' estimate --id T --lat 43:12:30 --lon -101:05:00 --area 125.5 --shape 2.75 "
                             "--slope 12.5 --stations 40 --criterion 2 --format csv --data '" + DATA.string() +
                             "' " + extra);
  };
  std::set<fs::path> data_files;
  for (const auto& e : fs::directory_iterator(DATA)) data_files.insert(e.path());
  const CommandRun plain = estimate("--no-cache");
  ASSERT_EQ(plain.status, 0) << plain.err;
  EXPECT_FALSE(fs::exists(cache_dir.path / "kelvor") && !fs::is_empty(cache_dir.path / "kelvor"));
  const CommandRun first = estimate("");
  std::vector<fs::path> images;
  for (const auto& e : fs::directory_iterator(cache_dir.path / "kelvor")) images.push_back(e.path());
  ASSERT_EQ(images.size(), 1u);
  const auto written = fs::last_write_time(images[0]);
  const CommandRun second = estimate("");
  EXPECT_EQ(fs::last_write_time(images[0]), written);
  EXPECT_EQ(first.out, plain.out);
  EXPECT_EQ(second.out, plain.out);
  std::set<fs::path> after;
  for (const auto& e : fs::directory_iterator(DATA)) after.insert(e.path());
  EXPECT_EQ(after, data_files);
}

// An image with every station's log Q2 raised by 0.2 (or one cell made
// NaN) and its checksum made good again: anyone can recompute the checksum,
// so only where the image was found can say whether to trust it.
// Bytes this process has read so far (read, pread and the like), from
// /proc/self/io: what was read, not how long it took.
long long bytes_read_so_far() {
  const std::string io = slurp_file("/proc/self/io");
  const std::size_t at = io.find("rchar: ");
  EXPECT_NE(at, std::string::npos) << io;
  return at == std::string::npos ? 0 : std::stoll(io.substr(at + 7));
}

std::string doctored(std::string img, bool nan_cell) {
  int32_t n;
  std::memcpy(&n, img.data() + IMAGE_ROWS_AT, sizeof n);
  const std::size_t table = IMAGE_HEADER_SIZE;
  for (int r = 0; r < n; ++r) {
    const std::size_t at = table + (static_cast<std::size_t>(COL_Q2 - 1) * n + r) * sizeof(float);
    float v;
    std::memcpy(&v, img.data() + at, sizeof v);
    v = nan_cell ? (r == 7 ? std::nanf("") : v) : v + 0.2f;
    std::memcpy(img.data() + at, &v, sizeof v);
  }
  const uint64_t sum = content_hash(std::string_view(img).substr(0, img.size() - 8));
  std::memcpy(img.data() + img.size() - 8, &sum, sizeof sum);
  return img;
}

const std::string AS_NOBODY = "setpriv --reuid=65534 --regid=65534 --clear-groups ";

// Images planted where someone else could have put them are never used,
// even when well-formed with a good checksum; one line says why when the
// folder itself is not to be trusted. A NaN in one cell of an image in our
// own folder is refused as the text loader would refuse it.
TEST_F(DatabaseCache, PlantedAndDoctoredImagesAreNotUsed) {
  const kelvor::Database plain = load(folder("shared"), false);
  load(folder("shared"));
  ASSERT_EQ(images().size(), 1u);
  const fs::path image = images()[0];
  const std::string good = slurp_file(image);
  // The doctoring shows: this image, in our own folder, is read.
  spit_file(image, doctored(good, false));
  ASSERT_TRUE(differs(load(folder("shared")), plain));

  ScratchDir shared_home;
  fs::permissions(shared_home.path, fs::perms(01777));  // a scratch folder anyone may use
  struct Case {
    const char* what;
    std::string setup;  // shell, run in the cache home
    bool folder_refused;
  };
  const std::string name = image.filename().string();
  spit_file(shared_home.path / "doctored.img", doctored(good, false));
  spit_file(shared_home.path / "nan.img", doctored(good, true));
  fs::permissions(shared_home.path / "doctored.img", fs::perms(0644));
  const Case cases[] = {
      {"a folder made by another user", AS_NOBODY + "sh -c 'mkdir -m 700 kelvor && cp doctored.img kelvor/" + name + "'",
       true},
      {"a folder others can write", "mkdir -m 1777 kelvor && " + AS_NOBODY + "cp doctored.img kelvor/" + name, true},
      {"an image of another user in our folder",
       "mkdir -m 700 kelvor && cp doctored.img kelvor/" + name + " && chown 65534 kelvor/" + name, false},
      {"an image others can write", "mkdir -m 700 kelvor && cp doctored.img kelvor/" + name + " && chmod 666 kelvor/" + name,
       false},
      {"a NaN in one cell", "mkdir -m 700 kelvor && cp nan.img kelvor/" + name, false},
  };
  ::setenv("XDG_CACHE_HOME", shared_home.path.c_str(), 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    run_in(shared_home.path, "rm -rf kelvor");
    const CommandRun setup = run_in(shared_home.path, c.setup);
    ASSERT_EQ(setup.status, 0) << setup.err;
    testing::internal::CaptureStderr();
    const kelvor::Database got = load(folder("shared"));
    const std::string err = testing::internal::GetCapturedStderr();
    expect_same(got, plain);
    EXPECT_EQ(err.find("not using the database cache") != std::string::npos, c.folder_refused) << err;
  }
  // Another user's own cache (root running with that user's HOME), a link
  // at the image's name to a file of root's: the file is never written.
  ScratchDir victim;
  const fs::path secret = victim.path / "secret";
  spit_file(secret, "root's own\n");
  fs::permissions(secret, fs::perms(0600));
  run_in(shared_home.path, "rm -rf kelvor");
  const CommandRun linked =
      run_in(shared_home.path, AS_NOBODY + "sh -c 'mkdir -m 700 kelvor && ln -s " + secret.string() + " kelvor/" + name + "'");
  ASSERT_EQ(linked.status, 0) << linked.err;
  testing::internal::CaptureStderr();
  expect_same(load(folder("shared")), plain);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("it belongs to another user"), std::string::npos);
  EXPECT_EQ(slurp_file(secret), "root's own\n");
  EXPECT_TRUE(fs::is_symlink(shared_home.path / "kelvor" / name));
}

// A file of holes whose header is `good`'s announcing `rows` rows (of bytes),
// of the size that announces.
void plant_sparse(const fs::path& p, const std::string& good, int32_t rows) {
  std::string head = good.substr(0, IMAGE_HEADER_SIZE);
  std::memcpy(head.data() + IMAGE_ROWS_AT, &rows, sizeof rows);
  spit_file(p, head);
  const auto n = static_cast<uint64_t>(rows);
  const uint64_t size = IMAGE_HEADER_SIZE + n * (N_COLUMNS * 4 + 8) + n * (n + 1) / 2 + 8;
  ASSERT_EQ(::truncate(p.c_str(), static_cast<off_t>(size)), 0);
}

// What sits at the image's name is replaced, never written through or
// waited on: a link to a file of root's, a dangling link, a FIFO, a huge
// sparse file, a cut image, a header claiming more rows. Temporaries of runs
// that died are removed; a live run's stays.
TEST_F(DatabaseCache, WhateverIsAtTheNameIsReplacedNotFollowed) {
  const kelvor::Database plain = load(folder("shared"), false);
  load(folder("shared"));
  ASSERT_EQ(images().size(), 1u);
  const std::string name = images()[0].filename().string();
  const std::string good = slurp_file(images()[0]);
  ScratchDir victim;
  const fs::path secret = victim.path / "secret";
  spit_file(secret, "root's own\n");
  fs::permissions(secret, fs::perms(0600));
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> plant;  // given the image's path
  };
  const Case cases[] = {
      {"a link to root's file", [&](const fs::path& p) { fs::create_symlink(secret, p); }},
      {"a dangling link", [&](const fs::path& p) { fs::create_symlink(victim.path / "made_by_us", p); }},
      {"a FIFO", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
      {"a 4 GB sparse file",
       [](const fs::path& p) {
         const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT, 0600);
         ASSERT_GE(fd, 0);
         ASSERT_EQ(::ftruncate(fd, off_t{4} << 30), 0);
         ::close(fd);
       }},
      {"an image cut short", [&](const fs::path& p) { spit_file(p, good.substr(0, good.size() - 4096)); }},
      {"an image whose header claims more rows",
       [&](const fs::path& p) {
         std::string big = good;
         const int32_t n = 700;
         std::memcpy(big.data() + IMAGE_ROWS_AT, &n, sizeof n);
         spit_file(p, big);
       }},
      // Sparse files of the size their headers announce: 5 GB for the most
      // rows (more than rec664.txt could hold), 18 MB for 6,000 rows.
      {"a header claiming 100,000 rows, on a sparse file of that size",
       [&](const fs::path& p) { plant_sparse(p, good, 100000); }},
      {"a header claiming 6,000 rows, on a sparse file of that size",
       [&](const fs::path& p) { plant_sparse(p, good, 6000); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(cache());
    ASSERT_TRUE(fs::create_directory(cache()));
    fs::permissions(cache(), fs::perms(0700));
    const fs::path at = cache() / name;
    c.plant(at);
    const fs::path dead = cache() / ("." + name + ".tmp.1.abc"), live = cache() / ("." + name + ".tmp.2.def");
    spit_file(dead, "half an image");
    spit_file(live, "being written");
    const int held = ::open(live.c_str(), O_RDONLY);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    const long long read_before = bytes_read_so_far();
    const kelvor::Database got = load(folder("shared"));
    const long long read = bytes_read_so_far() - read_before;
    ::close(held);
    expect_same(got, plain);
    // A FIFO waited on would hang here (ctest's timeout ends it); a file read
    // whole would show in the bytes read: the data files, the new image and a
    // header's worth of what was planted, never the 4 GB.
    EXPECT_LT(read, 16ll << 20) << "nothing at the name is read whole";
    EXPECT_EQ(slurp_file(secret), "root's own\n");
    EXPECT_FALSE(fs::exists(victim.path / "made_by_us"));
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(at)));
    EXPECT_TRUE(slurp_file(at) == good) << "a new image at the name";
    EXPECT_FALSE(fs::exists(dead));
    EXPECT_TRUE(fs::exists(live));
  }
}

// Command-line readers of an image that is cut and rewritten in place while
// they read it (a mapping of it would end them with SIGBUS) print what a
// parse prints.
TEST(CommandLineCache, AnImageCutUnderReadersCrashesNone) {
  ScratchDir cache_dir, work;
  const std::string estimate = "env XDG_CACHE_HOME='" + cache_dir.path.string() + "' '" KELVOR_CLI
                               "' estimate --id T --lat 43:12:30 --lon -101:05:00 --area 125.5 --shape 2.75 "
                               "--slope 12.5 --stations 40 --criterion 2 --format csv --data '" + DATA.string() + "'";
  const CommandRun plain = run_in(work.path, estimate + " --no-cache");
  ASSERT_EQ(plain.status, 0) << plain.err;
  ASSERT_EQ(run_in(work.path, estimate).status, 0);
  std::vector<fs::path> images;
  for (const auto& e : fs::directory_iterator(cache_dir.path / "kelvor")) images.push_back(e.path());
  ASSERT_EQ(images.size(), 1u);
  const fs::path image = images[0];
  const std::string good = slurp_file(image);
  std::atomic<bool> done{false};
  std::thread cutter([&] {
    // By name each time: a reader that found the image cut writes a new one.
    while (!done.load()) {
      const int fd = ::open(image.c_str(), O_WRONLY);
      if (fd < 0) continue;
      const bool ok = ::ftruncate(fd, 4096) == 0 &&
                      ::pwrite(fd, good.data(), good.size(), 0) == static_cast<ssize_t>(good.size());
      ::close(fd);
      if (!ok) break;
    }
  });
  // 40 readers at once, 4 times; a mapping lost about one run in 15.
  const std::string loop = "for i in $(seq 40); do " + estimate + " > out.$i 2>&1 || echo $i:$? >> failed & done; wait";
  for (int round = 0; round < 4; ++round) {
    const CommandRun r = run_in(work.path, "rm -f failed; " + loop + "; cat failed 2>/dev/null; rm -f failed");
    EXPECT_EQ(r.out, "") << "runs that failed (number:status)";
    for (int i = 1; i <= 40; ++i) {
      const fs::path out = work.path / ("out." + std::to_string(i));
      EXPECT_EQ(slurp_file(out), plain.out) << "run " << i;
      fs::remove(out);
    }
  }
  done = true;
  cutter.join();
}

ImageKey other_key(ImageKey k) {
  k.stations.mtime_ns += 1;
  return k;
}

std::string resealed(std::string img) {
  const uint64_t sum = content_hash(std::string_view(img).substr(0, img.size() - 8));
  std::memcpy(img.data() + img.size() - 8, &sum, sizeof sum);
  return img;
}

// The bundled database from text, its first concurrent count made `first`.
std::shared_ptr<const StationData> bundled_with_first_count(const char* first, Units u) {
  const std::string stations = slurp_file(DATA / "mv664.dat");
  std::string triangle = slurp_file(DATA / "rec664.txt");
  triangle.replace(0, 4, first);
  InChannel s, c;
  s.memory = &stations;
  s.name = "mv664.dat";
  c.memory = &triangle;
  c.name = "rec664.txt";
  int32_t read = 0;
  return read_station_data(s, c, u, read);
}

// The image format on its own: a round trip is bit for bit in either form
// of the triangle (bytes, or reals once a count is over 255) and takes no
// more memory than the database; an image of another key, of one byte
// changed anywhere in a sample, cut, or whose header announces another
// form, another format or more rows than the bytes hold, is refused.
TEST(DatabaseImage, RoundTripAndRefusals) {
  for (Units u : {Units::english, Units::metric}) {
    for (const char* first : {"  51", " 300"}) {
      SCOPED_TRACE(std::string(u == Units::metric ? "metric" : "english") + ", first count " + first);
      const auto d = bundled_with_first_count(first, u);
      ASSERT_EQ(d->concurrent(1, 1), std::stof(first));
      const bool bytes = std::stof(first) <= 255;
      EXPECT_EQ(d->triangle_in_bytes(), bytes);
      ImageKey key;
      key.stations.size = 1;
      key.concurrent.size = fs::file_size(DATA / "rec664.txt");
      key.concurrent.inode = 42;
      key.units = u == Units::metric ? 1 : 0;
      const std::string img = image_of(*d, key);
      ASSERT_EQ(image_size_of_header(img.substr(0, IMAGE_HEADER_SIZE), key), img.size());
      EXPECT_EQ(image_size_of_header(img.substr(0, IMAGE_HEADER_SIZE), other_key(key)), 0u);
      const auto back = database_of_image(img, key);
      ASSERT_TRUE(back);
      ASSERT_EQ(back->n_read, d->n_read);
      EXPECT_EQ(back->units, d->units);
      EXPECT_EQ(back->triangle_in_bytes(), bytes);
      EXPECT_LE(back->storage_bytes(), d->storage_bytes());
      EXPECT_LE(img.size(), d->storage_bytes() * 11 / 10);
      for (int k = 0; k < 3; ++k) EXPECT_EQ(back->char_sd[k], d->char_sd[k]);
      for (int r = 1; r <= d->n_read; ++r) {
        ASSERT_EQ(back->number_of(r), d->number_of(r));
        for (int col = 1; col <= N_COLUMNS; ++col) ASSERT_EQ(back->value(r, col), d->value(r, col));
        for (int s = 1; s <= r; ++s) ASSERT_EQ(back->concurrent(r, s), d->concurrent(r, s));
      }
      ImageKey other = key;
      other.concurrent.inode = 43;
      EXPECT_FALSE(database_of_image(img, other));
      std::string bad = img;
      for (std::size_t at = 0; at < bad.size(); at += 997) {
        bad[at] = static_cast<char>(bad[at] ^ 0x10);
        EXPECT_FALSE(database_of_image(bad, key)) << "byte " << at;
        bad[at] = img[at];
      }
      EXPECT_FALSE(database_of_image(img.substr(0, img.size() - 1), key));
      EXPECT_FALSE(database_of_image(img.substr(0, IMAGE_HEADER_SIZE + 8), key));
      // Headers resealed with a good checksum.
      auto with = [&](std::size_t at, uint32_t v) {
        std::string h = img;
        std::memcpy(h.data() + at, &v, sizeof v);
        return resealed(h);
      };
      for (uint32_t form : {0u, 1u, 2u, 0xFFFFFFFFu}) {
        if (form == (bytes ? 1u : 0u)) continue;
        EXPECT_FALSE(database_of_image(with(IMAGE_FORM_AT, form), key)) << "form " << form;
        EXPECT_NE(image_size_of_header(with(IMAGE_FORM_AT, form).substr(0, IMAGE_HEADER_SIZE), key), img.size());
      }
      // Rows no text of the key's size could hold (20 blank fields a line
      // end) are refused before the size they imply is taken.
      uint32_t limit = 0;
      while ((uint64_t{limit} + 1) * (limit + 2) / 2 <= 20 * key.concurrent.size) ++limit;
      for (uint32_t rows : {663u, 665u, limit, limit + 1, 100000u, 100001u, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu}) {
        const std::string h = with(IMAGE_ROWS_AT, rows);
        EXPECT_FALSE(database_of_image(h, key)) << "rows " << rows;
        const std::size_t announced = image_size_of_header(h.substr(0, IMAGE_HEADER_SIZE), key);
        EXPECT_EQ(announced == 0, rows > limit) << "rows " << rows;
      }
      EXPECT_FALSE(database_of_image(with(16, 2), key)) << "the format before";
      // Nor is a whole image of its own key taken whose rows that key's
      // rec664.txt could not hold.
      ImageKey small = key;
      small.concurrent.size = 1000;  // 664 rows need 11,039 bytes at least
      EXPECT_FALSE(database_of_image(image_of(*d, small), small));
    }
  }
}

}  // namespace
