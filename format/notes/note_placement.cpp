#include "format/notes/note_placement.h"

#include <algorithm>

#include "format/notes/export_mtime.h"
#include "format/unicode_text.h"
#include "platform/name_limits.h"
#include "platform/path.h"

namespace vorn {

std::optional<std::string_view> split_frontmatter(std::string_view text) {
  constexpr std::string_view kOpening = "---\n";
  if (!text.starts_with(kOpening)) return std::nullopt;
  for (std::size_t pos = kOpening.size(); pos <= text.size();) {
    const std::size_t end = text.find('\n', pos);
    const std::string_view line =
        text.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
    if (line == "---") return text.substr(kOpening.size(), pos - kOpening.size());
    if (end == std::string_view::npos) break;
    pos = end + 1;
  }
  return std::nullopt;
}

std::optional<std::string_view> frontmatter_line(std::string_view block, std::string_view key) {
  for (std::size_t pos = 0; pos <= block.size();) {
    const std::size_t end = block.find('\n', pos);
    const std::string_view line =
        block.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
    if (line.starts_with(key)) return line.substr(key.size());
    if (end == std::string_view::npos) break;
    pos = end + 1;
  }
  return std::nullopt;
}

std::optional<std::string_view> frontmatter_value(std::string_view block, std::string_view key) {
  const std::optional<std::string_view> rest = frontmatter_line(block, key);
  if (!rest) return std::nullopt;
  std::string_view value = trim_white_space(*rest);
  if (value.empty() || value[0] == '>' || value[0] == '|') return std::nullopt;
  if (value.size() >= 2 && (value[0] == '"' || value[0] == '\'') && value.back() == value[0]) {
    value = trim_white_space(value.substr(1, value.size() - 2));
  }
  if (value.empty()) return std::nullopt;
  return value;
}

std::vector<std::string_view> split_folder_value(std::string_view value) {
  std::vector<std::string_view> components;
  for (std::size_t pos = 0; pos <= value.size();) {
    std::size_t end = value.find('/', pos);
    if (end == std::string_view::npos) end = value.size();
    if (end > pos) components.push_back(value.substr(pos, end - pos));
    pos = end + 1;
  }
  return components;
}

std::vector<std::string_view> note_folder_components(std::optional<std::string_view> block) {
  if (!block) return {};
  const std::optional<std::string_view> folder = frontmatter_value(*block, "folder:");
  if (!folder) return {};
  return split_folder_value(*folder);
}

bool note_is_trashed(std::optional<std::string_view> block) {
  return block && frontmatter_timestamp(*block, "trashed:").has_value();
}

std::string note_file_name(std::optional<std::string_view> block) {
  std::optional<std::string_view> title;
  if (block) title = frontmatter_value(*block, "title:");
  const std::string stem = title ? sanitize_component(trim_white_space(*title), "attachment")
                                 : std::string(kUntitledStem);
  return stem + ".md";
}

std::string FolderSet::child_key(std::uint32_t parent, std::string_view component) {
  std::string key(4 + component.size(), '\0');
  for (int i = 0; i < 4; ++i) key[static_cast<std::size_t>(i)] = static_cast<char>(parent >> (8 * i));
  std::copy(component.begin(), component.end(), key.begin() + 4);
  return key;
}

bool FolderSet::contains(std::string_view folder_path) const {
  if (folder_path.empty()) return false;
  std::uint32_t node = kRoot;
  for (std::size_t pos = 0; pos <= folder_path.size();) {
    std::size_t end = folder_path.find('/', pos);
    if (end == std::string_view::npos) end = folder_path.size();
    auto it = children_.find(child_key(node, folder_path.substr(pos, end - pos)));
    if (it == children_.end()) return false;
    node = it->second;
    pos = end + 1;
  }
  return true;
}

std::vector<std::string> FolderSet::paths() const {
  std::vector<std::string> out;
  out.reserve(parents_.size());
  for (std::uint32_t i = 0; i < parents_.size(); ++i) {
    std::string path(components_[i]);
    for (std::uint32_t p = parents_[i]; p != kRoot; p = parents_[p])
      path = std::string(components_[p]) + "/" + path;
    out.push_back(std::move(path));
  }
  std::sort(out.begin(), out.end());
  return out;
}

void add_folder_with_ancestors(FolderSet& folders, std::string_view folder_path) {
  std::uint32_t node = FolderSet::kRoot;
  for (std::size_t pos = 0; pos < folder_path.size();) {
    std::size_t end = folder_path.find('/', pos);
    if (end == std::string_view::npos) end = folder_path.size();
    const std::string_view component = folder_path.substr(pos, end - pos);
    const auto index = static_cast<std::uint32_t>(folders.parents_.size());
    auto [it, inserted] = folders.children_.try_emplace(FolderSet::child_key(node, component), index);
    if (inserted) {
      folders.parents_.push_back(node);
      folders.components_.push_back(std::string_view(it->first).substr(4));
    }
    node = it->second;
    pos = end + 1;
  }
}

std::expected<SettledFolder, ExportError> settle_folder_path(UsedNames& used_names,
                                                             std::span<const std::string_view> components,
                                                             std::size_t root_units,
                                                             std::size_t tail_units) {
  const std::size_t limit = path::path_max_units();
  SettledFolder settled;
  settled.levels.push_back({0, UsedNames::kRootDir, root_units});
  for (const std::string_view component : components) {
    const SettledFolder::Level& last = settled.levels.back();
    auto folder = used_names.settle_folder(last.dir, sanitize_component(component, "_"));
    if (!folder) return std::unexpected(folder.error());
    const std::size_t units = last.units + 1 + path::length_in_units(folder->name);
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

NoteHeader read_note_header(std::string_view text) {
  NoteHeader header;
  header.frontmatter = split_frontmatter(text);
  header.folder_components = note_folder_components(header.frontmatter);
  header.trashed = note_is_trashed(header.frontmatter);
  header.file_name = note_file_name(header.frontmatter);
  return header;
}

std::expected<NotePlacement, ExportError> place_note(Env& env, const std::string& export_root,
                                                     std::size_t root_units,
                                                     const NoteHeader& header,
                                                     std::size_t scope_depth, FolderSet& folders,
                                                     UsedNames& used_names) {
  const std::span<const std::string_view> components(header.folder_components);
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
  for (;;) {
    const SettledFolder::Level& level = settled->levels[depth];
    NameKeySet& names_here = used_names.names_in(level.dir);
    const std::size_t room = limit > level.units + 1 ? limit - level.units - 1 : 0;
    const std::size_t name_max = depth == 0 && room >= kTempNameMaxBytes
                                     ? std::min(room, path::kNameMaxUnits)
                                     : path::kNameMaxUnits;
    auto candidate = dedup_name(names_here, header.file_name, name_max);
    if (!candidate) return std::unexpected(candidate.error());
    if (depth == 0 || level.units + tail_of(*candidate) <= limit) {
      names_here.insert(name_key(*candidate));
      placement.file_name = std::move(*candidate);
      placement.folder_path = settled->path.substr(0, level.path_bytes);
      break;
    }
    placement.placed_higher = true;
    --depth;
  }
  add_folder_with_ancestors(folders, placement.folder_path);

  const std::string folder_dir = placement.folder_path.empty()
                                     ? export_root
                                     : path::join(export_root, placement.folder_path);
  if (auto created = env.create_dir_all(folder_dir, kExportDirMode); !created) {
    return std::unexpected(ExportError::from_io(created.error()));
  }
  placement.relative_path = path::join(placement.folder_path, placement.file_name);
  return placement;
}

}  // namespace vorn
