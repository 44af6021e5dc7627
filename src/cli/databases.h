// The station database of a run, loaded once per unit system on first use.
#pragma once

#include <map>
#include <string>

#include "kelvor/engine.h"

namespace cli {

using kelvor::Units;

// A lock on a data folder: shared while its files are read, exclusive while
// `kelvor import` replaces them, so that no reader sees a new station file
// beside an old matrix. It waits for the other side; a folder that cannot be
// locked (a file system without locks) is used unlocked.
class FolderLock {
 public:
  FolderLock(const std::string& dir, bool exclusive);
  ~FolderLock();
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;

 private:
  int fd_ = -1;
};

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
