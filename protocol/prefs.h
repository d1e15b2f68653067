#pragma once
// "vault.prefs": the app's settings, one sealed text under the "prefs-key" subkey, bound to
// the vault id.
//
//   0 magic "VOP1" (v0.1) | "VOP5" (v0.2) (4) | 4 version = 1 | 5 reserved = 0
//   | 6 nonce (24) | 30 sealed length n, u32 BE, n <= 64 KiB + 32 | 34 sealed text (n)
//
// The blob is at least 34 + n bytes; bytes after the sealed text are ignored. The associated
// data is the magic's scheme header, lp("prefs-blob") and the vault id (39 bytes).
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
// and counts are kept so that what was read can be seen. The decrypted text is wiped on
// every path.
//
// Bounds: the text is at most 64 KiB; nested values are read with nesting limits (64 levels,
// 8 for "paired_extensions"); the work is linear in the text for each of the 83 keys.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/secret_buffer.h"

namespace vorn {

inline constexpr std::size_t kPrefsHeaderSize = 34;
inline constexpr std::size_t kMaxPrefsTextSize = 64 * 1024;

// Why a preferences blob was not read, in the order the checks run. The walk only sees
// absent and uses the defaults.
enum class PrefsError {
  TooShort,     // fewer than 4 bytes, or 33 or fewer once the magic is known
  WrongMagic,   // neither "VOP1" nor "VOP5"
  WrongVersion, // byte 4 is not 1
  ReservedSet,  // byte 5 is not 0
  TooLong,      // n > 64 KiB + 32
  Truncated,    // fewer than 34 + n bytes
  Envelope,     // the sealed text does not open
  Malformed,    // the text is not read by the settings reader
};

enum class Theme { Dark, Light, Amoled };

struct PanelLayout {
  bool left_collapsed = false;
  std::uint32_t left_width = 0;
  bool right_collapsed = false;
  std::uint32_t right_width = 0;
};

struct Preferences {
  // Folder paths, components separated by "/"; empty when absent.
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

// The settings of a preferences blob, or the first check that failed.
std::expected<Preferences, PrefsError> open_preferences(std::span<const std::uint8_t> blob,
                                                        const SecretBuffer& prefs_key,
                                                        const std::array<std::uint8_t, 16>& vault_id);

// The same, absent on any failure (the caller then uses the defaults: no deliberate folders).
std::optional<Preferences> read_preferences(std::span<const std::uint8_t> blob, const SecretBuffer& prefs_key,
                                            const std::array<std::uint8_t, 16>& vault_id);

// Reads a decrypted settings text.
std::expected<Preferences, PrefsError> read_preferences_text(std::string_view text);

}  // namespace vorn
