/*
 * Looks for the GIS library first in the program's own folder, then in a subfolder of it, and
 * hands out the function table that the library's entry point returns. The first call does the
 * work; its table or its failure text stays in statics that answer later calls.
 */
#include "gis/module.h"

#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <mutex>

namespace kelvor::gis {

#ifdef KELVOR_GIS
namespace {

std::string program_folder() {
  char buf[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return "";
  // readlink writes no terminating null, so the string is built from the returned length.
  std::string p(buf, static_cast<std::size_t>(n));
  const std::size_t slash = p.rfind('/');
  return slash == std::string::npos ? std::string() : p.substr(0, slash);
}

}  // namespace
#endif

bool built_with_gis() {
#ifdef KELVOR_GIS
  return true;
#else
  return false;
#endif
}

const Api* module(std::string& error) {
#ifndef KELVOR_GIS
  error = "this kelvor was built without the GIS formats (cmake -DKELVOR_GIS=ON, with GDAL)";
  return nullptr;
#else
  static std::once_flag once;
  static const Api* api = nullptr;
  static std::string why;
  std::call_once(once, [] {
    const std::string dir = program_folder();
    std::string tried;
    for (const std::string& path : {dir + "/libkelvor_gis.so", dir + "/" KELVOR_GIS_MODULE_DIR "/libkelvor_gis.so"}) {
      if (::access(path.c_str(), R_OK) != 0) {
        tried += (tried.empty() ? "" : ", ") + path;
        continue;
      }
      // RTLD_NOW makes a missing function symbol fail here, where it can be reported, not in the
      // middle of a run.
      void* h = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
      if (!h) {
        const char* e = ::dlerror();
        why = "cannot load the GIS module " + path + ": " + (e ? e : "unknown error");
        // A readable file that will not load ends the search; the second folder is tried just when
        // the first has no readable file.
        return;
      }
      auto entry = reinterpret_cast<const Api* (*)()>(::dlsym(h, "kelvor_gis_api"));
      const Api* a = entry ? entry() : nullptr;
      if (!a || a->version != API_VERSION) {
        why = "the GIS module " + path + " belongs to another build of kelvor";
        return;
      }
      api = a;
      return;
    }
    why = "the GIS module is missing (looked for " + tried + ")";
  });
  if (!api) error = why;
  return api;
#endif
}

}  // namespace kelvor::gis
