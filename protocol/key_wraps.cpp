// SPDX-License-Identifier: Apache-2.0
#include "protocol/key_wraps.h"

#include "protocol/aead.h"
#include "protocol/encoding.h"
#include "protocol/kdf.h"

namespace vorn {
namespace {

// Turns a credential into the full key set of a vault by opening one wrap after another. The
// password and recovery openers share one routine, which stretches the credential with Argon2id
// and opens the matching wrap to get the root key. The caller then passes that root key to
// open_vault_keys, which opens the group key wrap where the generation has one and the items key
// wrap last. No state is kept between the two steps; both read the same parsed metadata.
std::expected<SecretBuffer, UnlockErrorKind> open_credential_wrap(
    const VaultMeta& meta, CredentialWrapKind kind, std::span<const std::uint8_t> credential,
    Argon2Threads threads, const CancelToken& cancel) {
  // Checked ahead of the derivation so that bad stored parameters are reported as InvalidMeta.
  // Refused later by derive_credential_key, they would come out of unlock_error_of as
  // WrongCredential.
  if (!check_kdf_params(meta.argon2)) return std::unexpected(UnlockErrorKind::InvalidMeta);
  const bool password = kind == CredentialWrapKind::Password;
  // The vault id goes into the salt, so metadata with an altered id fails as WrongCredential even
  // for the right password.
  const auto salt =
      argon2_salt(password ? password_salt_label(meta.scheme) : recovery_salt_label(meta.scheme),
                  meta.vault_id, password ? meta.password_salt : meta.recovery_salt);
  const auto credential_key = derive_credential_key(credential, salt, meta.argon2, threads, cancel);
  if (!credential_key) return std::unexpected(unlock_error_of(credential_key.error()));
  const SealedKey& wrap = password ? meta.password_wrap : meta.recovery_wrap;
  // The scheme, wrap kind and Argon2 parameters are authenticated with the wrap. A failed tag
  // cannot tell a mistyped credential from a damaged wrap, so both give the same error.
  auto root_key = open_key_wrap(credential_key->span(), wrap.nonce, wrap.sealed,
                                credential_wrap_ad(meta.scheme, kind, meta.argon2));
  if (!root_key) return std::unexpected(UnlockErrorKind::WrongCredential);
  return std::move(*root_key);
}

// Opens a wrap of the key hierarchy below the root key with `wrap_key`; failure is InvalidMeta.
std::expected<SecretBuffer, UnlockErrorKind> open_inner_wrap(
    const SecretBuffer& wrap_key, const SealedKey& wrap,
    std::span<const std::uint8_t> associated_data) {
  auto key = open_key_wrap(wrap_key.span(), wrap.nonce, wrap.sealed, associated_data);
  // The wrap key descends from a root key that was already obtained, so the credential is not
  // blamed here.
  if (!key) return std::unexpected(UnlockErrorKind::InvalidMeta);
  return std::move(*key);
}

}  // namespace

UnlockErrorKind unlock_error_of(KdfError error) {
  switch (error) {
    case KdfError::OutOfMemory:
      return UnlockErrorKind::OutOfMemory;
    case KdfError::Cancelled:
      return UnlockErrorKind::Cancelled;
    case KdfError::Kdf:
      break;
  }
  // Parameters the derivation refuses: the WrongCredential of a derivation that did not run.
  return UnlockErrorKind::WrongCredential;
}

std::expected<SecretBuffer, UnlockErrorKind> open_password_wrap(
    const VaultMeta& meta, std::span<const std::uint8_t> password, Argon2Threads threads,
    const CancelToken& cancel) {
  return open_credential_wrap(meta, CredentialWrapKind::Password, password, threads, cancel);
}

std::expected<SecretBuffer, UnlockErrorKind> open_recovery_wrap(
    const VaultMeta& meta, std::span<const std::uint8_t> phrase, Argon2Threads threads,
    const CancelToken& cancel) {
  return open_credential_wrap(meta, CredentialWrapKind::Recovery, phrase, threads, cancel);
}

std::expected<UnlockedKeys, UnlockErrorKind> open_vault_keys(std::span<const std::uint8_t> root_key,
                                                             const VaultMeta& meta) {
  // The span has a run-time length, so it is checked before the key is stored or used.
  if (root_key.size() != kWrappedKeySize) return std::unexpected(UnlockErrorKind::InvalidMeta);
  UnlockedKeys keys;
  keys.scheme = meta.scheme;
  keys.root_key = SecretBuffer(root_key);
  keys.items_key_id = meta.items_key_id;

  const auto generation = generation_of(meta.raw);
  const bool grouped = generation == Generation::NTV6 || generation == Generation::NTV7 ||
                       generation == Generation::NTV8;
  if (grouped) {
    const auto extension = parse_group_extension(meta.raw);
    if (!extension) return std::unexpected(UnlockErrorKind::InvalidMeta);
    // Derived from the root key under v0.2 whatever meta.scheme says, and the associated data
    // below uses the same scheme.
    const SecretBuffer group_wrap_key = derive_subkey(root_key, Scheme::V0_2, kGroupKeyWrapLabel);
    auto group_key = open_inner_wrap(
        group_wrap_key, extension->group_key_wrap,
        group_key_wrap_ad(Scheme::V0_2, extension->group_key_number, meta.vault_id));
    if (!group_key) return std::unexpected(group_key.error());
    // Must be stored before vault_subkey runs: that call picks the group key if it is present and
    // would otherwise derive from the root key.
    keys.group_key = std::move(*group_key);
  }

  // The items key wrap is opened by "itemsKey-wrap" of the group key (v0.2) when there is one,
  // else of the root key in the vault's scheme: exactly what vault_subkey derives.
  const SecretBuffer items_wrap_key = vault_subkey(keys, VaultSubkey::ItemsKeyWrap);
  // Has to name the scheme vault_subkey used, or the associated data will not match and a sound
  // wrap is refused.
  const Scheme items_scheme = grouped ? Scheme::V0_2 : meta.scheme;
  auto items_key = open_inner_wrap(items_wrap_key, meta.items_key_wrap,
                                   items_key_wrap_ad(items_scheme, meta.items_key_id));
  if (!items_key) return std::unexpected(items_key.error());
  keys.items_key = std::move(*items_key);
  return keys;
}

}  // namespace vorn
