// SPDX-License-Identifier: Apache-2.0
#include "protocol/person_identity.h"

#include "pqc/curve25519.h"
#include "protocol/aead.h"
#include "protocol/encoding.h"
#include "protocol/kdf.h"
#include "protocol/key_wraps.h"

namespace vorn {
namespace {

// Recovers a vault's root key from a person's phrase by way of the person's own key pairs. The
// phrase is stretched into an identity key, which is expanded into seeds for ML-KEM, Ed25519 and
// ML-DSA, their public keys and a fingerprint. The person wrap is then opened with a key mixed
// from an ML-KEM secret and an X25519 secret, so both are needed. open_identity_wrap is the entry
// for raw metadata; it parses the extension and passes it to open_checked_identity_wrap, which
// runs the steps in that order.
std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// A view of N bytes with the length in its type. Nothing is checked or copied: the buffer must
// hold offset + N bytes and outlive the view. fixed<32>(seed, 32) is bytes 32 to 63.
template <std::size_t N>
std::span<const std::uint8_t, N> fixed(const SecretBuffer& buffer, std::size_t offset = 0) {
  return std::span<const std::uint8_t, N>(buffer.data() + offset, N);
}

}  // namespace

// Wipes the members kept as plain arrays; the seeds are in SecretBuffers, which wipe themselves. A
// new array member needs its own line here.
PersonKeys::~PersonKeys() {
  secure_wipe(kem_encapsulation_key.data(), kem_encapsulation_key.size());
  secure_wipe(ed25519_public_key.data(), ed25519_public_key.size());
  secure_wipe(mldsa_public_key.data(), mldsa_public_key.size());
  secure_wipe(fingerprint.data(), fingerprint.size());
}

// The parts are hashed without separators. That is unambiguous because each key has a fixed size,
// but their order is part of the result.
Fingerprint person_fingerprint(
    std::span<const std::uint8_t, mlkem768::kEncapsulationKeySize> kem_key,
    std::span<const std::uint8_t, 32> ed25519_public_key,
    std::span<const std::uint8_t, mldsa65::kPublicKeySize> mldsa_public_key) {
  Sha256 digest;
  digest.update(bytes_of(kPersonFingerprintLabel)).update(kem_key).update(ed25519_public_key);
  digest.update(mldsa_public_key);
  return digest.finish();
}

PersonKeys derive_person_keys(std::span<const std::uint8_t, 32> identity_key) {
  PersonKeys keys;
  const SecretBuffer prk = hkdf_sha256_extract({}, identity_key);  // salt: 32 zero bytes
  // One extracted key feeds three expansions that differ by label, so the seeds are independent of
  // one another. ML-KEM takes 64 bytes because its key generation needs two 32-byte values, the
  // two halves passed below.
  keys.kem_seed = hkdf_sha256_expand(prk.span(), bytes_of(kPersonKemLabel), 64);
  keys.ed25519_seed = hkdf_sha256_expand(prk.span(), bytes_of(kPersonEd25519Label), 32);
  keys.mldsa_seed = hkdf_sha256_expand(prk.span(), bytes_of(kPersonMlDsaLabel), 32);

  // The decapsulation key is dropped (and wiped) here; the wrap opener rebuilds it.
  keys.kem_encapsulation_key =
      mlkem768::key_gen_internal(fixed<32>(keys.kem_seed), fixed<32>(keys.kem_seed, 32))
          .encapsulation_key;
  keys.ed25519_public_key = curve25519::ed25519_public_key(fixed<32>(keys.ed25519_seed));
  keys.mldsa_public_key = mldsa65::public_key_from_seed(fixed<32>(keys.mldsa_seed));
  // Comes last because it hashes the three public keys set above.
  keys.fingerprint = person_fingerprint(keys.kem_encapsulation_key, keys.ed25519_public_key,
                                        keys.mldsa_public_key);
  return keys;
}

std::expected<SecretBuffer, UnlockErrorKind> open_person_wrap(
    const PersonKeys& keys, const PersonWrap& wrap,
    std::span<const std::uint8_t, 16> items_key_id) {
  const auto wrong = std::unexpected(UnlockErrorKind::WrongCredential);

  // K1: ML-KEM-768 decapsulation with the key rebuilt from the seed.
  const mlkem768::KeyPair kem =
      mlkem768::key_gen_internal(fixed<32>(keys.kem_seed), fixed<32>(keys.kem_seed, 32));
  // ML-KEM decapsulation does not report a bad ciphertext; it yields an unrelated secret, and the
  // mismatch surfaces when the wrap is opened below.
  const SecretBuffer kem_secret = mlkem768::decaps_internal(
      fixed<mlkem768::kDecapsulationKeySize>(kem.decapsulation_key), wrap.mlkem_ciphertext);

  // K2: X25519 of the Ed25519 secret scalar and the ephemeral point's u-coordinate.
  const auto point = curve25519::decode_point(wrap.ephemeral_point);
  // With a small-order point the X25519 result would not depend on the secret scalar, so such
  // points are refused along with those that do not decode.
  if (!point || curve25519::has_small_order(*point)) return wrong;
  const auto u = curve25519::montgomery_u(*point);
  // The person has no separate X25519 key: the Ed25519 seed gives the scalar, and the point is
  // converted to the u-coordinate that X25519 works on.
  const SecretBuffer scalar = curve25519::secret_scalar(fixed<32>(keys.ed25519_seed));
  const std::optional<SecretBuffer> curve_secret = curve25519::x25519(fixed<32>(scalar), u);
  if (!curve_secret) return wrong;

  // Wrap key = HMAC-SHA-256(label, K2 || K1).
  SecretBuffer both;
  // Room for both 32-byte secrets up front, so that appending does not have to move them. The
  // curve secret goes first; the other order gives a different wrap key.
  both.reserve(64);
  both.append(curve_secret->span());
  both.append(kem_secret.span());
  const SecretBuffer wrap_key = hmac_sha256(bytes_of(kPersonWrapSecretLabel), both.span());

  // Ties the wrap to this person and this items key: a different fingerprint or items key id makes
  // the opening fail.
  const Bytes ad = person_wrap_ad(Scheme::V0_2, keys.fingerprint, items_key_id);
  std::expected<SecretBuffer, AeadError> root_key =
      open_key_wrap(wrap_key.span(), wrap.root_key_wrap.nonce, wrap.root_key_wrap.sealed, ad);
  if (!root_key) return wrong;
  return std::move(*root_key);
}

std::expected<SecretBuffer, UnlockErrorKind> open_checked_identity_wrap(
    const IdentityExtension& extension, std::span<const std::uint8_t> phrase, Argon2Threads threads,
    const CancelToken& cancel) {
  SecretBuffer person_id_input;
  person_id_input.append(kPersonIdLabel);
  person_id_input.append(phrase);
  SecretBuffer person_id = sha256_secret(person_id_input.span());
  // The person id is the first 16 of the 32 hash bytes, and it takes the place that the vault id
  // has in a credential salt.
  person_id.resize(16);
  static constexpr std::array<std::uint8_t, 16> kZeros{};
  const auto salt = argon2_salt(kIdentitySaltLabel, fixed<16>(person_id), kZeros);

  // Salt and parameters use nothing from the vault, so a phrase gives the same identity key in
  // every vault, and there are no stored parameters to check first.
  const std::expected<SecretBuffer, KdfError> identity_key =
      derive_credential_key(phrase, salt, kIdentityArgon2Params, threads, cancel);
  if (!identity_key) return std::unexpected(unlock_error_of(identity_key.error()));
  const PersonKeys keys = derive_person_keys(fixed<32>(*identity_key));
  return open_person_wrap(keys, extension.person_wrap, extension.group.base.items_key_id);
}

std::expected<SecretBuffer, UnlockErrorKind> open_identity_wrap(
    std::span<const std::uint8_t> meta_bytes, std::span<const std::uint8_t> phrase,
    Argon2Threads threads, const CancelToken& cancel) {
  // Tested before parsing, so that NTV8 gets its own error and is not reported as InvalidMeta.
  if (generation_of(meta_bytes) == Generation::NTV8)
    return std::unexpected(UnlockErrorKind::NoIdentityWrap);
  const std::expected<IdentityExtension, MetaError> extension =
      parse_identity_extension(meta_bytes);
  if (!extension) return std::unexpected(UnlockErrorKind::InvalidMeta);
  return open_checked_identity_wrap(*extension, phrase, threads, cancel);
}

}  // namespace vorn
