#include "cli/databases.h"

#include "cli/common.h"

namespace cli {

const kelvor::Database& Databases::get(Units units) {
  auto it = loaded_.find(units);
  if (it != loaded_.end()) return it->second;
  kelvor::LoadOutcome lo = kelvor::load_database(dir_, units);
  if (lo.error) {
    std::string where = dir_ == "." ? "" : " in '" + dir_ + "'";
    throw Failure("cannot load the station database" + where + ": " + lo.error->message);
  }
  return loaded_.emplace(units, *lo.database).first->second;
}

}  // namespace cli
