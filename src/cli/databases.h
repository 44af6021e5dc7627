// The station database of a run, loaded once per unit system on first use.
#pragma once

#include <map>
#include <string>

#include "kelvor/engine.h"

namespace cli {

using kelvor::Units;

class Databases {
 public:
  // With `use_cache`, loads go through the image cache (cli/database_cache.h).
  explicit Databases(std::string dir, bool use_cache = true) : dir_(std::move(dir)), use_cache_(use_cache) {}
  // The database in `units`; throws Failure naming the file and what went wrong.
  const kelvor::Database& get(Units units);
  const std::string& dir() const { return dir_; }

 private:
  std::string dir_;
  bool use_cache_ = true;
  std::map<Units, kelvor::Database> loaded_;
};

}  // namespace cli
