// SPDX-License-Identifier: Apache-2.0
#pragma once
// Note placement: the per-note steps that decide where a decoded note goes (its folder, as
// deep as the file system allows, "_trash" for a trashed one), create that folder and settle
// the note's file name in it; and the set of exported folders. What the note's frontmatter
// says is read by format/notes/frontmatter.h.
//
// Limits. The input is one decoded note's header, whatever the note's size (the note readers
// cap it at 16 MiB). A "folder:" value may hold any number of components: one view (16 bytes) per
// non-empty piece, at most half the value's bytes, so a 16 MiB value of "a/a/..." holds 8 Mi views
// (128 MiB) for the moment the note is placed. Only the levels that fit the file system's path
// limit are settled and created, and only those enter the FolderSet. A title or folder name of any
// length is shortened to a name the file system takes (fit_name, in UsedNames).
//
// The path rule. A note keeps its whole folder path when the longest path written for it fits
// the system's limit (path::path_max_units: 4,095 bytes on Linux): the export root (the longer
// of the staging directory and the destination), each folder as settled, and the longer of the
// note's settled file name and the longest temporary name it may be written through
// (kTempNameMaxBytes, 37), with their separators. Otherwise it goes to the deepest ancestor folder
// where that path fits (the root at worst), and is counted in NotePlacement::placed_higher, which
// the report carries so that the user is told. The real names decide, not a reserve per name. In
// the root, under a destination so long that it cannot hold the name, the name is shortened to fit.

#include <cstddef>
#include <expected>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "format/export_naming.h"
#include "format/export_types.h"
#include "format/folder_tree.h"
#include "format/notes/frontmatter.h"
#include "platform/env.h"

namespace vorn {

inline constexpr std::string_view kTrashFolder = "_trash";

// The exported folders: every folder path and all its ancestors, compared exactly. Held as
// a tree of components (format/folder_tree.h).
class FolderSet {
 public:
  // The number of folders.
  std::size_t size() const { return parents_.size(); }
  bool empty() const { return parents_.empty(); }
  bool contains(std::string_view folder_path) const;
  // Every folder path, sorted. Builds each path whole: for small sets (tests, listings).
  std::vector<std::string> paths() const;

 private:
  friend void add_folder_with_ancestors(FolderSet& folders, std::string_view folder_path);
  static constexpr std::uint32_t kRoot = 0xffffffffu;
  FolderChildren<std::uint32_t> children_;    // each folder's index
  std::vector<std::uint32_t> parents_;        // by folder index
  std::vector<std::string_view> components_;  // by folder index, views into children_
};

// Adds "a", "a/b" and "a/b/c" for "a/b/c"; nothing for "" (the export root).
void add_folder_with_ancestors(FolderSet& folders, std::string_view folder_path);

// A folder path settled level by level in the export's namespaces, as deep as the path rule
// allows.
struct SettledFolder {
  struct Level {
    std::size_t path_bytes = 0;  // of the settled path down to this level
    UsedNames::Dir dir = UsedNames::kRootDir;
    std::size_t units = 0;  // of the root and that path, in system units
  };
  std::string path;           // settled components joined with "/"; "" for the export root
  std::vector<Level> levels;  // the root first, this path last
  bool cut = false;           // some asked-for levels did not fit
};

// Settles raw folder components from the root down, each through
// sanitize_component(component, "_") ("..", "." and ":" each become "_"), stopping before the
// first level after which `tail_units` more (a separator and a name) would no longer fit the
// path limit below a root of root_units. Components past that level are not even sanitised,
// so a folder value of millions of components costs no more than the levels that fit.
std::expected<SettledFolder, ExportError> settle_folder_path(
    UsedNames& used_names, std::span<const std::string_view> components, std::size_t root_units,
    std::size_t tail_units);

// Where a note is written, below the export root.
struct NotePlacement {
  std::string folder_path;     // "" for the export root
  std::string file_name;       // settled: unique in its folder
  std::string relative_path;   // folder_path / file_name
  bool placed_higher = false;  // its whole folder path did not fit (the path rule above)
};

// Steps 5 to 8 of a note: settles the folder path (scope_depth leading components, which the
// caller has matched against the scope, are left out) as deep as the path rule allows below
// an export root of root_units, adds it and its ancestors to the folder set, creates the
// folder under the export root (mode 0700, with missing ancestors) and settles the file name
// in the folder's namespace. Fails with Io when the folder cannot be created or the name
// cannot be de-duplicated.
std::expected<NotePlacement, ExportError> place_note(Env& env, const std::string& export_root,
                                                     std::size_t root_units,
                                                     const NoteHeader& header,
                                                     std::size_t scope_depth, FolderSet& folders,
                                                     UsedNames& used_names);

}  // namespace vorn
