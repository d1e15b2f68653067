// SPDX-License-Identifier: Apache-2.0
#pragma once
// A note's frontmatter: the block at the top of a note text and the keys the export takes
// from it (title, folder, trashed; "updated" is read by format/notes/export_mtime.h). The
// note text itself is never changed here; every string_view returned points into it, so no
// copy of the plaintext is made. The block is found in one scan and read once per key, so a
// note costs time linear in its size.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorn {

inline constexpr std::string_view kUntitledStem = "Untitled";

// The frontmatter block: present only when the text begins with "---\n" and a later line
// is exactly "---" (ended by "\n" or the end of the text). The block is the text between
// the two lines, the line feed of its last line included; it may be empty. A carriage
// return is no line end: CRLF notes have no frontmatter.
std::optional<std::string_view> split_frontmatter(std::string_view text);

// The rest of the first line of the block (lines split at "\n") that begins with key, at
// column 0 and case-sensitively, or absent when no line does. Only that first line counts.
std::optional<std::string_view> frontmatter_line(std::string_view block, std::string_view key);

// The key's value: the rest of its first line, trimmed of White_Space; absent when empty or
// a block scalar (">" or "|"); one pair of enclosing double or single quotes removed (no
// unescaping), trimmed again and absent when empty. No comments: "#" is part of the value.
std::optional<std::string_view> frontmatter_value(std::string_view block, std::string_view key);

// A folder value split at every "/", empty pieces dropped ("//a//b/" gives a and b); raw
// (not sanitised), for the scope rule. Also splits the preferences' deliberate folders.
std::vector<std::string_view> split_folder_value(std::string_view value);

// The components of "folder:" (split_folder_value); empty without a block or a value.
std::vector<std::string_view> note_folder_components(std::optional<std::string_view> block);

// Trashed when "trashed:" holds a valid instant (frontmatter_timestamp).
bool note_is_trashed(std::optional<std::string_view> block);

// "{stem}.md": the stem is "Untitled" without a "title:" value, otherwise
// sanitize_component(title, "attachment") (so "..." gives "attachment.md").
std::string note_file_name(std::optional<std::string_view> block);

// Steps 1 to 4 of a note: what its frontmatter says, before the scope rule is applied.
struct NoteHeader {
  std::optional<std::string_view> frontmatter;
  std::vector<std::string_view> folder_components;  // raw, views into the note text
  bool trashed = false;
  std::string file_name;  // before de-duplication
};

NoteHeader read_note_header(std::string_view text);

}  // namespace vorn
