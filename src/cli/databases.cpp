#include "cli/databases.h"

#include "cli/common.h"

namespace cli {

const kelvor::Database& Databases::get(Units units) {
  auto it = loaded_.find(units);
  if (it != loaded_.end()) return it->second;
  kelvor::LoadOutcome lo = kelvor::load_database(dir_, units);
  if (lo.error) {
    std::string where = dir_ == "." ? "" : " in '" + dir_ + "'";
    std::string msg = "cannot load the station database" + where + ": " + lo.error->message;
    // Files that cannot be read are bad input, as the interactive program
    // counts them: exit status 2, nothing done.
    if (lo.error->status == EXIT_READ_ERROR) throw UsageError(msg);
    throw Failure(msg);
  }
  return loaded_.emplace(units, *lo.database).first->second;
}

}  // namespace cli
