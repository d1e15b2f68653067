// SPDX-License-Identifier: Apache-2.0
#pragma once
// "vault.prefs": the app's settings, one sealed text under the "prefs-key" subkey, bound to
// the vault id.
//
//   0 magic "VOP1" (v0.1) | "VOP5" (v0.2) (4) | 4 version = 1 | 5 reserved = 0
//   | 6 nonce (24) | 30 sealed length n, u32 BE, n <= 64 KiB + 32 | 34 sealed text (n)
//
// The blob is at least 34 + n bytes; bytes after the sealed text are ignored. The associated
// data is the magic's scheme header, lp("prefs-blob") and the vault id (39 bytes). The text
// opened lives only in a SecretBuffer and is read by protocol/prefs_schema.h.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>

#include "platform/secret_buffer.h"
#include "protocol/prefs_schema.h"

namespace vorn {

inline constexpr std::size_t kPrefsHeaderSize = 34;

// Why a preferences blob was not read, in the order the checks run. The walk only sees
// absent and uses the defaults.
enum class PrefsError {
  TooShort,      // fewer than 4 bytes, or 33 or fewer once the magic is known
  WrongMagic,    // neither "VOP1" nor "VOP5"
  WrongVersion,  // byte 4 is not 1
  ReservedSet,   // byte 5 is not 0
  TooLong,       // n > 64 KiB + 32
  Truncated,     // fewer than 34 + n bytes
  Envelope,      // the sealed text does not open
  Malformed,     // the text is not read by the settings reader
};

// The settings of a preferences blob, or the first check that failed.
std::expected<Preferences, PrefsError> open_preferences(
    std::span<const std::uint8_t> blob, const SecretBuffer& prefs_key,
    const std::array<std::uint8_t, 16>& vault_id);

// The same, absent on any failure (the caller then uses the defaults: no deliberate folders).
std::optional<Preferences> read_preferences(std::span<const std::uint8_t> blob,
                                            const SecretBuffer& prefs_key,
                                            const std::array<std::uint8_t, 16>& vault_id);

}  // namespace vorn
