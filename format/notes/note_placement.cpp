// SPDX-License-Identifier: Apache-2.0
#include "format/notes/note_placement.h"

#include <algorithm>

#include "format/atomic_write.h"
#include "platform/name_limits.h"
#include "platform/path.h"

namespace vorn {

// Chooses the folder and file name of an exported note and makes the folder when needed.
// place_note passes the wanted components to settle_folder_path, then climbs from the deepest
// settled level until a free name fits the path limit. FolderSet holds the folders as a tree:
// children_ maps a parent and a component to an index, and parents_ and components_ describe that
// folder at the same index. The set and the used names are changed by each placed note, so the
// notes of one export must share them.
bool FolderSet::contains(std::string_view folder_path) const {
  if (folder_path.empty()) return false;
  std::uint32_t node = kRoot;
  for (std::size_t pos = 0; pos <= folder_path.size();) {
    std::size_t end = folder_path.find('/', pos);
    if (end == std::string_view::npos) end = folder_path.size();
    const std::uint32_t* child = children_.find(node, folder_path.substr(pos, end - pos));
    if (child == nullptr) return false;
    node = *child;
    pos = end + 1;
  }
  return true;
}

// Rebuilds each path by following parents_ up to the root and putting each ancestor's component in
// front.
std::vector<std::string> FolderSet::paths() const {
  std::vector<std::string> out;
  out.reserve(parents_.size());
  for (std::uint32_t i = 0; i < parents_.size(); ++i) {
    std::string path(components_[i]);
    for (std::uint32_t p = parents_[i]; p != kRoot; p = parents_[p])
      path = std::string(components_[p]) + "/" + path;
    out.push_back(std::move(path));
  }
  // The folders are stored in the order they were added, so the paths need sorting.
  std::sort(out.begin(), out.end());
  return out;
}

// Adds one node per component: "a/b" adds "a" and then "b" below it, and folders already present
// are reused.
void add_folder_with_ancestors(FolderSet& folders, std::string_view folder_path) {
  std::uint32_t node = FolderSet::kRoot;
  for (std::size_t pos = 0; pos < folder_path.size();) {
    std::size_t end = folder_path.find('/', pos);
    if (end == std::string_view::npos) end = folder_path.size();
    const std::string_view component = folder_path.substr(pos, end - pos);
    // The index a new folder will get, which is the next free position in parents_. It is ignored
    // when the folder exists.
    const auto index = static_cast<std::uint32_t>(folders.parents_.size());
    const auto found = folders.children_.try_emplace(node, component, index);
    // Both vectors grow together, or index would no longer name the same folder in each. The
    // component stored is the one try_emplace hands back, not the slice of the caller's
    // folder_path.
    if (found.added) {
      folders.parents_.push_back(node);
      folders.components_.push_back(found.component);
    }
    node = found.child;
    pos = end + 1;
  }
}

std::expected<SettledFolder, ExportError> settle_folder_path(
    UsedNames& used_names, std::span<const std::string_view> components, std::size_t root_units,
    std::size_t tail_units) {
  const std::size_t limit = path::path_max_units();
  SettledFolder settled;
  // Level 0 is the export root with an empty path, so levels is never empty, even without
  // components.
  settled.levels.push_back({0, UsedNames::kRootDir, root_units});
  for (const std::string_view component : components) {
    // This reference is valid only until the push_back below, which may move the levels.
    const SettledFolder::Level& last = settled.levels.back();
    auto folder = used_names.settle_folder(last.dir, sanitize_component(component, "_"));
    if (!folder) return std::unexpected(folder.error());
    const std::size_t units = last.units + 1 + path::length_in_units(folder->name);
    // tail_units is the room kept for the file. With a limit of 100, a root of 60 and a tail of
    // 30, a folder name of 9 units gives 70 + 30 and fits; one of 10 gives 101, and that folder
    // and those below it are dropped.
    if (units + tail_units > limit) {
      settled.cut = true;
      break;
    }
    if (!settled.path.empty()) settled.path += '/';
    settled.path += folder->name;
    settled.levels.push_back({settled.path.size(), folder->dir, units});
  }
  return settled;
}

std::expected<NotePlacement, ExportError> place_note(Env& env, const std::string& export_root,
                                                     std::size_t root_units,
                                                     const NoteHeader& header,
                                                     std::size_t scope_depth, FolderSet& folders,
                                                     UsedNames& used_names) {
  const std::span<const std::string_view> components(header.folder_components);
  // subspan must not start past the end. A scope deeper than the note's folder leaves no
  // components, and the note goes to the export root.
  const std::size_t skip = std::min(scope_depth, components.size());
  // A trashed note goes to "_trash", whatever its folder.
  static constexpr std::string_view kTrashed[] = {kTrashFolder};
  const std::span<const std::string_view> asked =
      header.trashed ? std::span<const std::string_view>(kTrashed) : components.subspan(skip);
  // A separator and the longer of the file's name and its temporary name.
  const auto tail_of = [](std::string_view file_name) {
    return 1 + std::max(path::length_in_units(file_name), kTempNameMaxBytes);
  };
  const bool long_name = name_too_long(header.file_name);
  // Used only to estimate the tail; the final name is worked out below from the full
  // header.file_name.
  const std::string fitted = fit_name(header.file_name, long_name ? kSuffixMaxBytes : 0);
  auto settled = settle_folder_path(used_names, asked, root_units, tail_of(fitted));
  if (!settled) return std::unexpected(settled.error());

  // A suffix can make the name too long for the deepest level: then its parent is tried. The
  // root has no parent: there the name itself is shortened to the room the path leaves, as
  // long as the temporary name still fits (otherwise nothing can be written there).
  const std::size_t limit = path::path_max_units();
  NotePlacement placement;
  placement.placed_higher = settled->cut;
  std::size_t depth = settled->levels.size() - 1;
  // Ends at level 0 at the latest, because any candidate is accepted there, so depth never drops
  // below zero.
  for (;;) {
    const SettledFolder::Level& level = settled->levels[depth];
    NameKeySet& names_here = used_names.names_in(level.dir);
    // Guards the unsigned subtraction: with a limit of 100, a level of 60 units leaves 39, and one
    // of 99 or more leaves 0.
    const std::size_t room = limit > level.units + 1 ? limit - level.units - 1 : 0;
    const std::size_t name_max = depth == 0 && room >= kTempNameMaxBytes
                                     ? std::min(room, path::kNameMaxUnits)
                                     : path::kNameMaxUnits;
    // Repeated at each level, since the names already taken differ from folder to folder.
    auto candidate = dedup_name(names_here, header.file_name, name_max);
    if (!candidate) return std::unexpected(candidate.error());
    if (depth == 0 || level.units + tail_of(*candidate) <= limit) {
      // Claims the name only at the level that is accepted, so a later note placed in the same
      // folder is checked against it.
      names_here.insert(name_key(*candidate));
      placement.file_name = std::move(*candidate);
      // path_bytes is the length of the path down to this level: for "a/b/c", level 2 has 3 and
      // gives "a/b".
      placement.folder_path = settled->path.substr(0, level.path_bytes);
      break;
    }
    placement.placed_higher = true;
    --depth;
  }
  // A folder is made once, for its first note: every folder in the set was made when it was
  // added (or the export failed), and the export root is the staging directory itself.
  const bool made_before = placement.folder_path.empty() || folders.contains(placement.folder_path);
  // Must follow the contains test above; once added, the folder would count as made and would
  // never be created.
  add_folder_with_ancestors(folders, placement.folder_path);

  const std::string folder_dir =
      placement.folder_path.empty() ? export_root : path::join(export_root, placement.folder_path);
  if (!made_before) {
    if (auto created = env.create_dir_all(folder_dir, kExportDirMode); !created) {
      return std::unexpected(
          ExportError::from_io(IoOperation::Creating, folder_dir, created.error()));
    }
  }
  placement.relative_path = path::join(placement.folder_path, placement.file_name);
  return placement;
}

}  // namespace vorn
