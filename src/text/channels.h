// Text channels: the console and the three report files for output, the
// keyboard and the data files for input.
//
// A record is one line ended by a single newline. A channel writes to a C file
// or, in tests, to a string in memory. Input channels hand out whole records;
// one carriage return at the end of a record belongs to the line end, so files
// saved with Windows line ends read like Unix ones.
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

namespace kelvor::detail {

// Parsed layouts a channel has used (see textfmt.h).
struct LayoutCache;
struct LayoutCacheDeleter {
  void operator()(LayoutCache* c) const;
};
using LayoutCachePtr = std::unique_ptr<LayoutCache, LayoutCacheDeleter>;

struct OutChannel {
  std::FILE* file = nullptr;       // open file, or the console's stream
  std::string* memory = nullptr;   // when set, records are appended here instead
  std::string name;                // what the user typed (reports) or "console"
  LayoutCachePtr layouts;
  bool failed = false;             // a write, flush or close failed since the open
  bool borrowed = false;           // `file` belongs to the caller (the console): never closed here
};

// The longest record an input channel hands out, in characters (its line end
// not counted). No data file, answer or site row comes near it; a longer line
// is a fault of the file, refused before it can take the memory.
constexpr std::size_t MAX_RECORD_CHARS = std::size_t{1} << 20;

// What a read took from an input channel, for a check that must see exactly
// what a loader read rather than read the text again by its own rules. The
// free-form calls concern the record handed out last (InChannel::records_read).
struct Target;
struct ReadObserver {
  virtual ~ReadObserver() = default;
  virtual void record(std::size_t number, std::string_view text) { (void)number, (void)text; }
  // Item `item` of a free-form read took `token`.
  virtual void free_value(std::size_t item, std::string_view token) { (void)item, (void)token; }
  // Items item..item+count-1 were left as they were (an empty value, "r*").
  virtual void free_kept(std::size_t item, std::size_t count) { (void)item, (void)count; }
  // "/" ended the read before item `item`.
  virtual void free_slash(std::size_t item) { (void)item; }
  // The read is complete: the targets hold what it stored; `rest` is what it
  // dropped of its last record.
  virtual void free_done(const Target* targets, std::size_t n, std::string_view rest) {
    (void)targets, (void)n, (void)rest;
  }
};

struct InChannel {
  std::FILE* file = nullptr;
  const std::string* memory = nullptr;  // when set, records are read from here
  std::size_t memory_pos = 0;
  std::string name;                     // used in read-error reports
  std::string block;                    // read-ahead of a file other than the keyboard
  std::size_t block_pos = 0;            // next unread byte of the block
  std::size_t block_len = 0;            // bytes of the block read from the file
  LayoutCachePtr layouts;
  bool read_failed = false;             // input ended by a read error, not by its end
  bool line_too_long = false;           // input ended at a record over MAX_RECORD_CHARS
  std::size_t records_read = 0;         // records handed out since the open
  ReadObserver* observer = nullptr;     // told of every record and free-form item read
  // The keyboard: `file` belongs to the caller and is read a character at a
  // time (nothing beyond an answer is awaited), after `prompt` is flushed.
  bool keyboard = false;
  std::FILE* prompt = nullptr;
};

// Appends `line` and a newline. Writing to a closed channel does nothing; a
// write the system refuses sets `failed`.
void emit_record(OutChannel& ch, std::string_view line);

// Creates or replaces the file `path`; false when it cannot be opened.
bool open_out(OutChannel& ch, const std::string& path);
// Flushes the channel (the console too); false when anything written to it
// since its open has failed, now or before.
bool flush_out(OutChannel& ch);
// Flushes and closes a report file (the console stays open); false as for
// flush_out or when the close fails. `failed` keeps the answer after the close.
bool close_out(OutChannel& ch);

// Opens an existing regular file for reading; false when it cannot be opened
// or is no regular file (a folder, for one, opens but cannot be read).
bool open_in(InChannel& ch, const std::string& path);
void close_in(InChannel& ch);

// The largest file read whole (CSV tables, data sets checked as text), in
// bytes; a data set of 700 stations takes about 1 MB.
constexpr std::size_t MAX_WHOLE_FILE_BYTES = std::size_t{256} << 20;

// Opens `path` for binary reading when it is a regular file; otherwise, or
// when it cannot be opened, nothing, with the reason in `why` ("it is not a
// regular file", "No such file or directory"). A pipe or a device may never
// end (and a pipe's open waits for a writer): it is refused unopened.
std::FILE* open_regular_file(const std::string& path, std::string& why);

// The whole text of the regular file `path`; false with the reason in `why`
// when it cannot be opened, is no regular file, is over
// MAX_WHOLE_FILE_BYTES or a read fails ("read error").
bool read_whole_file(const std::string& path, std::string& text, std::string& why);

// Reads the next record into `line` without its line end; false at the end of
// input, when the system fails to read (then `read_failed` is set) or at a
// record longer than MAX_RECORD_CHARS (then `line_too_long` is set). A last
// line without a newline still counts as a record; a line a failing read cut
// short does not, and after a failure the channel stays failed: a transient
// error must not split one record into two and shift every later one.
bool read_record(InChannel& ch, std::string& line);

// The records of a data file read ahead and not yet handed out (or the rest
// of the text in memory), after reading ahead until at least `want` bytes wait
// or the file ends or fails. For a parser that takes records in a usual layout
// straight from the buffer: it hands back what it took with consume_buffered
// and leaves anything else (a record cut by the end of the buffer included) to
// read_record, which also reports a failing read. Empty for the keyboard and
// for a channel with an observer.
std::string_view buffered_records(InChannel& ch, std::size_t want);
// Marks `bytes` of the buffered records, `records` whole records with their
// line ends, as read.
void consume_buffered(InChannel& ch, std::size_t bytes, std::size_t records);

}  // namespace kelvor::detail
