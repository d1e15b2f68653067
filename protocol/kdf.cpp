// SPDX-License-Identifier: Apache-2.0
#include "protocol/kdf.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>

#include "argon2/argon2id.h"
#include "platform/crypto.h"

namespace vorn {
namespace {

// Derives keys in two ways: a credential goes through Argon2id with a salt made by argon2_salt,
// and a root or group key goes through HKDF with a label. The labels live in two tables, and
// vault_subkey picks the table and the parent key together. Label text and scheme prefix both feed
// the derivation, so changing either yields different keys for the same input. Position matters as
// well, since vault_subkey finds its label by index.
constexpr std::array<std::string_view, 29> kRootKeyLabels = {
    "itemsKey-wrap",
    "prefs-key",
    "search-index-key",
    "attachments-catalog-key",
    "attachments-id-hmac",
    "session-state-key",
    "personal-dictionary-key",
    "vault-indices-key",
    "vault-head-mac",
    "server-auth",
    "attachment-text-key",
    "catalog-sync-id",
    "prefs-sync-id",
    "custom-themes-key",
    "themes-sync-id",
    "graph-layout-key",
    "chats-catalog-key",
    "chats-catalog-sync-id",
    "chats-key",
    "membership-key",
    "agent-memory-catalog-key",
    "agent-memory-catalog-sync-id",
    "agent-memory-key",
    "agent-personality-key",
    "agent-personality-sync-id",
    "person-vault-carrier",
    "awareness-room-id",
    "awareness-key",
    "personal-dictionary-sync-id",
};

// Matches the root table only at indexes 0 to 7; index 8 is "attachment-text-key" here and
// "vault-head-mac" there. Keep the array size equal to the number of entries, because a missing
// one compiles and leaves an empty label at the end.
constexpr std::array<std::string_view, 22> kGroupKeyLabels = {
    "itemsKey-wrap",           "prefs-key",
    "search-index-key",        "attachments-catalog-key",
    "attachments-id-hmac",     "session-state-key",
    "personal-dictionary-key", "vault-indices-key",
    "attachment-text-key",     "catalog-sync-id",
    "prefs-sync-id",           "custom-themes-key",
    "themes-sync-id",          "graph-layout-key",
    "group-roster-key",        "awareness-room-id",
    "awareness-key",           "member-names-key",
    "member-names-sync-id",    "device-binding-key",
    "device-binding-sync-id",  "personal-dictionary-sync-id",
};

// The indexes VaultSubkey names must mean the same label in both tables.
constexpr bool tables_agree_below(std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    if (kRootKeyLabels[i] != kGroupKeyLabels[i]) return false;
  }
  return true;
}
// The last index used is 7, so 8 entries are compared during compilation. An enumerator added
// after VaultIndicesKey needs this bound moved, or its label goes unchecked.
static_assert(tables_agree_below(static_cast<std::size_t>(VaultSubkey::VaultIndicesKey) + 1));

// A view of the same bytes without a copy, so the text must outlive the span.
std::span<const std::uint8_t> ascii(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace

// The scheme changes the salt label, so one password with the same two values gives a different
// key under each scheme.
std::string_view password_salt_label(Scheme scheme) {
  return scheme == Scheme::V0_1 ? kPasswordSaltLabelV01 : kPasswordSaltLabelV02;
}

std::string_view recovery_salt_label(Scheme scheme) {
  return scheme == Scheme::V0_1 ? kRecoverySaltLabelV01 : kRecoverySaltLabelV02;
}

std::array<std::uint8_t, 16> argon2_salt(std::string_view label,
                                         std::span<const std::uint8_t, 16> first,
                                         std::span<const std::uint8_t, 16> second) {
  Sha256 hash;
  // The order is part of the result: swapping `first` and `second` gives another salt. Both have a
  // fixed size of 16, so no length needs to be hashed.
  hash.update(ascii(label)).update(first).update(second);
  const auto digest = hash.finish();
  std::array<std::uint8_t, 16> salt{};
  // SHA-256 gives 32 bytes and the first 16 are kept.
  std::copy_n(digest.begin(), salt.size(), salt.begin());
  return salt;
}

std::expected<SecretBuffer, KdfError> derive_credential_key(
    std::span<const std::uint8_t> credential, std::span<const std::uint8_t, 16> salt,
    const Argon2Params& params, Argon2Threads threads, const CancelToken& cancel) {
  // Checked here because Argon2idCost below takes only memory, passes and lanes; another version
  // would otherwise be ignored without notice.
  if (params.version != kArgon2Version13) return std::unexpected(KdfError::Kdf);
  SecretBuffer key(32);
  Argon2Options options;
  // 1 keeps the work on the calling thread; 0 sets no number here and stands for Auto.
  options.max_threads = threads == Argon2Threads::Single ? 1 : 0;
  options.cancel = cancel;
  const auto derived = argon2id(Argon2idCost{params.memory_kib, params.passes, params.lanes},
                                credential, salt, key.span(), options);
  if (derived) return key;
  switch (derived.error()) {
    case Argon2Error::OutOfMemory:
      return std::unexpected(KdfError::OutOfMemory);
    case Argon2Error::Cancelled:
      return std::unexpected(KdfError::Cancelled);
    // Falls out to the shared return below the switch, which reports Kdf.
    case Argon2Error::InvalidParameters:
      break;
  }
  return std::unexpected(KdfError::Kdf);
}

// For v0.2 and "prefs-key" the HKDF info is "vorn.v0.2 prefs-key", 19 bytes. The space belongs to
// the prefix and must stay.
SecretBuffer derive_subkey(std::span<const std::uint8_t> parent_key, Scheme scheme,
                           std::string_view label) {
  // HKDF treats an empty salt as 32 zero bytes, one SHA-256 output.
  const SecretBuffer prk = hkdf_sha256_extract({}, parent_key);
  SecretBuffer info = SecretBuffer::from_text(scheme == Scheme::V0_1 ? "vorn.v0.1 " : "vorn.v0.2 ");
  info.append(label);
  return hkdf_sha256_expand(prk.span(), info.span(), 32);
}

std::span<const std::string_view> root_key_labels() { return kRootKeyLabels; }
std::span<const std::string_view> group_key_labels() { return kGroupKeyLabels; }

SecretBuffer vault_subkey(const UnlockedKeys& keys, VaultSubkey index) {
  const auto i = static_cast<std::size_t>(index);
  // The group key wins whenever it is present, and keys.scheme is then not consulted. The label
  // must come from the same side as the parent key.
  if (keys.group_key)
    return derive_subkey(keys.group_key->span(), Scheme::V0_2, kGroupKeyLabels[i]);
  return derive_subkey(keys.root_key.span(), keys.scheme, kRootKeyLabels[i]);
}

}  // namespace vorn
