// SPDX-License-Identifier: Apache-2.0
#include "format/notes/frontmatter.h"

#include "format/export_naming.h"
#include "format/notes/export_mtime.h"
#include "platform/utf8.h"

namespace vorn {

// Finds the frontmatter block of a note and takes the folder, the trashed state and the file name
// from it. read_note_header splits the text first and passes the optional block to three readers,
// which reach their key's line through frontmatter_line. The views in the resulting header point
// into the note text, so that text must outlive them; file_name is a string of its own.
std::optional<std::string_view> split_frontmatter(std::string_view text) {
  constexpr std::string_view kOpening = "---\n";
  if (!text.starts_with(kOpening)) return std::nullopt;
  for (std::size_t pos = kOpening.size(); pos <= text.size();) {
    const std::size_t end = text.find('\n', pos);
    const std::string_view line =
        text.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
    // pos is the start of the closing line, so the block keeps the line feed before it. For
    // "---\n---\n" pos is 4 and the block is present but empty.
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
    // Returns at the first match even if nothing follows the key, so a later line with the same
    // key cannot supply the value.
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
  // The size test keeps a lone quote from serving as both opening and closing one. The closing
  // quote must be the last character, so a quoted value followed by a comment keeps its quotes and
  // the comment.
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
    // For the last piece end is the size, so pos goes one past it and the loop stops.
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
  // The value must parse as an instant: "trashed: true" or a bare date leaves the note untrashed.
  return block && frontmatter_timestamp(*block, "trashed:").has_value();
}

std::string note_file_name(std::optional<std::string_view> block) {
  std::optional<std::string_view> title;
  if (block) title = frontmatter_value(*block, "title:");
  const std::string stem = title ? sanitize_component(trim_white_space(*title), "attachment")
                                 : std::string(kUntitledStem);
  return stem + ".md";
}

NoteHeader read_note_header(std::string_view text) {
  NoteHeader header;
  // Must come first, since the three calls below read header.frontmatter.
  header.frontmatter = split_frontmatter(text);
  header.folder_components = note_folder_components(header.frontmatter);
  header.trashed = note_is_trashed(header.frontmatter);
  header.file_name = note_file_name(header.frontmatter);
  return header;
}

}  // namespace vorn
