/*
 * Explains a failed parse by reading the arguments again from left to right. usage_message first
 * settles which subcommand was meant, then looks for the first option that subcommand does not
 * have, and falls back on the parser's own text when both checks find nothing. nearest_word
 * supplies the suggestions, by edit distance or a shared start.
 */
#include "cli/usage_errors.h"

#include <algorithm>
#include <cctype>

namespace cli {

namespace {

// Counts the insertions, deletions and substitutions that turn `a` into `b`, keeping a single row
// of the usual table. `--aera` to `--area` is 2, since swapped letters cost two substitutions.
std::size_t edit_distance(const std::string& a, const std::string& b) {
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t above = row[j];
      // Here row[j] is still the value for i - 1, row[j - 1] is already the one for i, and
      // `diagonal` is the old row[j - 1].
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

bool starts_with(const std::string& s, const std::string& prefix) {
  return s.size() >= prefix.size() && s.compare(0, prefix.size(), prefix) == 0;
}

// The long and short names of a subcommand's options, with their dashes.
std::vector<std::string> option_names(const CLI::App& sub) {
  std::vector<std::string> names;
  for (const CLI::Option* opt : sub.get_options()) {
    for (const std::string& l : opt->get_lnames()) names.push_back("--" + l);
    for (const std::string& s : opt->get_snames()) names.push_back("-" + s);
  }
  return names;
}

std::vector<std::string> subcommand_names(const CLI::App& app) {
  std::vector<std::string> names;
  for (const CLI::App* sub : app.get_subcommands([](const CLI::App*) { return true; }))
    names.push_back(sub->get_name());
  return names;
}

// A word that can only be meant as an option: `-101:05:00` is a longitude.
bool looks_like_option(const std::string& word) {
  if (starts_with(word, "--")) return word.size() > 2;
  return word.size() > 1 && word[0] == '-' && std::isalpha(static_cast<unsigned char>(word[1]));
}

std::string with_suggestion(const std::string& what, const std::string& nearest) {
  return nearest.empty() ? what : what + " (did you mean '" + nearest + "'?)";
}

}  // namespace

std::string nearest_word(const std::string& word, const std::vector<std::string>& known) {
  std::string best;
  // One more than the largest distance accepted, so 2 edits pass and 3 do not.
  std::size_t best_distance = 3;
  for (const std::string& k : known) {
    std::size_t d = edit_distance(word, k);
    // `--unit` for `--units`, `--stat` for `--stations`: a start typed and cut short.
    if (d >= best_distance && word.size() >= 4 && (starts_with(k, word) || starts_with(word, k)))
      d = best_distance - 1;
    // `--stat` is 4 edits from `--stations`, yet the prefix rule makes it 2, which beats the
    // starting 3. Once best_distance is 0, that rule's subtraction wraps to a huge value and the
    // earlier match stays.
    if (d < best_distance) {
      best = k;
      best_distance = d;
    }
  }
  return best;
}

std::string usage_message(const CLI::App& app, const CLI::ParseError& error,
                          const std::vector<std::string>& args) {
  const std::vector<std::string> subs = subcommand_names(app);
  // The first word that is not an option of kelvor itself names the subcommand.
  std::size_t at = 0;
  while (at < args.size() && looks_like_option(args[at])) {
    if (args[at] != "--help" && args[at] != "-h" && args[at] != "--version")
      return with_suggestion("unknown option '" + args[at] + "'", nearest_word(args[at], {"--help", "--version"})) +
             "; run 'kelvor --help'";
    ++at;
  }
  if (at == args.size())
    return "a subcommand is required (one of " + CLI::detail::join(subs, ", ") + "); run 'kelvor --help'";
  const std::string& name = args[at];
  if (std::find(subs.begin(), subs.end(), name) == subs.end())
    return with_suggestion("unknown subcommand '" + name + "'", nearest_word(name, subs)) +
           "; run 'kelvor --help' for the list";
  const CLI::App* sub = app.get_subcommand(name);
  const std::string help = "; run 'kelvor " + name + " --help'";
  const std::vector<std::string> known = option_names(*sub);
  for (std::size_t i = at + 1; i < args.size(); ++i) {
    // Words after a bare `--` are positional, whatever they look like.
    if (args[i] == "--") break;
    if (!looks_like_option(args[i])) continue;
    // `--area=125.5` is looked up as `--area`; without an '=' find gives npos and the whole word
    // is kept.
    const std::string word = args[i].substr(0, args[i].find('='));
    if (std::find(known.begin(), known.end(), word) == known.end())
      return with_suggestion("unknown option '" + word + "' of 'kelvor " + name + "'", nearest_word(word, known)) +
             help;
  }
  std::string message = error.what();
  if (!message.empty()) message[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(message[0])));
  return message + help;
}

}  // namespace cli
