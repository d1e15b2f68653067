// SPDX-License-Identifier: Apache-2.0
#include "protocol/person_identity.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "tests/support/files.h"
#include "tests/support/hex.h"
#include "tests/support/node_script.h"
#include "tests/support/oracle.h"
#include "protocol/kdf.h"
#include "protocol/key_wraps.h"

namespace vorn {
namespace {

using test::hex;
using test::unhex;

// An NTV7 vault.meta written by the vault generator (tools/vaultgen, seed "identity-7") with
// a person wrap for this phrase; its vaultgen.json holds the keys it sealed.
constexpr const char* kFixture = "/protocol/testdata/identity_ntv7/";
constexpr std::string_view kPhrase =
    "arctic live gadget display excess mandate sniff autumn people disorder affair hole retreat "
    "fancy close tip deer village tuition orbit cannon owner maid spare";
constexpr const char* kRootKey = "e3b456af88cf6cceb9e9f170b394216f35b02538e3aa0e1634feb13775a7d0be";
constexpr const char* kItemsKey =
    "f1d6e27b98ca9bfe74bf8a2ac2e691dd230a5d41f7c584c130b9e264360855ad";
// The fixture holds 56 opaque bytes, and they sit ahead of the person wrap. Offsets behind them
// must add this length; the items key id at 241 lies before them and does not.
constexpr std::size_t kOpaqueLength = 56;
// The wrap's layout in the fixture follows from here: the ciphertext runs from 445 + 56 = 501 for
// 1088 bytes, the ephemeral point from 1589 for 32, the nonce from 1621 for 24, and the sealed
// root key fills the last 64 bytes, 1645 to 1709.
constexpr std::size_t kCiphertextOffset = 445 + kOpaqueLength;
constexpr std::size_t kEphemeralPointOffset = kCiphertextOffset + 1088;
constexpr std::size_t kItemsKeyIdOffset = 241;

// Reads the file anew on each call, so a test may damage its own copy without touching another's.
std::vector<std::uint8_t> fixture_meta() {
  return test::slurp_bytes(std::string(VORN_SOURCE_DIR) + kFixture + "vault.meta");
}

using test::bytes_of;

// A failure becomes "error N", which can't equal 64 hex digits, so a comparison with a key prints
// the error's number instead of dereferencing an empty result.
std::string hex_or_error(const std::expected<SecretBuffer, UnlockErrorKind>& result) {
  return result ? hex(result->span()) : "error " + std::to_string(static_cast<int>(result.error()));
}

// The person keys of the fixture's phrase, derived once (Argon2id at 256 MiB is the slow part).
const PersonKeys& fixture_person_keys() {
  // The lambda repeats by hand the steps open_checked_identity_wrap takes before the wrap and has
  // to stay in step with them; the undamaged open in the damage test shows when it no longer does.
  static const PersonKeys keys = [] {
    SecretBuffer id_input = SecretBuffer::from_text(kPersonIdLabel);
    id_input.append(kPhrase);
    // The person id is the first 16 bytes of this digest of label and phrase.
    const SecretBuffer digest = sha256_secret(id_input.span());
    const std::array<std::uint8_t, 16> zeros{};
    // Label and zeros are constant, so the salt depends on the phrase alone and nothing from the
    // vault file enters the keys.
    const auto salt = argon2_salt(kIdentitySaltLabel,
                                  std::span<const std::uint8_t, 16>(digest.data(), 16), zeros);
    const auto identity_key = derive_credential_key(bytes_of(kPhrase), salt, kIdentityArgon2Params);
    return derive_person_keys(std::span<const std::uint8_t, 32>(identity_key->data(), 32));
  }();
  return keys;
}

TEST(PersonIdentity, OpensTheGeneratedVaultDownToTheItemsKey) {
  const auto meta_bytes = fixture_meta();
  // 1653 + 56 = 1709 bytes. A regenerated fixture of another size stops here, before the fixed
  // offsets above could point at the wrong fields.
  ASSERT_EQ(meta_bytes.size(), 1653 + kOpaqueLength);
  const auto root_key = open_identity_wrap(meta_bytes, bytes_of(kPhrase));
  ASSERT_EQ(hex_or_error(root_key), kRootKey);
  const auto meta = parse_vault_meta(meta_bytes);
  ASSERT_TRUE(meta.has_value());
  // Opening the vault keys from the same file shows that the root key fits the rest of the vault.
  // The assertion on root_key above must come first, since it is dereferenced here.
  const auto keys = open_vault_keys(root_key->span(), *meta);
  ASSERT_TRUE(keys.has_value());
  EXPECT_EQ(hex(keys->items_key.span()), kItemsKey);
}

TEST(PersonIdentity, WrongPhraseIsWrongCredential) {
  constexpr std::string_view other =
      "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon "
      "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon "
      "abandon art";
  // The file is well formed, so the full derivation runs, and the wrong keys only show when the
  // wrap does not open.
  const auto result = open_identity_wrap(fixture_meta(), bytes_of(other));
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), UnlockErrorKind::WrongCredential);
}

