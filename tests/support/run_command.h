// Running a built program from a test: a scratch folder, a shell command,
// its exit status and what it wrote.
#pragma once

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace testing_support {

namespace fs = std::filesystem;

inline std::string slurp_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void spit_file(const fs::path& p, const std::string& s) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << s;
}

// A folder under /tmp removed when the value goes.
struct ScratchDir {
  fs::path path;
  ScratchDir() {
    char templ[] = "/tmp/kelvor_test_XXXXXX";
    path = mkdtemp(templ);
  }
  ~ScratchDir() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  // A copy of the bundled data files.
  void copy_bundled_data() const {
    for (const auto& e : fs::directory_iterator(fs::path(KELVOR_SOURCE_DIR) / "data"))
      fs::copy_file(e.path(), path / e.path().filename(), fs::copy_options::overwrite_existing);
  }
};

struct CommandRun {
  int status = -1;
  std::string out;
  std::string err;
};

// Runs `command` with the shell in `dir`, standard input from /dev/null
// unless the command redirects it.
inline CommandRun run_in(const fs::path& dir, const std::string& command) {
  CommandRun r;
  const std::string cmd = "cd '" + dir.string() + "' && { timeout 120 " + command +
                          "; } < /dev/null > .stdout.bin 2> .stderr.bin";
  int raw = std::system(cmd.c_str());
  r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
  r.out = slurp_file(dir / ".stdout.bin");
  r.err = slurp_file(dir / ".stderr.bin");
  fs::remove(dir / ".stdout.bin");
  fs::remove(dir / ".stderr.bin");
  return r;
}

}  // namespace testing_support
