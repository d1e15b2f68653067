// SPDX-License-Identifier: Apache-2.0
#include "decrypt/unlock.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "format/vault_file_caps.h"
#include "platform/coding.h"
#include "platform/path.h"
#include "protocol/key_wraps.h"
#include "protocol/person_identity.h"

namespace vorn {
namespace {

// Turns a credential into a vault's unlocked keys. Each path reads vault.meta, derives a root key
// with Argon2id and opens the vault keys with it; password and recovery phrase share one function,
// while the identity phrase works from an extension parsed out of the raw meta bytes. Progress
// text appears only after the meta checks pass, and "done" only once the keys are open. Failures
// of the stages become UnlockError values that carry details for a message, such as the file's
// first four bytes.
constexpr std::string_view kVaultKeyProgress = "Deriving the vault key (Argon2id, ~1-3 s)... ";
constexpr std::string_view kIdentityKeyProgress =
    "Deriving the identity key (Argon2id, ~1-3 s)... \n";
constexpr std::string_view kDone = "done\n";

UnlockError error_of(UnlockErrorKind kind) { return UnlockError{.kind = kind}; }

// A failed derivation: OutOfMemory carries the memory it asked for.
UnlockError derivation_error(UnlockErrorKind kind, std::uint32_t memory_kib) {
  UnlockError error = error_of(kind);
  // Other kinds, such as a cancelled derivation, leave memory_kib at its default, so it has
  // meaning only together with OutOfMemory.
  if (kind == UnlockErrorKind::OutOfMemory) error.memory_kib = memory_kib;
  return error;
}

// Shown before the slow derivation starts, so it must leave the stream buffer now.
void show(std::ostream& err, std::string_view text) { err << text << std::flush; }

// Narrower than CredentialKind on purpose of type: the identity phrase has no value here, so it
// cannot be sent down the shared path.
enum class VaultCredential { Password, RecoveryPhrase };

std::expected<UnlockedKeys, UnlockError> unlock_with_vault_credential(
    Env& env, std::ostream& err, const std::string& vault_root, const SecretBuffer& credential,
    VaultCredential which, const CancelToken& cancel) {
  // Reading the meta comes first because it supplies both the wraps and the Argon2 cost, and a bad
  // file then fails without a slow derivation.
  std::expected<VaultMeta, UnlockError> meta = read_vault_meta(env, vault_root);
  if (!meta) return std::unexpected(meta.error());
  show(err, kVaultKeyProgress);
  const std::expected<SecretBuffer, UnlockErrorKind> root_key =
      which == VaultCredential::Password
          ? open_password_wrap(*meta, credential.span(), Argon2Threads::Auto, cancel)
          : open_recovery_wrap(*meta, credential.span(), Argon2Threads::Auto, cancel);
  if (!root_key)
    return std::unexpected(derivation_error(root_key.error(), meta->argon2.memory_kib));
  std::expected<UnlockedKeys, UnlockErrorKind> keys = open_vault_keys(root_key->span(), *meta);
  // The wrap has already opened at this point, so a failure is put down to the meta and not to the
  // credential; the kind that open_vault_keys returned is dropped.
  if (!keys) return std::unexpected(error_of(UnlockErrorKind::InvalidMeta));
  show(err, kDone);
  return std::move(*keys);
}

}  // namespace

std::expected<VaultMeta, UnlockError> read_vault_meta(Env& env, const std::string& vault_root) {
  // A FIFO, a device or an oversized file is refused before it is read. A read that fails
  // carries its cause, so that a permission denied never reads as damage.
  const std::string meta_path = path::join(vault_root, "vault.meta");
  IoResult<std::vector<std::uint8_t>> bytes = env.read_file_capped(meta_path, kVaultMetaMaxBytes);
  if (!bytes) {
    UnlockError unreadable = error_of(UnlockErrorKind::InvalidMeta);
    unreadable.cause = IoCause{IoOperation::Reading, meta_path, bytes.error()};
    return std::unexpected(std::move(unreadable));
  }
  // Has to precede the magic check, since the copy below takes four bytes without looking at the
  // size. A three-byte file is therefore InvalidMeta, not UnknownGeneration.
  if (bytes->size() < 4) return std::unexpected(error_of(UnlockErrorKind::InvalidMeta));
  if (!generation_of(*bytes)) {
    UnlockError unknown = error_of(UnlockErrorKind::UnknownGeneration);
    // The unrecognised magic travels with the error, so a message can show it without reading the
    // file again.
    std::copy_n(bytes->begin(), 4, unknown.magic.begin());
    return std::unexpected(unknown);
  }
  std::expected<VaultMeta, MetaError> meta = parse_vault_meta(*bytes);
  // The parser's own MetaError is not passed on; callers see any malformed meta as InvalidMeta,
  // here without an I/O cause.
  if (!meta) return std::unexpected(error_of(UnlockErrorKind::InvalidMeta));
  return std::move(*meta);
}

std::expected<UnlockedKeys, UnlockError> unlock_with_password(Env& env, std::ostream& err,
                                                              const std::string& vault_root,
                                                              const SecretBuffer& password,
                                                              const CancelToken& cancel) {
  return unlock_with_vault_credential(env, err, vault_root, password, VaultCredential::Password,
                                      cancel);
}

std::expected<UnlockedKeys, UnlockError> unlock_with_recovery_phrase(Env& env, std::ostream& err,
                                                                     const std::string& vault_root,
                                                                     const SecretBuffer& phrase,
                                                                     const CancelToken& cancel) {
  return unlock_with_vault_credential(env, err, vault_root, phrase, VaultCredential::RecoveryPhrase,
                                      cancel);
}

std::expected<UnlockedKeys, UnlockError> unlock_with_identity_phrase(Env& env, std::ostream& err,
                                                                     const std::string& vault_root,
                                                                     const SecretBuffer& phrase,
                                                                     const CancelToken& cancel) {
  std::expected<VaultMeta, UnlockError> meta = read_vault_meta(env, vault_root);
  if (!meta) return std::unexpected(meta.error());
  // Both refusals come before any text and any derivation.
  if (meta->generation == Generation::NTV8)
    return std::unexpected(error_of(UnlockErrorKind::NoIdentityWrap));
  const std::expected<IdentityExtension, MetaError> extension = parse_identity_extension(meta->raw);
  if (!extension) return std::unexpected(error_of(UnlockErrorKind::InvalidMeta));
  show(err, kIdentityKeyProgress);
  const std::expected<SecretBuffer, UnlockErrorKind> root_key =
      open_checked_identity_wrap(*extension, phrase.span(), Argon2Threads::Auto, cancel);
  // The memory reported is the fixed identity cost, not meta->argon2, which belongs to the
  // password and recovery derivations.
  if (!root_key)
    return std::unexpected(derivation_error(root_key.error(), kIdentityArgon2Params.memory_kib));
  // From here the path matches the other credentials: the root key opens the same vault keys,
  // whichever wrap it came from.
  std::expected<UnlockedKeys, UnlockErrorKind> keys = open_vault_keys(root_key->span(), *meta);
  if (!keys) return std::unexpected(error_of(UnlockErrorKind::InvalidMeta));
  show(err, kDone);
  return std::move(*keys);
}

std::string render_magic_text(const std::array<std::uint8_t, 4>& magic) {
  std::string text;
  // The range starts above the space, so a space also becomes a dot and the result stays four
  // visible characters: 4E 54 00 20 gives "NT..".
  for (std::uint8_t byte : magic)
    text.push_back(byte >= 0x21 && byte <= 0x7E ? static_cast<char>(byte) : '.');
  return text;
}

std::string render_magic_hex(const std::array<std::uint8_t, 4>& magic) {
  std::string hex;
  for (std::uint8_t byte : magic) {
    // High digit first, two per byte, eight characters in all. The second call passes the whole
    // byte and relies on hex_digit to use its low four bits.
    hex.push_back(hex_digit(byte >> 4));
    hex.push_back(hex_digit(byte));
  }
  return hex;
}

}  // namespace vorn
