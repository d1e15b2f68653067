// SPDX-License-Identifier: Apache-2.0
// Frontmatter, titles and timestamps: what a note's header says, over arbitrary note text.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "format/atomic_write.h"
#include "format/notes/export_mtime.h"
#include "format/notes/note_placement.h"
#include "platform/name_limits.h"

namespace {

// Reads a note header from the whole input, settles its folder path, and then tries the
// single-field readers on the same bytes. `inside` checks that a returned view points into the
// input and not at a copy, so it compares addresses, not contents. The settled path feeds both the
// split into names and the folder set, so it has to exist before either.
bool inside(std::string_view part, std::string_view whole) {
  return part.data() >= whole.data() && part.data() + part.size() <= whole.data() + whole.size();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vorn;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const NoteHeader header = read_note_header(text);
  if (header.frontmatter && !inside(*header.frontmatter, text)) __builtin_trap();
  for (const auto component : header.folder_components) {
    if (component.empty() || !inside(component, text)) __builtin_trap();
  }
  // Four bytes is the shortest name with something before the three of ".md".
  if (header.file_name.size() < 4 || !header.file_name.ends_with(".md")) __builtin_trap();
  // The folder path as settled below a root of 64 units: every name and the whole path fit.
  UsedNames used;
  const auto settled =
      settle_folder_path(used, header.folder_components, 64, 1 + kTempNameMaxBytes);
  if (!settled) __builtin_trap();
  // The sum is the root, a separator, the path, another separator and the temporary name; the last
  // two are the reserve passed above.
  if (64 + 1 + path::length_in_units(settled->path) + 1 + kTempNameMaxBytes >
      path::path_max_units()) {
    __builtin_trap();
  }
  for (const auto name : split_folder_value(settled->path)) {
    if (path::length_in_units(name) > path::kNameMaxUnits) __builtin_trap();
  }
  FolderSet folders;
  add_folder_with_ancestors(folders, settled->path);

  // Without frontmatter the whole text stands in for the block, so the field readers still get
  // input.
  const std::string_view block = header.frontmatter.value_or(text);
  for (const std::string_view key : {"title:", "folder:", "updated:", "trashed:"}) {
    if (const auto value = frontmatter_value(block, key);
        value && (value->empty() || !inside(*value, text))) {
      __builtin_trap();
    }
    (void)frontmatter_timestamp(block, key);
  }
  if (const auto instant = parse_rfc3339_instant(text)) {
    if (instant->seconds < 0 || instant->nanoseconds > 999'999'999) __builtin_trap();
  }
  (void)split_folder_value(text);
  return 0;
}
