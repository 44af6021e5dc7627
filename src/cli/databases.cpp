#include "cli/databases.h"

#include "cli/common.h"
#include "cli/database_cache.h"

namespace cli {

const kelvor::Database& Databases::get(Units units) {
  auto it = loaded_.find(units);
  if (it != loaded_.end()) return it->second;
  kelvor::LoadOutcome lo;
  lo = load_database_cached(dir_, units, use_cache_);
  for (const std::string& w : lo.warnings) print_warning(w);
  if (lo.error) {
    std::string where = dir_ == "." ? "" : " in '" + dir_ + "'";
    std::string msg = "cannot load the station database" + where + ": " + lo.error->message;
    // Files that cannot be read are bad input, as the interactive program
    // counts them: exit status 2, nothing done.
    if (lo.error->code == kelvor::ErrorCode::data) throw UsageError(msg);
    throw Failure(msg);
  }
  return loaded_.emplace(units, *lo.database).first->second;
}

}  // namespace cli
