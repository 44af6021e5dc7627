// kelvor: flood-peak estimates of ungaged Morva sites from the command line.
#include <CLI/CLI.hpp>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "kelvor/version.h"
#include "cli/common.h"
#include "application/output_files.h"
#include "cli/usage_errors.h"
#include "text/files.h"

using namespace kelvor::detail;

namespace {

// The status of a run whose every other output was fine, once standard
// output (help, version, check's list, import's line) is known to have failed.
int with_standard_output(int status) {
  if (!cli::standard_output_failed() || status != cli::EXIT_OK) return status;
  cli::print_error(std::string("cannot write to standard output: ") + std::strerror(errno));
  return cli::EXIT_FAILED;
}

int run(int argc, char** argv);

}  // namespace

int main(int argc, char** argv) {
  // A closed descriptor would be handed to the first file opened: results
  // would go where the table was meant to. Results meant for a closed
  // standard output fail the command instead of vanishing.
  fill_closed_standard_descriptors(true);
  cli::remove_temporaries_on_signals();
  return with_standard_output(run(argc, argv));
}

namespace {

int run(int argc, char** argv) {
  CLI::App app{
      "kelvor: 2- to 100-year flood peaks of ungaged stream sites in Morva by\n"
      "region-of-influence GLS regression over the gaged stations.\n\n"
      "Example:\n"
      "  kelvor estimate --id 'TALLOW CREEK' --lat 43:12:30 --lon -101:05:00 --area 125.5 \\\n"
      "                  --shape 2.75 --slope 12.5\n\n"
      "Run 'kelvor help SUBCOMMAND' or 'kelvor SUBCOMMAND --help' for a subcommand's options.",
      "kelvor"};
  app.set_version_flag("--version", std::string("kelvor ") + kelvor::version());
  app.require_subcommand(1);
  app.fallthrough(false);

  cli::Commands commands;
  cli::add_commands(app, commands);

  // `kelvor help [SUBCOMMAND]`
  std::string help_topic;
  CLI::App* help = app.add_subcommand("help", "Show the help of kelvor or of one subcommand");
  help->add_option("subcommand", help_topic, "Subcommand to describe");

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // --help and --version end the parse as "errors" of status 0.
    if (e.get_exit_code() == 0) return app.exit(e) == 0 ? cli::EXIT_OK : cli::EXIT_USAGE;
    cli::print_error(cli::usage_message(app, e, std::vector<std::string>(argv + 1, argv + argc)));
    return cli::EXIT_USAGE;
  }
  try {
    if (help->parsed()) {
      if (help_topic.empty()) {
        std::fputs(app.help().c_str(), stdout);
        return cli::EXIT_OK;
      }
      for (CLI::App* sub : app.get_subcommands({}))
        if (sub->get_name() == help_topic) {
          std::fputs(sub->help("kelvor").c_str(), stdout);  // the usage line of `kelvor SUB --help`
          return cli::EXIT_OK;
        }
      cli::print_error("no subcommand '" + help_topic + "'; run 'kelvor --help' for the list");
      return cli::EXIT_USAGE;
    }
    return cli::run_parsed(app, commands);
  } catch (const cli::UsageError& e) {
    cli::print_error(e.what());
    return cli::EXIT_USAGE;
  } catch (const cli::Failure& e) {
    cli::print_error(e.what());
    return cli::EXIT_FAILED;
  } catch (const std::exception& e) {
    cli::print_error(e.what());
    return cli::EXIT_FAILED;
  }
}

}  // namespace
