// Every layout the program writes or reads with is well formed: the sources
// are scanned for the layout arguments of write_laid, render_laid and
// read_laid given as string literals or as named constants of literals, and
// each is parsed. A malformed layout is a fault of the program that would
// otherwise show only when its line is reached.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "text/textfmt.h"

using namespace kelvor::detail;

namespace fs = std::filesystem;

namespace {

struct Token {
  enum Kind { NAME, STRING, PUNCT } kind;
  std::string text;  // a string's value, without quotes or escapes
  int line;
};

// The tokens of C++ source that the scan needs: names, string literals (plain
// and raw, with any delimiter) and single punctuation characters. Comments,
// character literals and preprocessor lines are skipped.
std::vector<Token> tokens_of(const std::string& s) {
  std::vector<Token> out;
  int line = 1;
  std::size_t i = 0;
  auto is_name = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; };
  while (i < s.size()) {
    const char c = s[i];
    if (c == '\n') {
      ++line, ++i;
    } else if (s.compare(i, 2, "//") == 0) {
      while (i < s.size() && s[i] != '\n') ++i;
    } else if (s.compare(i, 2, "/*") == 0) {
      const std::size_t end = s.find("*/", i + 2);
      for (std::size_t k = i; k < std::min(end, s.size()); ++k) line += s[k] == '\n';
      i = end == std::string::npos ? s.size() : end + 2;
    } else if (c == '#' && (out.empty() || out.back().line != line)) {
      while (i < s.size() && s[i] != '\n') i += s[i] == '\\' ? 2 : 1;
    } else if (c == 'R' && i + 1 < s.size() && s[i + 1] == '"' && (i == 0 || !is_name(s[i - 1]))) {
      const std::size_t open = s.find('(', i + 2);
      const std::string close = ")" + s.substr(i + 2, open - (i + 2)) + "\"";
      const std::size_t end = s.find(close, open + 1);
      out.push_back({Token::STRING, s.substr(open + 1, end - open - 1), line});
      for (std::size_t k = i; k < end; ++k) line += s[k] == '\n';
      i = end + close.size();
    } else if (c == '"') {
      std::string v;
      for (++i; i < s.size() && s[i] != '"'; ++i) {
        if (s[i] == '\\' && i + 1 < s.size()) {
          ++i;
          v += s[i] == 'n' ? '\n' : s[i] == 't' ? '\t' : s[i];
        } else {
          v += s[i];
        }
      }
      ++i;
      out.push_back({Token::STRING, v, line});
    } else if (c == '\'') {
      for (++i; i < s.size() && s[i] != '\''; ++i)
        if (s[i] == '\\') ++i;
      ++i;
    } else if (is_name(c)) {
      std::size_t j = i;
      while (j < s.size() && is_name(s[j])) ++j;
      out.push_back({Token::NAME, s.substr(i, j - i), line});
      i = j;
    } else if (std::isspace(static_cast<unsigned char>(c))) {
      ++i;
    } else {
      out.push_back({Token::PUNCT, std::string(1, c), line});
      ++i;
    }
  }
  return out;
}

// The value of tokens [from, to) when they are adjacent string literals only.
bool literal_value(const std::vector<Token>& t, std::size_t from, std::size_t to, std::string& value) {
  if (from >= to) return false;
  value.clear();
  for (std::size_t k = from; k < to; ++k) {
    if (t[k].kind != Token::STRING) return false;
    value += t[k].text;
  }
  return true;
}

struct Layout {
  std::string where;  // file:line
  std::string text;
};

// The arguments, as token ranges, of the call whose "(" is token `open`.
std::vector<std::pair<std::size_t, std::size_t>> arguments(const std::vector<Token>& t, std::size_t open) {
  std::vector<std::pair<std::size_t, std::size_t>> args;
  std::size_t start = open + 1, j = open + 1;
  int depth = 0;
  for (; j < t.size(); ++j) {
    const std::string& p = t[j].text;
    if (t[j].kind != Token::PUNCT) continue;
    if (p == "(" || p == "{" || p == "[") ++depth;
    if ((p == ")" || p == "}" || p == "]") && depth-- == 0) break;
    if (p == "," && depth == 0) {
      args.emplace_back(start, j);
      start = j + 1;
    }
  }
  if (j > start) args.emplace_back(start, j);
  return args;
}

