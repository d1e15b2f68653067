/*
 * Reads a note's frontmatter and uses it to place the note in the export. read_note_header cuts
 * out the block once and hands it to the readers for folder, trashed state and title, which fall
 * back to defaults when there is no block. place_note then builds the folder path from the header,
 * shortens it to the path limit, records it in the FolderSet, creates the directory and settles
 * the file name there. The parsing helpers return views into the text they are given, so that text
 * must outlive their results.
 */
#include "format/notes/title_extract.h"

#include <algorithm>

#include "format/notes/export_mtime.h"
#include "format/unicode_text.h"
#include "platform/path.h"

namespace vorn {

// Looks line by line for a closing "---" after the opening line. For "---\ntitle: A\n---\n" the
// closing line starts at 13, so the block is the 9 bytes from 4, "title: A\n".
std::optional<std::string_view> split_frontmatter(std::string_view text) {
  constexpr std::string_view kOpening = "---\n";
  if (!text.starts_with(kOpening)) return std::nullopt;
  // pos may equal the size when the text ends in a newline. substr allows that and gives an empty
  // last line, after which the break ends the loop.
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

// Returns the rest of the first line that starts with the key, untrimmed. The key should carry its
// colon, since "title" alone would also match "titles: x".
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

// Reads a single-line value. A first matching line without a usable value gives nullopt, even if a
// later line repeats the key with one.
std::optional<std::string_view> frontmatter_value(std::string_view block, std::string_view key) {
  const std::optional<std::string_view> rest = frontmatter_line(block, key);
  if (!rest) return std::nullopt;
  std::string_view value = trim_white_space(*rest);
  // In YAML, ">" and "|" announce a value on the following lines, which this reader does not
  // collect, so such a key counts as having no value.
  if (value.empty() || value[0] == '>' || value[0] == '|') return std::nullopt;
  // The length check keeps a lone quote from pairing with itself, which would strip it to nothing.
  // Quotes that differ, as in "Plan', are kept as part of the value.
  if (value.size() >= 2 && (value[0] == '"' || value[0] == '\'') && value.back() == value[0]) {
    value = trim_white_space(value.substr(1, value.size() - 2));
  }
  // Checked again because the quotes may have held nothing but blanks.
  if (value.empty()) return std::nullopt;
  return value;
}

// Splits at "/" and drops empty pieces, so leading, trailing and doubled slashes have no effect:
// "//a//b/" gives "a" and "b". Pieces are not trimmed, and "a / b" gives "a " and " b".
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

// The key alone is not enough: its value must read as a timestamp, so "trashed: true" leaves the
// note where its folder says.
bool note_is_trashed(std::optional<std::string_view> block) {
  return block && frontmatter_timestamp(*block, "trashed:").has_value();
}

// There are two fallbacks. Without a usable title the stem is kUntitledStem; with a title of which
// sanitising leaves nothing, such as "...", it is "attachment".
std::string note_file_name(std::optional<std::string_view> block) {
  std::optional<std::string_view> title;
  if (block) title = frontmatter_value(*block, "title:");
  const std::string stem = title ? sanitize_component(trim_white_space(*title), "attachment")
                                 : std::string(kUntitledStem);
  return stem + ".md";
}

// Joins the components after sanitising each one by itself, so a ".." becomes "_" and cannot climb
// out of the export root. A trashed note ignores its components.
std::string note_folder_path(bool trashed, std::span<const std::string_view> components) {
  if (trashed) return std::string(kTrashFolder);
  std::string folder_path;
  for (const std::string_view component : components) {
    if (!folder_path.empty()) folder_path += '/';
    // A component the file system cannot hold is shortened (folders take no suffix).
    folder_path += fit_name(sanitize_component(component, "_"), 0);
  }
  return folder_path;
}

// The parent's index comes first, in four bytes, so "b" under "a" and "b" under the root are
// separate entries.
std::string FolderSet::child_key(std::uint32_t parent, std::string_view component) {
  std::string key(4 + component.size(), '\0');
  for (int i = 0; i < 4; ++i) key[static_cast<std::size_t>(i)] = static_cast<char>(parent >> (8 * i));
  std::copy(component.begin(), component.end(), key.begin() + 4);
  return key;
}

bool FolderSet::contains(std::string_view folder_path) const {
  if (folder_path.empty()) return false;
  std::uint32_t node = kRoot;
  // The bound includes the end of the path, so a trailing slash leads to a lookup of an empty
  // component: "a/" is not found when only "a" was added.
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

// Rebuilds each path from its last component upwards, then sorts by bytes, which puts "A" before
// "a".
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
    // try_emplace leaves an existing entry alone, so adding "a/b" after "a/b/c" creates nothing
    // and only walks over indices already given.
    auto [it, inserted] = folders.children_.try_emplace(FolderSet::child_key(node, component), index);
    if (inserted) {
      folders.parents_.push_back(node);
      // Must view the key inside the map, not the temporary passed to try_emplace, which is gone
      // after that statement.
      folders.components_.push_back(std::string_view(it->first).substr(4));
    }
    node = it->second;
    pos = end + 1;
  }
}

// Shortens the path by whole components, so no folder name is cut in half. A path whose first
// component is already too long becomes "", the export root.
std::string fit_folder_path(std::string_view folder_path, std::size_t root_bytes) {
  // Room for the root, two separators and a file name of the longest kind.
  const std::size_t reserved = root_bytes + 2 + kNameMaxBytes;
  // Gives 0 when the root alone uses up the space, since the unsigned difference would wrap.
  const std::size_t room = kPathMaxBytes > reserved ? kPathMaxBytes - reserved : 0;
  if (folder_path.size() <= room) return std::string(folder_path);
  // The search takes in one byte past the room, because a slash just there means the part before
  // it fits exactly: with room 5, "ab/cd/ef" becomes "ab/cd".
  const std::size_t slash = folder_path.substr(0, room + 1).rfind('/');
  return std::string(folder_path.substr(0, slash == std::string_view::npos ? 0 : slash));
}

// The block has to be split off first, as the other three fields are read from it. A text without
// frontmatter still gives a usable header with default values.
NoteHeader read_note_header(std::string_view text) {
  NoteHeader header;
  header.frontmatter = split_frontmatter(text);
  header.folder_components = note_folder_components(header.frontmatter);
  header.trashed = note_is_trashed(header.frontmatter);
  header.file_name = note_file_name(header.frontmatter);
  return header;
}

std::expected<NotePlacement, ExportError> place_note(Env& env, const std::string& export_root,
                                                     const NoteHeader& header,
                                                     std::size_t scope_depth, FolderSet& folders,
                                                     UsedNames& used_names) {
  const std::span<const std::string_view> components(header.folder_components);
  // Keeps subspan within range when the note has fewer components than scope_depth.
  const std::size_t skip = std::min(scope_depth, components.size());
  NotePlacement placement;
  placement.folder_path = note_folder_path(header.trashed, components.subspan(skip));
  // Shortened before the path is recorded or created, so that the FolderSet, the directory on disk
  // and the returned placement all name the same folder.
  placement.folder_path = fit_folder_path(placement.folder_path, export_root.size());
  add_folder_with_ancestors(folders, placement.folder_path);

  const std::string folder_dir = placement.folder_path.empty()
                                     ? export_root
                                     : path::join(export_root, placement.folder_path);
  if (auto created = env.create_dir_all(folder_dir, kExportDirMode); !created) {
    return std::unexpected(ExportError::from_io(created.error()));
  }
  // Reached only once the folder exists. The name is settled against the shortened path, because
  // it has to be unique in the folder where the file will really be written.
  auto settled = used_names.settle(placement.folder_path, header.file_name);
  if (!settled) return std::unexpected(settled.error());
  placement.file_name = std::move(*settled);
  placement.relative_path = path::join(placement.folder_path, placement.file_name);
  return placement;
}

}  // namespace vorn
