#pragma once
// The unlock sequence: reads vault.meta, prints the Argon2id progress text on `err`, opens
// the credential's wrap and then the vault's key wraps.

#include <array>
#include <cstdint>
#include <expected>
#include <ostream>
#include <string>

#include "platform/env.h"
#include "platform/secret_buffer.h"
#include "protocol/unlocked_keys.h"

namespace vorn {

std::expected<UnlockedKeys, UnlockError> unlock_with_password(Env& env, std::ostream& err,
                                                              const std::string& vault_root,
                                                              const SecretBuffer& password);
std::expected<UnlockedKeys, UnlockError> unlock_with_recovery_phrase(
    Env& env, std::ostream& err, const std::string& vault_root, const SecretBuffer& phrase);
std::expected<UnlockedKeys, UnlockError> unlock_with_identity_phrase(
    Env& env, std::ostream& err, const std::string& vault_root, const SecretBuffer& phrase);

// The four magic bytes as printable ASCII ("." for anything outside 0x21..0x7E) and as
// eight lowercase hex digits.
std::string render_magic_text(const std::array<std::uint8_t, 4>& magic);
std::string render_magic_hex(const std::array<std::uint8_t, 4>& magic);

}  // namespace vorn
