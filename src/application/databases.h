// Opening the station database of a run: the data folder a front end names
// (or the working directory's, or the bundled one), a lock on it while it is
// read, and the database of each unit system loaded once on first use
// (through the image cache).
#pragma once

#include <map>
#include <string>

#include "kelvor/engine.h"

namespace kelvor::app {

using kelvor::Units;

// The data folder: `option` when given (it must hold mv664.dat), else the
// working directory when it holds mv664.dat, else the bundled data set.
// Throws RequestError naming the folder (as --data) when it holds no database.
std::string resolve_data_dir(const std::string& option);

class Databases {
 public:
  // With `use_cache`, loads go through the image cache (cli/database_cache.h).
  explicit Databases(std::string dir, bool use_cache = true) : dir_(std::move(dir)), use_cache_(use_cache) {}
  // The database in `units`; throws WorkFailure (or RequestError for files that cannot be read) naming the file and what went wrong.
  const kelvor::Database& get(Units units);
  const std::string& dir() const { return dir_; }

 private:
  std::string dir_;
  bool use_cache_ = true;
  std::map<Units, kelvor::Database> loaded_;
};

}  // namespace kelvor::app
