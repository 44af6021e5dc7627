#include "application/databases.h"

#include <cstdio>
#include <filesystem>
#include <vector>

#include "application/errors.h"
#include "application/database_cache.h"

namespace fs = std::filesystem;

namespace kelvor::app {

std::string resolve_data_dir(const std::string& option) {
  std::error_code ec;
  if (!option.empty()) {
    if (!fs::is_directory(option, ec)) throw RequestError("--data: '" + option + "' is not a folder");
    if (!fs::is_regular_file(fs::path(option) / "mv664.dat", ec))
      throw RequestError("--data: '" + option + "' holds no station database (mv664.dat)");
    return option;
  }
  if (fs::is_regular_file("mv664.dat", ec)) return ".";
  // The bundled data set beside the program: installed, or in its build
  // folder. Nothing of the build machine is compiled in.
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  std::vector<fs::path> candidates;
  if (!ec) {
    candidates.push_back(exe.parent_path() / ".." / "share" / "kelvor" / "data");
    candidates.push_back(exe.parent_path() / "share" / "kelvor" / "data");
  }
  for (const fs::path& c : candidates)
    if (fs::is_regular_file(c / "mv664.dat", ec)) return c.lexically_normal().string();
  throw RequestError("no station database: the working directory holds no mv664.dat and no bundled data set"
                     " is installed beside the program (../share/kelvor/data); name a folder with --data");
}


const kelvor::Database& Databases::get(Units units) {
  auto it = loaded_.find(units);
  if (it != loaded_.end()) return it->second;
  kelvor::LoadOutcome lo;
  lo = load_database_cached(dir_, units, use_cache_);
  for (const std::string& w : lo.warnings) std::fprintf(stderr, "kelvor: warning: %s\n", w.c_str());
  if (lo.error) {
    std::string where = dir_ == "." ? "" : " in '" + dir_ + "'";
    std::string msg = "cannot load the station database" + where + ": " + lo.error->message;
    // Files that cannot be read are bad input, as the interactive program
    // counts them: exit status 2, nothing done.
    if (lo.error->code == kelvor::ErrorCode::data) throw RequestError(msg);
    throw WorkFailure(msg);
  }
  return loaded_.emplace(units, *lo.database).first->second;
}

}  // namespace kelvor::app
