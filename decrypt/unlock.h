// SPDX-License-Identifier: Apache-2.0
#pragma once
// The unlock sequence: reads vault.meta, prints the Argon2id progress text on `err`, opens
// the credential's wrap and then the vault's key wraps.

#include <array>
#include <cstdint>
#include <expected>
#include <ostream>
#include <string>

#include "platform/cancel_token.h"
#include "platform/env.h"
#include "platform/secret_buffer.h"
#include "protocol/unlocked_keys.h"
#include "protocol/vault_meta.h"

namespace vorn {

// Reads and parses "<vault_root>/vault.meta". Unreadable, shorter than 4 bytes or malformed:
// InvalidMeta; first four bytes none of the five magics: UnknownGeneration with those bytes.
std::expected<VaultMeta, UnlockError> read_vault_meta(Env& env, const std::string& vault_root);

// The progress text goes to `err`: "Deriving the vault key (Argon2id, ~1-3 s)... " (no line
// break) after vault.meta was read, "done\n" after the items key opened. A failure after the
// progress text returns without a line break, so its message continues on that line.
// `cancel`, when given, is asked at every slice of the derivation: once it answers true, the unlock
// ends with Cancelled.
std::expected<UnlockedKeys, UnlockError> unlock_with_password(
    Env& env, std::ostream& err, const std::string& vault_root, const SecretBuffer& password,
    const CancelToken& cancel = never_cancelled());
std::expected<UnlockedKeys, UnlockError> unlock_with_recovery_phrase(
    Env& env, std::ostream& err, const std::string& vault_root, const SecretBuffer& phrase,
    const CancelToken& cancel = never_cancelled());
// NTV8: NoIdentityWrap, and no identity extension: InvalidMeta, both before any text. Then
// "Deriving the identity key (Argon2id, ~1-3 s)... \n" and, on success, "done\n".
std::expected<UnlockedKeys, UnlockError> unlock_with_identity_phrase(
    Env& env, std::ostream& err, const std::string& vault_root, const SecretBuffer& phrase,
    const CancelToken& cancel = never_cancelled());

// The four magic bytes as printable ASCII ("." for anything outside 0x21..0x7E) and as
// eight lowercase hex digits.
std::string render_magic_text(const std::array<std::uint8_t, 4>& magic);
std::string render_magic_hex(const std::array<std::uint8_t, 4>& magic);

}  // namespace vorn
