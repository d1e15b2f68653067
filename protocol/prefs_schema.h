// SPDX-License-Identifier: Apache-2.0
#pragma once
// The settings text of "vault.prefs" (protocol/prefs.h opens the blob), checked against the
// app's fixed schema.
//
// The text is a compact JSON object (no whitespace) of eighty-three known keys that the app
// writes in byte order. It is read by a fixed-schema reader, not a general parser:
//   1. leading keys, each matched only at the current position, in order;
//   2. ordered keys, each searched forward from there at brace/bracket depth 0, in order
//      (a key standing before the position an earlier key reached is not seen);
//   3. the required "screen_capture_protection" found as plain bytes, then the trailing keys
//      looked up as plain bytes after it.
// A known key is written exactly as "name": with no space. A malformed value of a known key
// fails the whole read; there are no partial settings.
//
// The export uses one setting, "deliberate_folders" (the folders the user made, empty ones
// included). Every other value is read and checked, then dropped; only a few numbers, flags
// and counts are kept so that what was read can be seen. The decrypted text and every string
// decoded from it live in SecretBuffers, wiped on every path; only the deliberate folders are
// copied out.
//
// Bounds: the text is at most 64 KiB; nested values are read with nesting limits (64 levels,
// 8 for "paired_extensions"); the work is linear in the text for each of the 83 keys.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorn {

inline constexpr std::size_t kMaxPrefsTextSize = 64 * 1024;

enum class Theme { Dark, Light, Amoled };

struct PanelLayout {
  bool left_collapsed = false;
  std::uint32_t left_width = 0;
  bool right_collapsed = false;
  std::uint32_t right_width = 0;
};

struct Preferences {
  // Folder paths, components separated by "/"; empty when absent. Ordinary strings on
  // purpose: the export creates these folders, by these names, in clear.
  std::vector<std::string> deliberate_folders;

  // The known keys whose values were taken, in reading order (names from a static table).
  std::vector<std::string_view> keys_read;
  std::optional<std::uint32_t> auto_lock_seconds;
  std::optional<std::uint32_t> chat_history_budget;
  std::optional<std::uint64_t> last_backup_at;
  std::optional<std::uint64_t> reminder_horizon_days;
  std::optional<PanelLayout> editor_layout;
  std::size_t saved_views = 0;      // read
  std::size_t raw_saved_views = 0;  // set aside as text
  std::size_t color_groups = 0;
  bool screen_capture_protection = false;
  std::optional<Theme> theme;
  std::optional<bool> spell_enabled;
  bool show_note_timestamps = true;
  bool show_task_marker = true;
  bool transcription_enabled = true;
  std::size_t view_approvals = 0;  // entries of the "view_approvals" map
};

// The settings of a decrypted settings text, or absent when the text does not follow the
// schema (there are no partial settings).
std::optional<Preferences> read_preferences_text(std::string_view text);

}  // namespace vorn