TEST(PersonIdentity, OtherGenerationsFailBeforeAnyDerivation) {
  struct Case {
    const char* magic;
    std::size_t keep;  // bytes kept from the fixture
    UnlockErrorKind expect;
  };
  CancelFlag derivation_witness;
  // Set before the first call, so a derivation would meet it at its first poll.
  derivation_witness.cancel();
  const auto original = fixture_meta();
  // NTV8 must give the same answer at 1709 bytes and cut to 501. The NTV7 rows keep the right
  // magic, so only their length, 1708 or 345, can make them fail.
  const Case cases[] = {
      {"NTV8", original.size(), UnlockErrorKind::NoIdentityWrap},
      {"NTV8", 445 + kOpaqueLength, UnlockErrorKind::NoIdentityWrap},
      {"NTV6", original.size(), UnlockErrorKind::InvalidMeta},
      {"NTV5", original.size(), UnlockErrorKind::InvalidMeta},
      {"VOV1", original.size(), UnlockErrorKind::InvalidMeta},
      {"NTV7", original.size() - 1, UnlockErrorKind::InvalidMeta},
      {"NTV7", 345, UnlockErrorKind::InvalidMeta},
  };
  for (const auto& c : cases) {
    std::vector<std::uint8_t> bytes(original.begin(),
                                    original.begin() + static_cast<std::ptrdiff_t>(c.keep));
    // Overwrites just the four magic bytes; the literal's closing null is left out.
    std::copy_n(c.magic, 4, bytes.begin());
    // A cancelled token is the witness: a derivation that started would stop on it and
    // answer Cancelled instead of the check's own error.
    const auto result =
        open_identity_wrap(bytes, bytes_of(kPhrase), Argon2Threads::Auto, derivation_witness);
    ASSERT_FALSE(result.has_value()) << c.magic << " " << c.keep;
    EXPECT_EQ(result.error(), c.expect) << c.magic << " " << c.keep;
  }
  // The witness works: the well-formed file reaches the derivation, which sees the token.
  const auto reached =
      open_identity_wrap(original, bytes_of(kPhrase), Argon2Threads::Auto, derivation_witness);
  ASSERT_FALSE(reached.has_value());
  EXPECT_EQ(reached.error(), UnlockErrorKind::Cancelled);
}

