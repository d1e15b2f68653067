// SPDX-License-Identifier: Apache-2.0
#pragma once
// The key wraps of "vault.meta" and the unlock from a credential down to the items key:
// credential key -> password or recovery wrap -> root key -> (group key wrap -> group key,
// NTV6..NTV8) -> items key wrap -> items key.
//
// Only the credential's own wrap (and its Argon2id derivation) can fail with
// WrongCredential; everything after it is InvalidMeta. Every key produced along the way
// lives in a SecretBuffer and is wiped on success and failure alike.

#include <expected>
#include <span>

#include "platform/crypto.h"
#include "platform/secret_buffer.h"
#include "protocol/kdf.h"
#include "protocol/unlocked_keys.h"
#include "protocol/vault_meta.h"

namespace vorn {

// The unlock failure of a derivation that failed: OutOfMemory and Cancelled as themselves,
// else WrongCredential.
UnlockErrorKind unlock_error_of(KdfError error);

// The root key (32 bytes) from the master password, or WrongCredential / InvalidMeta
// (Argon2 parameters out of bounds: no derivation runs) / OutOfMemory (the derivation's
// memory could not be had) / Cancelled (`cancel`, polled at every slice of the derivation,
// became true).
std::expected<SecretBuffer, UnlockErrorKind> open_password_wrap(
    const VaultMeta& meta, std::span<const std::uint8_t> password,
    Argon2Threads threads = Argon2Threads::Auto, const CancelToken& cancel = never_cancelled());

// The root key from the normalized recovery phrase; same failures.
std::expected<SecretBuffer, UnlockErrorKind> open_recovery_wrap(
    const VaultMeta& meta, std::span<const std::uint8_t> phrase,
    Argon2Threads threads = Argon2Threads::Auto, const CancelToken& cancel = never_cancelled());

// From the root key to the full key set; InvalidMeta for any failure (a group extension
// that does not parse, a group key or items key wrap that does not open).
std::expected<UnlockedKeys, UnlockErrorKind> open_vault_keys(std::span<const std::uint8_t> root_key,
                                                             const VaultMeta& meta);

}  // namespace vorn
