// The station database of a run, loaded once per unit system on first use.
#pragma once

#include <map>
#include <string>

#include "kelvor/engine.h"

namespace cli {

using kelvor::Units;

class Databases {
 public:
  explicit Databases(std::string dir) : dir_(std::move(dir)) {}
  // The database in `units`; throws Failure naming the file and what went wrong.
  const kelvor::Database& get(Units units);
  const std::string& dir() const { return dir_; }

 private:
  std::string dir_;
  std::map<Units, kelvor::Database> loaded_;
};

}  // namespace cli
