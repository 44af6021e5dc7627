#include "text/channels.h"

#include <cerrno>
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <system_error>

#include <sys/stat.h>

namespace kelvor::detail {

void emit_record(OutChannel& ch, std::string_view line) {
  if (ch.memory) {
    ch.memory->append(line);
    ch.memory->push_back('\n');
  } else if (ch.file) {
    if (std::fwrite(line.data(), 1, line.size(), ch.file) != line.size() ||
        std::fputc('\n', ch.file) == EOF)
      ch.failed = true;
  }
}

bool open_out(OutChannel& ch, const std::string& path) {
  close_out(ch);
  ch.name = path;
  ch.failed = false;
  ch.borrowed = false;
  if (path.find('\0') != std::string::npos) return false;  // a name the system cannot hold
  ch.file = std::fopen(path.c_str(), "w");
  return ch.file != nullptr;
}

bool flush_out(OutChannel& ch) {
  // The error indicator also keeps failures of flushes made elsewhere (the
  // prompt flush before a keyboard read).
  if (ch.file && (std::fflush(ch.file) != 0 || std::ferror(ch.file))) ch.failed = true;
  return !ch.failed;
}

bool close_out(OutChannel& ch) {
  flush_out(ch);
  if (ch.file && !ch.borrowed) {
    if (std::fclose(ch.file) != 0) ch.failed = true;
    ch.file = nullptr;
  }
  return !ch.failed;
}

bool open_in(InChannel& ch, const std::string& path) {
  close_in(ch);
  ch.name = path;
  ch.keyboard = false;
  ch.prompt = nullptr;
  ch.memory = nullptr;
  ch.memory_pos = 0;
  if (path.find('\0') != std::string::npos) return false;  // no file has that name
  // A folder opens for reading on some systems and then fails every read:
  // only a regular file is a data file.
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return false;
  ch.file = std::fopen(path.c_str(), "r");
  return ch.file != nullptr;
}

void close_in(InChannel& ch) {
  if (ch.file && !ch.keyboard) std::fclose(ch.file);
  ch.file = nullptr;
  ch.block_pos = 0;
  ch.block_len = 0;
  ch.read_failed = false;
  ch.line_too_long = false;
  ch.records_read = 0;
}

namespace {

constexpr std::size_t READ_BLOCK = 1 << 16;  // bytes per read of a data file

// Whether `more` characters still fit the record in `line`; sets the fault
// when they do not.
bool fits(InChannel& ch, const std::string& line, std::size_t more) {
  if (line.size() + more <= MAX_RECORD_CHARS) return true;
  ch.line_too_long = true;
  return false;
}

// Next record of a file other than the keyboard, through the channel's
// read-ahead block: a getc per character costs more than the parsing.
bool read_file_record(InChannel& ch, std::string& line) {
  bool started = false;
  while (true) {
    if (ch.block_pos >= ch.block_len) {
      // Records read whole before a failure count; the one it cut is no
      // record, and nothing after it is read.
      if (ch.read_failed) return false;
      if (ch.block.size() != READ_BLOCK) ch.block.resize(READ_BLOCK);  // once per channel
      ch.block_len = std::fread(&ch.block[0], 1, READ_BLOCK, ch.file);
      ch.block_pos = 0;
      if (std::ferror(ch.file)) {
        ch.read_failed = true;
        continue;
      }
      if (ch.block_len == 0) return started;
    }
    started = true;
    const char* start = ch.block.data() + ch.block_pos;
    std::size_t avail = ch.block_len - ch.block_pos;
    const void* nl = std::memchr(start, '\n', avail);
    if (nl) {
      std::size_t len = static_cast<std::size_t>(static_cast<const char*>(nl) - start);
      if (!fits(ch, line, len)) return false;
      line.append(start, len);
      ch.block_pos += len + 1;
      return true;
    }
    if (!fits(ch, line, avail)) return false;
    line.append(start, avail);
    ch.block_pos = ch.block_len;
  }
}

}  // namespace

bool read_record(InChannel& ch, std::string& line) {
  line.clear();
  if (ch.line_too_long) return false;
  if (ch.memory) {
    const std::string& m = *ch.memory;
    if (ch.memory_pos >= m.size()) return false;
    std::size_t end = m.find('\n', ch.memory_pos);
    if (end == std::string::npos) end = m.size();
    if (!fits(ch, line, end - ch.memory_pos)) return false;
    line.assign(m, ch.memory_pos, end - ch.memory_pos);
    ch.memory_pos = end + 1;
  } else {
    if (!ch.file) return false;
    if (!ch.keyboard) {
      if (!read_file_record(ch, line)) return false;
    } else {
      if (ch.read_failed) return false;
      // The keyboard is read a character at a time, so that nothing beyond
      // the answer is awaited.
      if (ch.prompt) std::fflush(ch.prompt);  // a prompt must show before the answer is awaited
      int c = std::getc(ch.file);
      if (c == EOF) {
        if (std::ferror(ch.file)) ch.read_failed = true;
        return false;
      }
      while (c != EOF && c != '\n') {
        if (!fits(ch, line, 1)) return false;
        line.push_back(static_cast<char>(c));
        c = std::getc(ch.file);
      }
      if (c == EOF && std::ferror(ch.file)) {
        ch.read_failed = true;
        return false;
      }
    }
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  ++ch.records_read;
  if (ch.observer) ch.observer->record(ch.records_read, line);
  return true;
}

std::string_view buffered_records(InChannel& ch, std::size_t want) {
  // An observed channel is read record by record, so that its observer is
  // told of each one.
  if (ch.line_too_long || ch.observer != nullptr) return {};
  if (ch.memory) {
    const std::size_t pos = ch.memory_pos < ch.memory->size() ? ch.memory_pos : ch.memory->size();
    return std::string_view(*ch.memory).substr(pos);
  }
  if (!ch.file || ch.keyboard) return {};
  if (ch.block_len - ch.block_pos < want && !ch.read_failed) {
    const std::size_t have = ch.block_len - ch.block_pos;
    if (ch.block_pos > 0 && have > 0) std::memmove(&ch.block[0], ch.block.data() + ch.block_pos, have);
    ch.block_pos = 0;
    ch.block_len = have;
    // Block by block, as read_record reads: a failing read then cuts the
    // file at the same place whichever of the two met it.
    while (ch.block_len < want) {
      const std::size_t asked = READ_BLOCK;
      if (ch.block.size() < ch.block_len + asked) ch.block.resize(std::max(2 * ch.block.size(), ch.block_len + asked));
      const std::size_t got = std::fread(&ch.block[ch.block_len], 1, asked, ch.file);
      ch.block_len += got;
      if (std::ferror(ch.file)) {
        ch.read_failed = true;  // what came before the failure is still handed out
        break;
      }
      if (got < asked) break;  // the end of the file
    }
  }
  return std::string_view(ch.block.data() + ch.block_pos, ch.block_len - ch.block_pos);
}

void consume_buffered(InChannel& ch, std::size_t bytes, std::size_t records) {
  if (ch.memory)
    ch.memory_pos += bytes;
  else
    ch.block_pos += bytes;
  ch.records_read += records;
}

std::FILE* open_regular_file(const std::string& path, std::string& why) {
  if (path.find('\0') != std::string::npos) {
    why = "no file has that name";
    return nullptr;
  }
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    why = std::strerror(errno);
    return nullptr;
  }
  if (!S_ISREG(st.st_mode)) {
    why = S_ISDIR(st.st_mode) ? "it is a folder" : "it is not a regular file";
    return nullptr;
  }
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) {
    why = std::strerror(errno);
    return nullptr;
  }
  // Checked again on what was opened: the name may have changed hands.
  if (::fstat(::fileno(f), &st) != 0 || !S_ISREG(st.st_mode)) {
    std::fclose(f);
    why = "it is not a regular file";
    return nullptr;
  }
  return f;
}

bool read_whole_file(const std::string& path, std::string& text, std::string& why) {
  std::FILE* f = open_regular_file(path, why);
  if (!f) return false;
  text.clear();
  std::string too_big = "it is larger than " + std::to_string(MAX_WHOLE_FILE_BYTES >> 20) + " MB";
  struct stat st;
  if (::fstat(::fileno(f), &st) == 0 && static_cast<unsigned long long>(st.st_size) > MAX_WHOLE_FILE_BYTES) {
    std::fclose(f);
    why = too_big;
    return false;
  }
  char buf[65536];
  std::size_t n;
  bool ok = true;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) {
    if (text.size() + n > MAX_WHOLE_FILE_BYTES) {  // it grew while it was read
      why = too_big;
      ok = false;
      break;
    }
    text.append(buf, n);
  }
  if (ok && std::ferror(f)) {
    why = "read error";
    ok = false;
  }
  std::fclose(f);
  if (!ok) text.clear();
  return ok;
}

}  // namespace kelvor::detail
