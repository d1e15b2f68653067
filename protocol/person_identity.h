// SPDX-License-Identifier: Apache-2.0
#pragma once
// The person identity of identity-created vaults (NTV7): from the 24-word identity phrase to
// three key pairs (ML-KEM-768, Ed25519, ML-DSA-65) and a fingerprint over their public keys,
// and the opening of the person wrap, which seals the root key for that person with a hybrid
// of ML-KEM-768 and X25519. Nothing is ever signed or encrypted here; only the keys needed
// for the fingerprint and the wrap are derived.

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string_view>

#include "platform/crypto.h"
#include "platform/secret_buffer.h"
#include "protocol/kdf.h"
#include "pqc/ml_dsa65.h"
#include "pqc/ml_kem768.h"
#include "protocol/unlocked_keys.h"
#include "protocol/vault_meta.h"

namespace vorn {

// Labels of the person derivations; no scheme header, each ends in "|".
inline constexpr std::string_view kPersonIdLabel = "vorn.person-id|";
inline constexpr std::string_view kPersonKemLabel = "vorn.person-kem v1|";
inline constexpr std::string_view kPersonEd25519Label = "vorn.person-ed25519 v1|";
inline constexpr std::string_view kPersonMlDsaLabel = "vorn.person-mldsa v1|";
inline constexpr std::string_view kPersonFingerprintLabel = "vorn.person-fingerprint v1|";
inline constexpr std::string_view kPersonWrapSecretLabel = "vorn.person-wrap-ss v1|";

using Fingerprint = std::array<std::uint8_t, 32>;

// The key material of one person; every field, public keys included, is zeroed when the
// record is released. The ML-KEM decapsulation key and the ML-DSA private key are not kept:
// the first is rebuilt from the KEM seed when the wrap is opened.
struct PersonKeys {
  SecretBuffer kem_seed;  // 64 bytes: d then z
  mlkem768::EncapsulationKey kem_encapsulation_key{};
  SecretBuffer ed25519_seed;  // 32 bytes
  std::array<std::uint8_t, 32> ed25519_public_key{};
  SecretBuffer mldsa_seed;  // 32 bytes
  mldsa65::PublicKey mldsa_public_key{};
  Fingerprint fingerprint{};

  PersonKeys() = default;
  PersonKeys(PersonKeys&&) = default;
  PersonKeys& operator=(PersonKeys&&) = default;
  ~PersonKeys();
};

// SHA-256 over the fingerprint label, the KEM encapsulation key, the Ed25519 public key and
// the ML-DSA public key (3195 bytes in all).
Fingerprint person_fingerprint(
    std::span<const std::uint8_t, mlkem768::kEncapsulationKeySize> kem_key,
    std::span<const std::uint8_t, 32> ed25519_public_key,
    std::span<const std::uint8_t, mldsa65::kPublicKeySize> mldsa_public_key);

// The person's keys from the 32-byte identity key. Never fails.
PersonKeys derive_person_keys(std::span<const std::uint8_t, 32> identity_key);

// The root key sealed in the person wrap, for these keys and the vault's items key id (part
// of the associated data). WrongCredential when the ephemeral point does not decode or has
// small order, or when the wrap does not open; a damaged ML-KEM ciphertext is caught by
// that last open (implicit rejection gives an unrelated shared secret).
std::expected<SecretBuffer, UnlockErrorKind> open_person_wrap(
    const PersonKeys& keys, const PersonWrap& wrap, std::span<const std::uint8_t, 16> items_key_id);

// The steps after the NTV7 checks: person id, salt, Argon2id with the fixed identity cost,
// the person keys, the person wrap. The progress text is shown by the caller just before.
// OutOfMemory when the derivation's memory cannot be had, Cancelled when `cancel` (polled at
// every slice of the derivation) became true, else WrongCredential on any failure.
std::expected<SecretBuffer, UnlockErrorKind> open_checked_identity_wrap(
    const IdentityExtension& extension, std::span<const std::uint8_t> phrase,
    Argon2Threads threads = Argon2Threads::Auto, const CancelToken& cancel = never_cancelled());

// The whole identity route to the root key from the raw "vault.meta" bytes and the
// normalized phrase: NoIdentityWrap for an NTV8 file, InvalidMeta for anything that is not a
// well-formed NTV7 file (both before any derivation), then open_checked_identity_wrap.
std::expected<SecretBuffer, UnlockErrorKind> open_identity_wrap(
    std::span<const std::uint8_t> meta_bytes, std::span<const std::uint8_t> phrase,
    Argon2Threads threads = Argon2Threads::Auto, const CancelToken& cancel = never_cancelled());

}  // namespace vorn
