#include "cli/common.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

#include <sys/stat.h>

namespace fs = std::filesystem;

namespace cli {

void print_error(const std::string& message) { std::fprintf(stderr, "kelvor: error: %s\n", message.c_str()); }

void print_warning(const std::string& message) {
  std::fprintf(stderr, "kelvor: warning: %s\n", message.c_str());
}

std::string resolve_data_dir(const std::string& option) {
  std::error_code ec;
  if (!option.empty()) {
    if (!fs::is_directory(option, ec)) throw UsageError("--data: '" + option + "' is not a folder");
    if (!fs::is_regular_file(fs::path(option) / "mv664.dat", ec))
      throw UsageError("--data: '" + option + "' holds no station database (mv664.dat)");
    return option;
  }
  if (fs::is_regular_file("mv664.dat", ec)) return ".";
  // The bundled data set: where the build put it, else beside the program
  // (a build folder inside the source tree, or an installed share folder).
  std::vector<fs::path> candidates = {KELVOR_BUNDLED_DATA};
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (!ec) {
    candidates.push_back(exe.parent_path() / ".." / "data");
    candidates.push_back(exe.parent_path() / ".." / "share" / "kelvor" / "data");
  }
  for (const fs::path& c : candidates)
    if (fs::is_regular_file(c / "mv664.dat", ec)) return c.lexically_normal().string();
  throw UsageError("no station database: the working directory holds no mv664.dat and the bundled data set (" +
                   std::string(KELVOR_BUNDLED_DATA) + ") is not there; name a folder with --data");
}

OutputFile::OutputFile(const std::string& path) : path_(path) {
  if (path.empty() || path == "-") {
    to_stdout_ = true;
    file_ = stdout;
    return;
  }
  fs::path target(path);
  fs::path dir = target.parent_path();
  std::error_code ec;
  if (fs::is_directory(target, ec)) throw Failure("cannot write '" + path + "': it is a folder");
  std::string pattern = (dir.empty() ? fs::path(".") : dir).string() + "/." +
                        target.filename().string() + ".tmp.XXXXXX";
  int fd = ::mkstemp(pattern.data());
  if (fd < 0) throw Failure("cannot write '" + path + "': " + std::strerror(errno));
  temp_ = pattern;
  file_ = ::fdopen(fd, "wb");
  if (!file_) {
    ::close(fd);
    ::unlink(temp_.c_str());
    throw Failure("cannot write '" + path + "': " + std::strerror(errno));
  }
}

OutputFile::~OutputFile() {
  if (to_stdout_ || committed_) return;
  if (file_) std::fclose(file_);
  ::unlink(temp_.c_str());
}

void OutputFile::write(const std::string& text) {
  if (!file_ || text.empty()) return;
  if (std::fwrite(text.data(), 1, text.size(), file_) != text.size()) failed_ = true;
}

void OutputFile::commit() {
  if (committed_) return;
  committed_ = true;
  if (to_stdout_) {
    if (std::fflush(stdout) != 0 || failed_ || std::ferror(stdout))
      throw Failure("cannot write to standard output");
    return;
  }
  bool ok = !failed_ && std::fflush(file_) == 0 && !std::ferror(file_);
  ok = (std::fclose(file_) == 0) && ok;
  file_ = nullptr;
  if (ok) {
    // mkstemp makes the file private; a result file gets the usual permissions.
    mode_t mask = ::umask(0);
    ::umask(mask);
    ::chmod(temp_.c_str(), 0666 & ~mask);
    ok = std::rename(temp_.c_str(), path_.c_str()) == 0;
  }
  if (!ok) {
    int err = errno;
    ::unlink(temp_.c_str());
    throw Failure("cannot write '" + path_ + "': " + std::strerror(err));
  }
}

bool stderr_is_terminal() { return ::isatty(2) == 1; }

Progress::Progress(std::size_t total, std::string unit)
    : total_(total), unit_(std::move(unit)), start_(std::chrono::steady_clock::now()) {}

void Progress::show(std::size_t done, const std::string& detail) {
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  if (!stderr_is_terminal() || (secs < 1.0 && !shown_)) return;
  const double rate = secs > 0 ? static_cast<double>(done) / secs : 0.0;
  const double left = rate > 0 ? static_cast<double>(total_ - done) / rate : 0.0;
  constexpr std::size_t WIDTH = 30;
  const std::size_t filled = total_ > 0 ? WIDTH * done / total_ : WIDTH;
  std::fprintf(stderr, "\r[%s%s] %zu/%zu %s, %.0f per second, %.0f s left%s%s   ",
               std::string(filled, '#').c_str(), std::string(WIDTH - filled, ' ').c_str(), done, total_,
               unit_.c_str(), rate, left, detail.empty() ? "" : ", ", detail.c_str());
  std::fflush(stderr);
  shown_ = true;
}

void Progress::finish(const std::string& detail) {
  show(total_, detail);
  if (shown_) {
    std::fputc('\n', stderr);
    std::fflush(stderr);
  }
}

}  // namespace cli
