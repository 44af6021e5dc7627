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
// An output another library writes itself (a GeoPackage by GDAL) gets a name
// in a private folder beside its target instead (library_path()); commit()
// renames it, and the companion files it made (a shapefile's .dbf ...),
// over the targets.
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
  // Where the library must create the file (after the set's open()).
  const std::string& library_path() const { return library_path_; }

  Output(std::string role, std::string path) : role_(std::move(role)), path_(std::move(path)) {}
  ~Output();
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;

 private:
  friend class OutputSet;
  enum class Kind { standard_output, in_place, replaced, library };
  std::string role_, path_;
  Kind kind_ = Kind::replaced;
  std::string target_;  // where the rename lands: the path with its links followed
  std::string temp_;    // the temporary beside target_ (replaced outputs)
  std::string backup_;  // a link to the old target while the set commits
  std::FILE* file_ = nullptr;
  int slot_ = -1;  // the temporary's place in the list removed on a signal
  // A library's output: the extensions of its companion files (".dbf"), its
  // private folder, the path inside it, and their places in that list.
  bool by_library_ = false;
  std::vector<std::string> companions_;
  std::string folder_, library_path_;
  std::vector<int> library_slots_;
  int error_ = 0;  // errno of the first failed write
  bool failed_ = false;
  bool existed_ = false;
  bool committed_ = false;
  void remove_temporary();
  bool is_file() const { return kind_ == Kind::replaced || kind_ == Kind::library; }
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
  // An output a library creates by name: `companions` are the extensions of
  // the files it makes beside the named one, each replacing the target's
  // file of that extension. Standard output and devices are refused.
  Output& add_by_library(std::string role, std::string path, std::vector<std::string> companions = {});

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
  static std::vector<std::string> library_files(const Output& o);
  bool checked_ = false;
  bool opened_ = false;
};

// SIGINT, SIGTERM, SIGHUP, SIGPIPE and SIGXFSZ remove every temporary of
// every set and end the program with status 128 + the signal; a signal that
// comes while a set replaces its targets waits until they are all replaced.
void remove_temporaries_on_signals();

}  // namespace kelvor::app
