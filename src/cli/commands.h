// The subcommands of `kelvor`. Each subcommand file adds its options to the
// application and registers the function that runs it once parsed.
#pragma once

#include <CLI/CLI.hpp>

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace cli {

// The check of every output option: an empty name is a usage error ("-" is
// the name of standard output).
inline const CLI::Validator& output_name() {
  static const CLI::Validator check(
      [](std::string& name) -> std::string {
        return name.empty() ? "an empty file name (use '-' for standard output)" : std::string();
      },
      "FILE");
  return check;
}

struct Commands {
  // Each subcommand and what runs it; the function returns the exit status.
  std::vector<std::pair<CLI::App*, std::function<int()>>> entries;
  void add(CLI::App* sub, std::function<int()> run) { entries.emplace_back(sub, std::move(run)); }
};

// One per subcommand file (cmd_*.cpp).
void add_estimate_commands(CLI::App& app, Commands& commands);  // estimate, batch
void add_cv_command(CLI::App& app, Commands& commands);         // cv
void add_data_commands(CLI::App& app, Commands& commands);      // check, import, export
void add_serve_command(CLI::App& app, Commands& commands);      // serve

// Every subcommand, in the order `kelvor --help` lists them.
inline void add_commands(CLI::App& app, Commands& commands) {
  add_estimate_commands(app, commands);
  add_cv_command(app, commands);
  add_data_commands(app, commands);
  add_serve_command(app, commands);
}

// Runs the subcommand that was parsed.
inline int run_parsed(CLI::App& app, Commands& commands) {
  (void)app;
  for (auto& [sub, run] : commands.entries)
    if (sub->parsed()) return run();
  return 2;
}

}  // namespace cli
