// SPDX-License-Identifier: Apache-2.0
#pragma once
// File trees for tests: every entry below a directory, read through directory descriptors
// (one per level) so that trees deeper than PATH_MAX allows are read whole and no link is
// ever followed; and snapshots of a tree that show whether anything in it changed.

#include <sys/types.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vorn::test {

struct TreeEntry {
  std::string path;     // relative to the root, components joined with "/"
  char type = '?';      // 'f' regular file, 'd' directory, 'l' symbolic link, 'o' other
  std::string content;  // a file's bytes, a link's target
  mode_t mode = 0;
  long mtime_ns = 0;  // nanoseconds within mtime_s
  long mtime_s = 0;
  long ctime_ns = 0;  // the status change time: any change to the entry moves it
  long ctime_s = 0;
};

// `root` itself as an entry named ".": its type, mode and times, and as its content the names
// directly inside it, one per line. An entry created and removed again inside `root` leaves
// the names alone but moves its times. nullopt when `root` cannot be read.
std::optional<TreeEntry> root_entry(const std::string& root);

// The entries below `root`, parents before children; nullopt when `root` cannot be opened.
std::optional<std::vector<TreeEntry>> walk_tree(const std::string& root);

// What tree_of records of a file besides its bytes.
enum class FileDetail { Bytes, ModeAndBytes };

// Every entry below `root`: relative path -> "<dir>" for a directory, a file's bytes (after
// its permission bits in octal and ":" with ModeAndBytes). Empty when `root` cannot be read.
std::map<std::string, std::string> tree_of(const std::string& root,
                                           FileDetail detail = FileDetail::Bytes);

// Every entry below `root` and `root` itself (named ".") with its type and permission bits,
// its modification and status change times, a file's bytes and the root's names: two
// snapshots are equal when nothing was added, removed, changed or touched, in the tree or in
// the root. For "the input is unchanged" checks.
std::map<std::string, std::string> snapshot_of(const std::string& root);

// The names directly inside `dir` (empty when it cannot be read).
std::vector<std::string> list_names(const std::string& dir);

}  // namespace vorn::test
