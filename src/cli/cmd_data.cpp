#include "cli/commands.h"

namespace cli {

// Not yet built: adds no subcommand.
void add_data_commands(CLI::App&, Commands&) {}

}  // namespace cli
