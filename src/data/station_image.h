// A loaded station database as one binary image, for a front end that keeps
// databases between runs. The image carries the key of the text files it was
// read from; it is taken only whole, of this format and of the same key, and
// never in place of reading the text when anything differs.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "data/station_data.h"

// What the image stands for: both text files' size, modification time and
// content hash, and the units the database was loaded in.
struct ImageKey {
  uint64_t stations_size = 0, stations_mtime_ns = 0, stations_hash = 0;
  uint64_t concurrent_size = 0, concurrent_mtime_ns = 0, concurrent_hash = 0;
  uint32_t units = 0;
  bool operator==(const ImageKey& o) const;
};

// A 64-bit hash of the bytes (eight at a time; not for security, for noticing
// any change of a file).
uint64_t content_hash(std::string_view bytes);

// The image of a database loaded from files of `key`.
std::string image_of(const StationData& data, const ImageKey& key);

// The database an image holds, when the image is whole (its length and
// checksum agree), of this format and of `key`; nullptr for anything else.
std::shared_ptr<const StationData> database_of_image(std::string_view image, const ImageKey& key);
