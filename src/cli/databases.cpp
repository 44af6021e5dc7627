/*
 * Gives each unit system one load of the database under a shared lock on the data folder, then
 * serves it from a map and turns load errors into the exceptions that set the exit status.
 */
#include "cli/databases.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "cli/common.h"
#include "cli/database_cache.h"

namespace cli {

FolderLock::FolderLock(const std::string& dir, bool exclusive) {
  fd_ = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd_ < 0) return;
  const int how = exclusive ? LOCK_EX : LOCK_SH;
  // The first try does not block, so the waiting message appears only when another holder is in
  // the way.
  if (::flock(fd_, how | LOCK_NB) == 0) return;
  if (errno == EWOULDBLOCK) {
    std::fprintf(stderr, "kelvor: '%s' is being %s; waiting\n", dir.c_str(),
                 exclusive ? "read or written by another kelvor" : "written by kelvor import");
    if (::flock(fd_, how) == 0) return;
  }
  ::close(fd_);
  fd_ = -1;
}

FolderLock::~FolderLock() {
  if (fd_ >= 0) ::close(fd_);
}

const kelvor::Database& Databases::get(Units units) {
  auto it = loaded_.find(units);
  if (it != loaded_.end()) return it->second;
  kelvor::LoadOutcome lo;
  {
    // The lock lives for this block alone: it is dropped before errors are reported.
    FolderLock reading(dir_, false);
    lo = load_database_cached(dir_, units, use_cache_);
  }
  if (lo.error) {
    std::string where = dir_ == "." ? "" : " in '" + dir_ + "'";
    std::string msg = "cannot load the station database" + where + ": " + lo.error->message;
    // Files that cannot be read are bad input, as the interactive program
    // counts them: exit status 2, nothing done.
    if (lo.error->code == kelvor::ErrorCode::data) throw UsageError(msg);
    throw Failure(msg);
  }
  // Map nodes stay put, so references handed out earlier survive a second load.
  return loaded_.emplace(units, *lo.database).first->second;
}

}  // namespace cli
