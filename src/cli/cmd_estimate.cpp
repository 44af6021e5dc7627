#include "cli/commands.h"

namespace cli {

// Not yet built: adds no subcommand.
void add_estimate_commands(CLI::App&, Commands&) {}

}  // namespace cli
