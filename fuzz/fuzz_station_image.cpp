// Fuzz target of the database image reader. The input is an image whose
// checksum the harness makes good and whose key it takes as the files' (as
// anyone who can write the cache could), so that everything past them is
// reached: the header's rows and triangle form, the layout and the checks
// of every value. Checks besides the sanitizers: the size the header
// announces is the image's whenever the image is taken, and an image taken
// writes back as the very same bytes.
#include <cstdint>
#include <cstring>
#include <string>

#include "database/station_image.h"

using namespace kelvor::detail;

namespace {

// The key as the header holds it: each file's five 64-bit fields, then the units.
ImageKey key_in(const std::string& img) {
  uint64_t f[10];
  std::memcpy(f, img.data() + 20, sizeof f);
  ImageKey k;
  k.stations = {f[0], f[1], f[2], f[3], f[4]};
  k.concurrent = {f[5], f[6], f[7], f[8], f[9]};
  std::memcpy(&k.units, img.data() + 100, sizeof k.units);
  return k;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < IMAGE_HEADER_SIZE + sizeof(uint64_t)) return 0;
  std::string img(reinterpret_cast<const char*>(data), size);
  const uint64_t sum = content_hash(std::string_view(img).substr(0, size - sizeof sum));
  std::memcpy(img.data() + size - sizeof sum, &sum, sizeof sum);
  const ImageKey key = key_in(img);
  const std::size_t announced = image_size_of_header(std::string_view(img).substr(0, IMAGE_HEADER_SIZE), key);
  const auto d = database_of_image(img, key);
  if (!d) return 0;
  if (announced != size) __builtin_trap();
  if (image_of(*d, key) != img) __builtin_trap();
  return 0;
}
