// `kelvor serve`: the web service is a program of its own, kelvor-serve,
// installed beside kelvor. The command line hands it the arguments as they
// are and becomes it, so that the service's options have one home and kelvor
// links no HTTP library.
#include <limits.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "cli/common.h"

namespace cli {

namespace {

// kelvor-serve in the folder of this program (never one found on PATH: that
// could be another version's).
std::string serve_program() {
  char buf[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) throw Failure(std::string("cannot find this program's folder: ") + std::strerror(errno));
  std::string p(buf, static_cast<std::size_t>(n));
  return p.substr(0, p.rfind('/') + 1) + "kelvor-serve";
}

int run_serve(const std::vector<std::string>& args) {
  const std::string program = serve_program();
  std::vector<std::string> all = {"kelvor serve"};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::fflush(stdout);
  ::execv(program.c_str(), argv.data());
  throw Failure("cannot run " + program + ": " + std::strerror(errno) +
                " (kelvor serve needs kelvor-serve, built and installed beside kelvor)");
}

}  // namespace

void add_serve_command(CLI::App& app, Commands& commands) {
  auto args = std::make_shared<std::vector<std::string>>();
  CLI::App* serve = app.add_subcommand("serve", "Run the local web service and map page (kelvor serve --help)");
  serve->footer(
      "Options (kelvor serve --help lists them all): --host 127.0.0.1, --port 8080, --data DIR,\n"
      "--threads N, --cors ORIGIN. Open the printed address in a browser; Ctrl-C stops.");
  // Every argument, --help among them, is kelvor-serve's to read.
  serve->set_help_flag();
  serve->prefix_command();
  serve->allow_extras();
  commands.add(serve, [serve, args] {
    *args = serve->remaining();
    return run_serve(*args);
  });
}

}  // namespace cli
