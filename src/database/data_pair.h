// A data folder's two files, mv664.dat and rec664.txt, replaced as a pair.
//
// An import writes a journal, .kelvor-import in the folder, naming the new
// pair and the old one (sizes and checksums) before its first rename, and
// removes it after its second; it holds a lock on the journal while it
// lives. A reader that meets a journal waits a bounded time for it to go and
// then, when its import is dead, finishes it (the new files are in place
// beside the folder as .mv664.dat.kelvor-new and .rec664.txt.kelvor-new) or
// undoes it (the old files keep a second name, .NAME.kelvor-old, until both
// renames are done), so that no reader uses a half-replaced pair and a
// killed import is put right by the next run. No reader waits without
// bound on a lock someone else can hold, and a journal that neither the
// folder's owner nor we wrote is not obeyed.
#pragma once

#include <string>
#include <vector>

namespace kelvor::detail {

extern const char* const PAIR_JOURNAL;  // ".kelvor-import"

// How long a reader waits for a live import's journal to go, in milliseconds.
constexpr int PAIR_WAIT_MS = 10000;

// Makes the pair in `dir` whole before it is read: waits for a live import,
// finishes or undoes a dead one. A journal not obeyed adds a line to
// `warnings`. Throws StopError (status 1, stage "mv664.dat") when the pair is
// half replaced and cannot be put right by this process (no right to write
// the folder, or files that match neither pair).
void settle_data_pair(const std::string& dir, std::vector<std::string>& warnings);

// Whether the files open on `stations` and `matrix` (read from `dir`) are
// one whole pair: both still at their names, and no import under way of
// which they are not both the old files or both the new ones.
bool pair_is_whole(const std::string& dir, int stations, int matrix);

// Whether the folder holds a journal now (one that would be obeyed).
bool pair_journal_present(const std::string& dir);

// Replaces the pair in `dir` (which exists) by the texts given, under a
// journal, one import at a time. Throws std::runtime_error saying what
// failed; the folder then holds the old pair.
void replace_data_pair(const std::string& dir, const std::string& stations, const std::string& concurrent);

}  // namespace kelvor::detail