// Damage to the person wrap, with the right person keys; the items key id is part of the
// wrap's associated data.
TEST(PersonIdentity, DamagedPersonWrapIsWrongCredential) {
  const auto original = fixture_meta();
  struct Case {
    const char* what;
    std::size_t offset;
    const char* replacement;  // hex written at offset; empty: flip one bit
  };
  // Offsets counted from the end rely on the wrap being last: 1709 - 10 = 1699 is in the sealed
  // key, 1709 - 64 - 5 = 1640 in the nonce. Points are replaced whole, to hit chosen encodings:
  // the first three decode but have small order, while the last holds y = p + 1, not reduced
  // modulo p = 2^255 - 19.
  const Case cases[] = {
      {"ML-KEM ciphertext byte", kCiphertextOffset + 500, ""},
      {"items key id byte", kItemsKeyIdOffset + 3, ""},
      {"sealed root key byte", original.size() - 10, ""},
      {"nonce byte", original.size() - 64 - 5, ""},
      {"point: identity", kEphemeralPointOffset,
       "0100000000000000000000000000000000000000000000000000000000000000"},
      {"point: order 8", kEphemeralPointOffset,
       "c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac037a"},
      {"point: order 2", kEphemeralPointOffset,
       "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f"},
      {"point: not on the curve", kEphemeralPointOffset,
       "0200000000000000000000000000000000000000000000000000000000000000"},
      {"point: non-canonical", kEphemeralPointOffset,
       "eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f"},
  };
  const PersonKeys& keys = fixture_person_keys();
  {
    // The undamaged wrap has to open with these keys first; otherwise wrong keys would make every
    // case below pass.
    const auto extension = parse_identity_extension(original);
    ASSERT_TRUE(extension.has_value());
    ASSERT_EQ(hex_or_error(open_person_wrap(keys, extension->person_wrap,
                                            extension->group.base.items_key_id)),
              kRootKey);
  }
  for (const auto& c : cases) {
    // A fresh copy per case keeps one damage from hiding the effect of the next.
    auto bytes = original;
    if (std::string_view(c.replacement).empty()) {
      bytes[c.offset] ^= 0x01;
    } else {
      const auto replacement = unhex(c.replacement);
      std::copy(replacement.begin(), replacement.end(),
                bytes.begin() + static_cast<std::ptrdiff_t>(c.offset));
    }
    const auto extension = parse_identity_extension(bytes);
    // Parsing must still succeed, so that the error comes from open_person_wrap and not from the
    // format checks.
    ASSERT_TRUE(extension.has_value()) << c.what;
    // The id is taken from the damaged bytes, which is how its flipped bit reaches the associated
    // data.
    const auto result =
        open_person_wrap(keys, extension->person_wrap, extension->group.base.items_key_id);
    ASSERT_FALSE(result.has_value()) << c.what;
    EXPECT_EQ(result.error(), UnlockErrorKind::WrongCredential) << c.what;
  }
}

TEST(PersonIdentity, FlippedCiphertextByteFailsThroughTheWholeRoute) {
  auto bytes = fixture_meta();
  // The length and magic stay valid, so the answer must be WrongCredential, not InvalidMeta.
  bytes[kCiphertextOffset] ^= 0x80;
  const auto result = open_identity_wrap(bytes, bytes_of(kPhrase));
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), UnlockErrorKind::WrongCredential);
}

TEST(PersonIdentity, PersonKeysMatchTheGeneratorOnRandomIdentityKeys) {
  VORN_NEED_NODE_TOOLS();
  const auto lines = test::run_node_script("crosscheck/person_keys.mjs 4");
  ASSERT_TRUE(lines) << "tools/crosscheck/person_keys.mjs failed";
  // Must match the count of 4 passed to the script.
  ASSERT_EQ(lines->size(), 4u);
  for (const auto& f : *lines) {
    // Fields 1 to 5 are hex: identity key, KEM key, Ed25519 key, ML-DSA key, fingerprint. Field 0
    // is not compared.
    ASSERT_EQ(f.size(), 6u);
    const auto identity_key = unhex(f[1]);
    const PersonKeys keys =
        derive_person_keys(std::span<const std::uint8_t, 32>(identity_key.data(), 32));
    EXPECT_EQ(hex(keys.kem_encapsulation_key), f[2]) << f[1];
    EXPECT_EQ(hex(keys.ed25519_public_key), f[3]) << f[1];
    EXPECT_EQ(hex(keys.mldsa_public_key), f[4]) << f[1];
    // The fingerprint covers all three public keys, so the comparisons before it tell which
    // derivation differs.
    EXPECT_EQ(hex(keys.fingerprint), f[5]) << f[1];
    // The same identity key always gives the same keys.
    EXPECT_EQ(
        derive_person_keys(std::span<const std::uint8_t, 32>(identity_key.data(), 32)).fingerprint,
        keys.fingerprint);
  }
}

}  // namespace
}  // namespace vorn
