// The page's own files (HTML, script, style, the API's description), compiled
// into the program so that a copy of it serves the page it was built with.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

namespace kelvor::serve {

struct Asset {
  std::string_view path;  // as requested: "/app.js"
  const char* data;
  std::size_t size;
  std::string_view text() const { return {data, size}; }
};

const std::vector<Asset>& embedded_assets();

}  // namespace kelvor::serve
