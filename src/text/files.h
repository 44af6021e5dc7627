// Names of files as both programs meet them: whether two names lead to one
// file, and the standard descriptors a program may be started without.
#pragma once

#include <filesystem>
#include <string>

namespace kelvor::detail {

// The file a name leads to, with every link followed (also one to a file not
// created yet) and "." and ".." taken out: two names of one file give one path.
std::filesystem::path file_of(const std::string& name);

// Whether two names name one file: by identity (device and inode) when both
// exist, which catches hard links, else by the path they lead to.
bool same_file(const std::string& a, const std::string& b);

// Whether `name` leads to the regular file open on descriptor `fd` (standard
// input or output redirected from or to a file).
bool is_file_of_descriptor(const std::string& name, int fd);

// A standard descriptor closed at start would be handed to the first file
// opened, which would then take the console (or be read as the keyboard).
// Each closed one of 0, 1 and 2 is opened on /dev/null instead.
// With `output_fails`, a closed standard output is filled so that every
// write to it fails (a program whose results would go there must say so).
void fill_closed_standard_descriptors(bool output_fails = false);

}  // namespace kelvor::detail
