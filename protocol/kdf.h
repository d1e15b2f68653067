// SPDX-License-Identifier: Apache-2.0
#pragma once
// Key derivation: Argon2id from a credential to a 32-byte key (with a salt derived from a
// label and two 16-byte values), and HKDF-SHA-256 subkeys of the root key or the group key
// under fixed labels.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string_view>

#include "platform/cancel_token.h"
#include "platform/crypto.h"
#include "platform/secret_buffer.h"
#include "protocol/argon2_params.h"
#include "protocol/unlocked_keys.h"

namespace vorn {

enum class KdfError {
  Kdf,          // parameters the derivation refuses
  OutOfMemory,  // the memory the parameters ask for could not be had
  Cancelled,    // the cancellation token answered true during the derivation
};

// How the lanes of a derivation are computed: Auto on min(lanes, cores) threads, Single all
// on the calling thread. The key is the same either way.
enum class Argon2Threads { Auto, Single };

// Argon2id salt labels; each ends in "|", which counts in its length.
inline constexpr std::string_view kPasswordSaltLabelV01 = "vorn.v0.1 argon2id-password|";
inline constexpr std::string_view kPasswordSaltLabelV02 = "vorn.v0.2 argon2id-password|";
inline constexpr std::string_view kRecoverySaltLabelV01 = "vorn.v0.1 argon2id-recovery|";
inline constexpr std::string_view kRecoverySaltLabelV02 = "vorn.v0.2 argon2id-recovery|";
inline constexpr std::string_view kIdentitySaltLabel = "vorn.v0.2 argon2id-person-identity|";

std::string_view password_salt_label(Scheme scheme);
std::string_view recovery_salt_label(Scheme scheme);

// The first 16 bytes of SHA-256(label || first || second).
std::array<std::uint8_t, 16> argon2_salt(std::string_view label,
                                         std::span<const std::uint8_t, 16> first,
                                         std::span<const std::uint8_t, 16> second);

// Argon2id (argon2/argon2id.h: version 0x13, no secret, no associated data, 32-byte output).
// Any credential is accepted, the empty one too. Refuses with Kdf when the version is not
// 0x13, lanes or passes are 0, or memory is below 8 KiB per lane; OutOfMemory when the
// memory cannot be allocated. `cancel`, when given, is asked at every slice of the
// derivation (a quarter pass); once it answers true the derivation stops with Cancelled.
std::expected<SecretBuffer, KdfError> derive_credential_key(
    std::span<const std::uint8_t> credential, std::span<const std::uint8_t, 16> salt,
    const Argon2Params& params, Argon2Threads threads = Argon2Threads::Auto,
    const CancelToken& cancel = never_cancelled());

// HKDF-SHA-256: PRK = HMAC(32 zero bytes, parent); subkey = Expand(PRK, "vorn.v0.x " + label, 32).
SecretBuffer derive_subkey(std::span<const std::uint8_t> parent_key, Scheme scheme,
                           std::string_view label);

// Subkey labels of the root key (29) and of the group key (22), indexed from 0.
std::span<const std::string_view> root_key_labels();
std::span<const std::string_view> group_key_labels();
inline constexpr std::string_view kGroupKeyWrapLabel = "group-key-wrap";  // root key, v0.2

// The labels found at the same index in both tables, which is what `vault_subkey` takes.
enum class VaultSubkey : std::size_t {
  ItemsKeyWrap = 0,
  PrefsKey = 1,
  SearchIndexKey = 2,
  AttachmentsCatalogKey = 3,
  AttachmentsIdHmac = 4,
  SessionStateKey = 5,
  PersonalDictionaryKey = 6,
  VaultIndicesKey = 7,
};

// From the group key under v0.2 when the key set has one, else from the root key under the
// key set's scheme.
SecretBuffer vault_subkey(const UnlockedKeys& keys, VaultSubkey index);

}  // namespace vorn