// The layouts of one source file: layout arguments of the three calls, and of
// the file's own functions that hand a parameter on as a layout (the station
// listing's block writer takes its units and data lines so). An argument
// counts when it is adjacent string literals or a named constant of them
// (`named`, extended by this file's definitions).
void scan(const fs::path& file, std::map<std::string, std::string>& named, std::vector<Layout>& found) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  const std::vector<Token> t = tokens_of(text.str());
  const std::string name = file.lexically_relative(KELVOR_SOURCE_DIR).string();

  // Named constants: NAME = "..." "..." ;  and  NAME[] = "..." ;
  for (std::size_t k = 0; k + 1 < t.size(); ++k) {
    if (t[k].kind != Token::NAME) continue;
    std::size_t eq = k + 1;
    if (eq + 1 < t.size() && t[eq].text == "[" && t[eq + 1].text == "]") eq += 2;
    if (eq >= t.size() || t[eq].text != "=") continue;
    std::size_t end = eq + 1;
    while (end < t.size() && t[end].kind == Token::STRING) ++end;
    std::string v;
    if (end < t.size() && t[end].text == ";" && literal_value(t, eq + 1, end, v)) named[t[k].text] = v;
  }

  // Which argument of which function is a layout, until no function is added.
  std::map<std::string, std::set<std::size_t>> layout_arg = {
      {"write_laid", {1}}, {"render_laid", {0}}, {"read_laid", {1}}};
  for (bool added = true; added;) {
    added = false;
    std::vector<std::string> params;  // names handed to a layout argument that are no constants
    for (std::size_t k = 0; k + 1 < t.size(); ++k) {
      auto f = layout_arg.find(t[k].text);
      if (t[k].kind != Token::NAME || f == layout_arg.end() || t[k + 1].text != "(") continue;
      const auto args = arguments(t, k + 1);
      for (std::size_t a : f->second) {
        if (a >= args.size()) continue;
        const auto [from, to] = args[a];
        if (to == from + 1 && t[from].kind == Token::NAME && !named.count(t[from].text)) params.push_back(t[from].text);
      }
    }
    // A definition names such a parameter after its type: "const char* units_line".
    for (std::size_t k = 0; k + 1 < t.size(); ++k) {
      if (t[k].kind != Token::NAME || t[k + 1].text != "(") continue;
      const auto args = arguments(t, k + 1);
      for (std::size_t a = 0; a < args.size(); ++a) {
        const auto [from, to] = args[a];
        if (to > from + 1 && t[to - 1].kind == Token::NAME &&
            std::find(params.begin(), params.end(), t[to - 1].text) != params.end())
          added |= layout_arg[t[k].text].insert(a).second;
      }
    }
  }

  for (std::size_t k = 0; k + 1 < t.size(); ++k) {
    auto f = layout_arg.find(t[k].text);
    if (t[k].kind != Token::NAME || f == layout_arg.end() || t[k + 1].text != "(") continue;
    const auto args = arguments(t, k + 1);
    for (std::size_t a : f->second) {
      if (a >= args.size()) continue;
      const auto [from, to] = args[a];
      std::string v;
      if (literal_value(t, from, to, v)) {
        found.push_back({name + ":" + std::to_string(t[from].line), v});
      } else {
        // A named constant, or a choice between them (`metric ? a : b`).
        for (std::size_t j = from; j < to; ++j)
          if (t[j].kind == Token::NAME && named.count(t[j].text))
            found.push_back({name + ":" + std::to_string(t[j].line) + " (" + t[j].text + ")", named[t[j].text]});
      }
    }
  }
}

TEST(Layouts, EveryLayoutOfTheProgramParses) {
  std::vector<fs::path> files;
  for (const auto& e : fs::recursive_directory_iterator(fs::path(KELVOR_SOURCE_DIR) / "src")) {
    const std::string ext = e.path().extension().string();
    if (e.is_regular_file() && (ext == ".cpp" || ext == ".h")) files.push_back(e.path());
  }
  std::sort(files.begin(), files.end());
  std::map<std::string, std::string> named;
  std::vector<Layout> found;
  for (const fs::path& f : files) scan(f, named, found);

  // As many as the sources held when this test was written: fewer means the
  // scan stopped finding them, not that the program has fewer.
  EXPECT_GE(found.size(), 78u);
  int by_name = 0;
  for (const Layout& l : found) {
    by_name += l.where.find(" (") != std::string::npos;
    EXPECT_NO_THROW(render_laid(l.text)) << l.where << ": " << l.text;
  }
  // The station listing's heading, four units lines (English and metric) and
  // two data lines, and the important note on two channels.
  EXPECT_GE(by_name, 9);
}

TEST(Layouts, ScannerReadsEveryKindOfLiteral) {
  const std::string src =
      "// write_laid(ch, \"Q5\");  a comment is not a call\n"
      "const char* const head = R\"L(\"a\",)L\"\n"
      "    \"I3\";\n"
      "void f() {\n"
      "  write_laid(g_full, \"I2\", {x});\n"
      "  write_laid(g_full, R\"(\"q\",I2)\" R\"~(,/)~\", {x});\n"
      "  s = render_laid(\"F5.1,\\\"x\\\"\", {y});\n"
      "  read_laid(in, \"20F4.0\", t, n, \"what\");\n"
      "  write_laid(g_full, head);\n"
      "  write_laid(g_full, line_of(k));\n"
      "  block(g_full, head);\n"
      "}\n"
      "void block(OutChannel& ch, const char* line) { write_laid(ch, line); }\n";
  const fs::path file = fs::temp_directory_path() / "kelvor_layouts_scan_test.cpp";
  std::ofstream(file, std::ios::binary) << src;
  std::map<std::string, std::string> named;
  std::vector<Layout> found;
  scan(file, named, found);
  fs::remove(file);
  std::vector<std::string> texts;
  for (const Layout& l : found) texts.push_back(l.text);
  EXPECT_EQ(texts, (std::vector<std::string>{"I2", R"("q",I2,/)", R"(F5.1,"x")", "20F4.0", R"("a",I3)",
                                              R"("a",I3)"}));
}

TEST(Layouts, MalformedLayoutsAreRefused) {
  const struct {
    const char* what;
    const char* layout;
  } cases[] = {
      {"unknown descriptor", "I3,Q5"},
      {"unclosed literal", R"("abc)"},
      {"unclosed group", "2(I3"},
      {"stray parenthesis", "I2),I2"},
  };
  for (const auto& c : cases) {
    EXPECT_THROW(render_laid(c.layout), std::invalid_argument) << c.what;
    EXPECT_THROW(render_laid(c.layout, {int32_t{1}, int32_t{2}}), std::invalid_argument) << c.what;
  }
}

}  // namespace
