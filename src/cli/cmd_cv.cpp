#include "cli/commands.h"

namespace cli {

// Not yet built: adds no subcommand.
void add_cv_command(CLI::App&, Commands&) {}

}  // namespace cli
