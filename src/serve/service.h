// The routes of `kelvor serve`: the versioned JSON API over the application
// layer (the same documents, with the same digits, as the command line), the
// map page and the Leaflet files it loads. Requests name values, never a
// file on the server; every refusal is the JSON error document
// {code, message, field} with its HTTP status.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <string>

#include "kelvor/engine.h"
#include "serve/http_server.h"

namespace kelvor::serve {

struct ServiceOptions {
  std::string data_dir;        // the database's folder, already resolved
  bool use_cache = true;       // load through the image cache
  std::string cors_origin;     // empty: no cross-origin access
  std::size_t json_limit = 64 * 1024;          // bytes of a site request's body
  std::size_t batch_limit = 8 * 1024 * 1024;   // bytes of a batch's body
  std::size_t batch_rows = 100000;             // sites of one batch
  int batch_threads = 2;       // workers of one batch
  std::string leaflet_dir;     // the map library's folder; empty: the page works without the map
};

// The map library's folder: `given` when not empty, else the first of the
// installed places that holds leaflet.js (beside the program, then the
// system's); empty when none does.
std::string find_leaflet(const std::string& given, const std::string& program_dir);

class Service {
 public:
  // Loads the database in both unit systems and the page's files; throws
  // std::runtime_error naming what cannot be read.
  explicit Service(ServiceOptions options);
  ~Service();
  // Installs every route on the server.
  void install(HttpServer& server);
  int stations() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace kelvor::serve
