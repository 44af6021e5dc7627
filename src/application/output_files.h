// Every file a front end writes goes through one OutputSet, so that
// no output destroys an input, a device or another output:
//   1. name the inputs (add_input, add_data_folder) and the outputs (add);
//   2. open(): refuses an output that is an input or another output (exit 2,
//      both named) and one that cannot be written, before any work is done;
//   3. write each output, all at once or row by row (from one thread);
//   4. commit(): every output is flushed and synced; only when all were
//      written is each renamed over its target, and a failed rename undoes
//      those before it. Destroyed uncommitted, the set removes its temporaries.
// A regular or missing target is written to a temporary file beside it (at
// the end of its links); "-" is standard output; an existing file that is not
// regular (/dev/null, a FIFO, a terminal) is written in place.
#pragma once

#include <sys/types.h>

#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kelvor::app {

class Output {
 public:
  // Appends text; a failure is kept and reported by the set's commit().
  void write(std::string_view text);
  // The name as the user gave it, and the option that gave it.
  const std::string& path() const { return path_; }
  const std::string& role() const { return role_; }
  bool to_stdout() const { return kind_ == Kind::standard_output; }

  Output(std::string role, std::string path) : role_(std::move(role)), path_(std::move(path)) {}
  ~Output();
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;

 private:
  friend class OutputSet;
  enum class Kind { standard_output, in_place, replaced };
  std::string role_, path_;
  Kind kind_ = Kind::replaced;
  std::string target_;  // where the rename lands: the path with its links followed
  std::string temp_;    // the temporary beside target_ (replaced outputs)
  std::string backup_;  // a link to the old target while the set commits
  std::FILE* file_ = nullptr;
  int slot_ = -1;  // the temporary's place in the list removed on a signal
  int error_ = 0;  // errno of the first failed write
  bool failed_ = false;
  bool existed_ = false;
  bool committed_ = false;
  void remove_temporary();
};

class OutputSet {
 public:
  OutputSet() = default;
  ~OutputSet();
  OutputSet(const OutputSet&) = delete;
  OutputSet& operator=(const OutputSet&) = delete;

  // A file the command reads, described as its role ("the batch input").
  void add_input(std::string role, std::string path);
  // mv664.dat, rec664.txt and kelvor_info.txt of a data folder.
  void add_data_folder(const std::string& dir);
  // An output named by option `role` ("-o"); "-" is standard output. The
  // reference stays valid as long as the set.
  Output& add(std::string role, std::string path);

  // Checks every output against every input and every other output
  // (RequestError naming both); nothing is created. open() calls it too.
  void check_clashes();
  // Checks whether each output can be written (WorkFailure naming it), then
  // creates the temporaries. Nothing is created when one fails.
  void open();
  // Flushes and syncs every output, then replaces the targets together (see
  // above). Throws WorkFailure naming the first output that failed.
  void commit();

 private:
  struct Input {
    std::string role, path;
  };
  std::vector<Input> inputs_;
  std::vector<std::unique_ptr<Output>> outputs_;
  bool checked_ = false;
  bool opened_ = false;
};

// SIGINT, SIGTERM, SIGHUP, SIGPIPE and SIGXFSZ remove every temporary of
// every set and end the program with status 128 + the signal; a signal that
// comes while a set replaces its targets waits until they are all replaced.
void remove_temporaries_on_signals();

}  // namespace kelvor::app
