#include "database/station_image.h"

#include <cmath>
#include <cstring>
#include <utility>
#include <vector>

#include "core/constants.h"
#include "numerics/matrix.h"

namespace kelvor::detail {

namespace {

constexpr char MAGIC[16] = "kelvor-db-image";  // with its terminating zero
constexpr uint32_t FORMAT = 3;                  // bumped whenever the layout below changes

struct Writer {
  std::string out;
  template <class T>
  void put(const T& v) {
    out.append(reinterpret_cast<const char*>(&v), sizeof v);
  }
  void put_bytes(const void* p, std::size_t n) { out.append(static_cast<const char*>(p), n); }
};

struct Reader {
  std::string_view in;
  std::size_t pos = 0;
  bool ok = true;
  template <class T>
  T get() {
    T v{};
    get_bytes(&v, sizeof v);
    return v;
  }
  void get_bytes(void* p, std::size_t n) {
    if (!ok || in.size() - pos < n) {
      ok = false;
      return;
    }
    std::memcpy(p, in.data() + pos, n);
    pos += n;
  }
};

void put_file(Writer& w, const FileKey& f) {
  for (uint64_t v : {f.size, f.mtime_ns, f.ctime_ns, f.inode, f.device}) w.put(v);
}

FileKey get_file(Reader& r) {
  FileKey f;
  f.size = r.get<uint64_t>();
  f.mtime_ns = r.get<uint64_t>();
  f.ctime_ns = r.get<uint64_t>();
  f.inode = r.get<uint64_t>();
  f.device = r.get<uint64_t>();
  return f;
}

void put_key(Writer& w, const ImageKey& k) {
  put_file(w, k.stations);
  put_file(w, k.concurrent);
  w.put(k.units);
}

ImageKey get_key(Reader& r) {
  ImageKey k;
  k.stations = get_file(r);
  k.concurrent = get_file(r);
  k.units = r.get<uint32_t>();
  return k;
}

bool same_file(const FileKey& a, const FileKey& b) {
  return a.size == b.size && a.mtime_ns == b.mtime_ns && a.ctime_ns == b.ctime_ns && a.inode == b.inode &&
         a.device == b.device;
}

}  // namespace

bool ImageKey::operator==(const ImageKey& o) const {
  return same_file(stations, o.stations) && same_file(concurrent, o.concurrent) && units == o.units;
}

uint64_t content_hash(std::string_view bytes) {
  // Four independent lanes, so that the multiplications overlap.
  uint64_t h[4] = {0x9E3779B97F4A7C15ULL ^ bytes.size(), 0xC2B2AE3D27D4EB4FULL, 0x165667B19E3779F9ULL,
                   0x27D4EB2F165667C5ULL};
  std::size_t k = 0;
  for (; k + 32 <= bytes.size(); k += 32)
    for (int lane = 0; lane < 4; ++lane) {
      uint64_t w;
      std::memcpy(&w, bytes.data() + k + 8 * lane, sizeof w);
      h[lane] = (h[lane] ^ w) * 0xFF51AFD7ED558CCDULL;
      h[lane] ^= h[lane] >> 32;
    }
  uint64_t out = h[0] ^ (h[1] * 0x9E3779B97F4A7C15ULL) ^ (h[2] * 0xC2B2AE3D27D4EB4FULL) ^ (h[3] * 0x165667B19E3779F9ULL);
  for (; k < bytes.size(); ++k) out = (out ^ static_cast<unsigned char>(bytes[k])) * 0x100000001B3ULL;
  out ^= out >> 29;
  out *= 0xC4CEB9FE1A85EC53ULL;
  return out ^ (out >> 32);
}

namespace {

// Bytes after the header of an image of n rows: table, numbers, triangle,
// checksum.
std::size_t rest_of(int32_t n, bool bytes) {
  return static_cast<std::size_t>(n) * N_COLUMNS * sizeof(float) + static_cast<std::size_t>(n) * sizeof(int64_t) +
         StationData::triangle_size(n) * (bytes ? 1 : sizeof(float)) + sizeof(uint64_t);
}

// Whether every value could have come from the text loader.
bool plausible(const StationData& d) {
  const int n = d.n_read;
  for (int r = 1; r <= n; ++r) {
    for (int c = 1; c <= N_COLUMNS; ++c)
      if (!std::isfinite(d.value(r, c))) return false;
    const long long number = d.number_of(r);
    if (number < -1 || (number != -1 && static_cast<float>(number) != d.value(r, COL_STATION))) return false;
    // A 4-column field holds -999 to 9999 (a byte holds nothing else).
    if (!d.triangle_in_bytes())
      for (int s = 1; s <= r; ++s) {
        const float y = d.concurrent(r, s);
        if (!(y >= -999.0f && y <= 9999.0f)) return false;
      }
  }
  float sd[3];
  spreads_of(d, sd);
  for (int k = 0; k < 3; ++k)
    if (std::memcmp(&sd[k], &d.char_sd[k], sizeof(float)) != 0) return false;
  return true;
}

// The rows and the triangle's form a header announces; false when it is of
// another format or announces what no loader makes.
bool header_fields(std::string_view head, int32_t& n, uint32_t& units, bool& bytes) {
  if (head.size() < IMAGE_HEADER_SIZE || std::memcmp(head.data(), MAGIC, sizeof MAGIC) != 0) return false;
  uint32_t format, form;
  std::memcpy(&format, head.data() + sizeof MAGIC, sizeof format);
  std::memcpy(&n, head.data() + IMAGE_ROWS_AT, sizeof n);
  std::memcpy(&units, head.data() + IMAGE_ROWS_AT + sizeof n, sizeof units);
  std::memcpy(&form, head.data() + IMAGE_FORM_AT, sizeof form);
  bytes = form == 1;
  return format == FORMAT && n >= 0 && n <= MAX_DATABASE_ROWS && units <= 1 && form <= 1;
}

}  // namespace

std::size_t image_size_of_header(std::string_view head, const ImageKey& key) {
  int32_t n;
  uint32_t units;
  bool bytes;
  if (!header_fields(head, n, units, bytes)) return 0;
  Reader r{head};
  r.pos = sizeof MAGIC + sizeof(uint32_t);
  if (!(get_key(r) == key)) return 0;
  // A line end of the text stands for at most a record of 20 blank fields: a
  // triangle no text of the key's size holds is none the loader read.
  if (key.concurrent.size < StationData::triangle_size(n) / 20 + (StationData::triangle_size(n) % 20 != 0)) return 0;
  return IMAGE_HEADER_SIZE + rest_of(n, bytes);
}

std::string image_of(const StationData& d, const ImageKey& key) {
  Writer w;
  const int32_t n = d.n_read;
  const bool bytes = d.triangle_in_bytes();
  w.out.reserve(IMAGE_HEADER_SIZE + rest_of(n, bytes));
  w.put_bytes(MAGIC, sizeof MAGIC);
  w.put(FORMAT);
  put_key(w, key);
  w.put(n);
  w.put(static_cast<uint32_t>(d.units == Units::metric ? 1 : 0));
  w.put(static_cast<uint32_t>(bytes ? 1 : 0));
  for (float s : d.char_sd) w.put(s);
  for (int c = 1; c <= N_COLUMNS; ++c)
    for (int r = 1; r <= n; ++r) w.put(d.value(r, c));
  for (int r = 1; r <= n; ++r) w.put(static_cast<int64_t>(d.number_of(r)));
  for (int r = 1; r <= n; ++r)
    for (int s = 1; s <= r; ++s) {
      if (bytes)
        w.put(static_cast<uint8_t>(d.concurrent(r, s)));
      else
        w.put(d.concurrent(r, s));
    }
  w.put(content_hash(w.out));
  return std::move(w.out);  // a member is not moved by itself
}

namespace {

// Whether `image` is whole, of this format and of `key`, with the header's
// fields.
bool whole_image(std::string_view image, const ImageKey& key, int32_t& n, uint32_t& units, bool& bytes) {
  if (image.size() < IMAGE_HEADER_SIZE + sizeof(uint64_t)) return false;
  if (!header_fields(image, n, units, bytes)) return false;
  // The rest must be exactly the rows it announces, rows the files could hold.
  if (image_size_of_header(image.substr(0, IMAGE_HEADER_SIZE), key) != image.size()) return false;
  const std::string_view body = image.substr(0, image.size() - sizeof(uint64_t));
  uint64_t sum;
  std::memcpy(&sum, image.data() + body.size(), sizeof sum);
  if (sum != content_hash(body)) return false;  // damaged or cut short
  Reader r{body};
  r.pos = sizeof MAGIC + sizeof(uint32_t);
  return get_key(r) == key;
}

}  // namespace

std::shared_ptr<const StationData> database_of_image(std::string_view image, const ImageKey& key) {
  int32_t n;
  uint32_t units;
  bool bytes;
  if (!whole_image(image, key, n, units, bytes)) return nullptr;
  std::unique_ptr<char[]> block(new char[image.size()]);
  std::memcpy(block.get(), image.data(), image.size());
  return database_of_image(std::move(block), image.size(), key);
}

std::shared_ptr<const StationData> database_of_image(std::unique_ptr<char[]> block, std::size_t size,
                                                     const ImageKey& key) {
  const std::string_view image(block.get(), size);
  int32_t n;
  uint32_t units;
  bool bytes;
  if (!whole_image(image, key, n, units, bytes)) return nullptr;
  Reader r{image.substr(0, image.size() - sizeof(uint64_t))};
  auto d = std::make_shared<StationData>(0);
  d->units = units == 1 ? Units::metric : Units::english;
  d->n_read = n;
  r.pos = IMAGE_HEADER_SIZE - 3 * sizeof(float);
  for (float& s : d->char_sd) s = r.get<float>();
  const std::size_t rows = static_cast<std::size_t>(n);
  const std::size_t table_at = IMAGE_HEADER_SIZE;
  const std::size_t numbers_at = table_at + rows * N_COLUMNS * sizeof(float);
  const std::size_t triangle_at = numbers_at + rows * sizeof(int64_t);
  d->number.resize(rows);
  r.pos = numbers_at;
  for (std::size_t i = 0; i < rows; ++i) d->number[i] = r.get<int64_t>();
  if (!r.ok) return nullptr;
  // Aligned by the layout (the header and the table's rows are multiples of 8 bytes).
  char* const base = block.get();
  const auto* table = reinterpret_cast<const float*>(base + table_at);
  const auto* floats = reinterpret_cast<const float*>(base + triangle_at);
  const auto* tri_bytes = reinterpret_cast<const uint8_t*>(base + triangle_at);
  d->adopt_block(std::move(block), table, n, bytes ? nullptr : floats, bytes ? tri_bytes : nullptr);
  if (!plausible(*d)) return nullptr;
  return d;
}

}  // namespace kelvor::detail
