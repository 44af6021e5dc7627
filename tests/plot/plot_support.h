// Helpers of the picture tests: files in a scratch folder, libxml2's xmllint as
// the XML parser (well-formedness and XPath queries), and SVG points lists.
#pragma once

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "plot/svg.h"

namespace plot_test {

using namespace kelvor::detail;

namespace fs = std::filesystem;

inline std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void spit(const fs::path& p, const std::string& s) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << s;
}

// A scratch folder removed with the object.
struct ScratchDir {
  fs::path path;
  ScratchDir() {
    char templ[] = "/tmp/kelvor_plot_XXXXXX";
    path = mkdtemp(templ);
  }
  ~ScratchDir() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

struct CommandResult {
  int status = -1;
  std::string out;
};

inline CommandResult run(const std::string& cmd) {
  CommandResult r;
  std::FILE* p = popen(cmd.c_str(), "r");
  if (!p) return r;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  const int raw = pclose(p);
  r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128;
  return r;
}

inline std::string quoted(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += (c == '\'') ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// Writes `doc` to `dir/name` and parses it with xmllint: "" when well-formed,
// else what xmllint said.
inline std::string xml_errors(const fs::path& file) {
  CommandResult r = run("xmllint --noout " + quoted(file.string()) + " 2>&1");
  if (r.status == 0 && r.out.empty()) return "";
  return r.out.empty() ? "xmllint exit status " + std::to_string(r.status) : r.out;
}

// Values of attribute `attr` of the SVG elements `tag` selected by an XPath
// predicate such as "[@class='estimate']", in document order (the namespace
// of SVG is matched by local name).
inline std::vector<std::string> attr_values(const fs::path& file, const std::string& tag, const std::string& pred,
                                            const std::string& attr) {
  const std::string xp = "//*[local-name()='" + tag + "']" + pred + "/@" + attr;
  CommandResult r = run("xmllint --xpath " + quoted(xp) + " " + quoted(file.string()) + " 2>/dev/null");
  std::vector<std::string> out;
  const std::regex re(attr + "=\"([^\"]*)\"");
  for (auto it = std::sregex_iterator(r.out.begin(), r.out.end(), re); it != std::sregex_iterator(); ++it)
    out.push_back((*it)[1]);
  return out;
}

inline std::vector<double> attr_numbers(const fs::path& file, const std::string& tag, const std::string& pred,
                                        const std::string& attr) {
  std::vector<double> v;
  for (const std::string& s : attr_values(file, tag, pred, attr)) v.push_back(std::stod(s));
  return v;
}

// The string value of an XPath expression (e.g. "string(//*[@class='title'])").
inline std::string xpath_string(const fs::path& file, const std::string& expr) {
  std::string out = run("xmllint --xpath " + quoted(expr) + " " + quoted(file.string()) + " 2>/dev/null").out;
  if (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

inline std::vector<plot::Point> parse_points(const std::string& s) {
  std::vector<plot::Point> pts;
  std::istringstream in(s);
  std::string pair;
  while (in >> pair) {
    const size_t comma = pair.find(',');
    pts.push_back({std::stod(pair.substr(0, comma)), std::stod(pair.substr(comma + 1))});
  }
  return pts;
}

}  // namespace plot_test
