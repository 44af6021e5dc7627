// Words on the command line that kelvor does not know, named with the
// nearest word it does know: CLI11's own messages say only that something
// was unexpected, and list the arguments in reverse.
#pragma once

#include <CLI/CLI.hpp>

#include <string>
#include <vector>

namespace cli {

// The nearest of `known` to `word` (at most two edits away, or a prefix of
// it either way), or "" when none is close.
std::string nearest_word(const std::string& word, const std::vector<std::string>& known);

// The message for a parse that failed with `error`: an unknown subcommand or
// option named with a suggestion where one is close, otherwise CLI11's own
// message; always with the help that applies.
std::string usage_message(const CLI::App& app, const CLI::ParseError& error,
                          const std::vector<std::string>& args);

}  // namespace cli
