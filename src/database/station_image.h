// A loaded station database as one binary image, for a front end that keeps
// databases between runs. The image carries the key of the text files it was
// read from and a checksum; it is taken only whole, of this format and of the
// same key, and never in place of reading the text when anything differs.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "database/station_data.h"

namespace kelvor::detail {

// What the image stands for: each text file's size, modification and status
// change times and identity (the status change time moves with any write and
// with any setting of the modification time), and the units the database was
// loaded in.
struct FileKey {
  uint64_t size = 0, mtime_ns = 0, ctime_ns = 0, inode = 0, device = 0;
};
struct ImageKey {
  FileKey stations, concurrent;
  uint32_t units = 0;
  bool operator==(const ImageKey& o) const;
};

// A 64-bit hash of the bytes, eight at a time: the image's checksum (not for
// security, for noticing a damaged or cut image).
uint64_t content_hash(std::string_view bytes);

// The image of a database loaded from files of `key`. Its layout: a header
// (magic, format, key, rows, units, the triangle's form, spreads), then the
// table column by column, the station numbers, the triangle (bytes or 32-bit
// reals, as the database holds it) and the checksum; every part aligned for
// its type, so that a database can point into an image read whole.
std::string image_of(const StationData& data, const ImageKey& key);

// The header's size and where in it the row count and the triangle's form
// (0 reals, 1 bytes) are; the table follows the header.
constexpr std::size_t IMAGE_HEADER_SIZE = 128;
constexpr std::size_t IMAGE_ROWS_AT = 104;
constexpr std::size_t IMAGE_FORM_AT = 112;

// The size a whole image has whose first IMAGE_HEADER_SIZE bytes are `head`
// (of this format and of `key`, with no more rows than the loader could have
// read from files of that key); 0 for anything else. A reader checks a
// file's size with it before it takes memory for the rest.
std::size_t image_size_of_header(std::string_view head, const ImageKey& key);

// The database an image holds, when the image is whole (its length and
// checksum agree), of this format and of `key`, and every value is one the
// text loader could have produced (finite reals, concurrent years a 4-column
// field holds, station numbers agreeing with their reals, spreads as the
// table gives them); nullptr for anything else. The checksum only notices
// damage: an image is trusted no further than the folder it was found in.
std::shared_ptr<const StationData> database_of_image(std::string_view image, const ImageKey& key);
// The same of an image read whole into `block` (`size` bytes, aligned as
// new[] aligns): the database keeps the block and reads its rows in place.
std::shared_ptr<const StationData> database_of_image(std::unique_ptr<char[]> block, std::size_t size,
                                                     const ImageKey& key);

}  // namespace kelvor::detail
