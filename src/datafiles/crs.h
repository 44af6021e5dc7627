// The geographic coordinate system a data set's longitudes and latitudes are
// in: stated in the folder's crs.txt (written by `kelvor import --crs`), or,
// without one, that of the bundled data set. This is the one place that
// states the bundled data's datum.
#pragma once

#include <stdexcept>
#include <string>

namespace kelvor::detail::datafiles {

// The bundled stations' positions are NAD83 longitudes and latitudes.
inline constexpr const char* DEFAULT_CRS = "EPSG:4269";
inline constexpr const char* DEFAULT_CRS_NAME = "NAD83";
inline constexpr const char* CRS_FILE = "crs.txt";
// A coordinate system's text (an authority code, PROJ string or WKT) is far shorter.
inline constexpr std::size_t CRS_MAX_BYTES = 64 * 1024;

struct DataCrs {
  std::string text;     // what GDAL is given ("EPSG:4269")
  bool stated = false;  // read from crs.txt
};

struct CrsFileError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The coordinate system of the data set in `dir`. Throws CrsFileError naming
// the file when crs.txt is there but is no regular file, cannot be read, is
// empty, too large or holds a NUL byte.
DataCrs data_crs(const std::string& dir);

// The text crs.txt holds for a coordinate system given as `text`; throws
// CrsFileError for text that file could not hold.
std::string crs_file_text(const std::string& text);

}  // namespace kelvor::detail::datafiles
