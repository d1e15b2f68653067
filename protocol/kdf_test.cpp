// SPDX-License-Identifier: Apache-2.0
#include "protocol/kdf.h"

#include <gtest/gtest.h>

#include <vector>

#include "tests/support/files.h"
#include "tests/support/hex.h"

namespace vorn {
namespace {

using test::hex;

// Pins the key derivations to fixed results: the Argon2 salt and credential key, the labelled
// subkeys, and the order of the label tables. Inputs are mostly runs of consecutive bytes, so a
// known answer can be recomputed elsewhere from a first byte and a length. Further cases cover
// Argon2 parameters that are refused and a derivation cancelled part way. The tests share no state
// and can run in any order.
template <std::size_t N>
std::array<std::uint8_t, N> counting(std::uint8_t first) {
  std::array<std::uint8_t, N> out{};
  for (std::size_t i = 0; i < N; ++i) out[i] = static_cast<std::uint8_t>(first + i);
  return out;
}

using test::bytes_of;

// Known answers below were computed with @noble/hashes (an independent implementation).

TEST(Kdf, Argon2SaltOfTheIdentityLabel) {
  EXPECT_EQ(kIdentitySaltLabel.size(), 35u);
  EXPECT_EQ(hex(argon2_salt(kIdentitySaltLabel, counting<16>(0), std::array<std::uint8_t, 16>{})),
            "224514101ac249ef0ca00886e6ad29ab");
  EXPECT_EQ(password_salt_label(Scheme::V0_1), "vorn.v0.1 argon2id-password|");
  EXPECT_EQ(recovery_salt_label(Scheme::V0_2), "vorn.v0.2 argon2id-recovery|");
}

TEST(Kdf, DeriveCredentialKeyKnownAnswer) {
  // The parameters are memory in KiB, passes, lanes and version: 64 KiB, 2 passes, 2 lanes and
  // 0x13, which is Argon2 version 1.3.
  const auto key = derive_credential_key(bytes_of("password"), counting<16>(0), {64, 2, 2, 0x13});
  ASSERT_TRUE(key.has_value());
  EXPECT_EQ(hex(key->span()), "1f08414698841d6a3e83a122d1348d7d577b31943c597302442de65fc2c9efba");
}

TEST(Kdf, DeriveCredentialKeyRefusals) {
  struct Case {
    Argon2Params params;
    bool accepted;
  };
  // With 2 lanes the memory floor is 2 * 8 = 16 KiB, so 15 and 16 sit on either side of it. The
  // other refused rows have enough memory and break one rule each.
  const Case cases[] = {
      {{15, 1, 2, 0x13}, false},                             // below 8 KiB per lane
      {{16, 1, 2, 0x13}, true},  {{64, 0, 1, 0x13}, false},  // no passes
      {{64, 1, 0, 0x13}, false},                             // no lanes
      {{64, 1, 1, 0x10}, false},                             // version 1.0
  };
  for (const Case& c : cases) {
    const auto key = derive_credential_key(bytes_of("pw"), counting<16>(0), c.params);
    EXPECT_EQ(key.has_value(), c.accepted) << c.params.memory_kib << "/" << c.params.passes << "/"
                                           << int{c.params.lanes} << "/" << int{c.params.version};
  }
}

// The token is asked at every slice: cancelled at its third question, a derivation of 1,024
// passes stops there, on one thread or several, and asks no more.
TEST(Kdf, ACancelTokenStopsTheDerivationAtTheNextSlice) {
  class CancelAtThird final : public CancelToken {
   public:
    // The method is const, so the count has to be mutable. The answer stays true after the third
    // question, and a derivation that went on asking would show up as a count above 3.
    bool cancelled() const noexcept override { return ++questions >= 3; }
    mutable int questions = 0;
  };
  for (Argon2Threads threads : {Argon2Threads::Auto, Argon2Threads::Single}) {
    CancelAtThird cancel;
    const auto key = derive_credential_key(bytes_of("pw"), counting<16>(0), {1024, 1024, 2, 0x13},
                                           threads, cancel);
    ASSERT_FALSE(key.has_value());
    EXPECT_EQ(key.error(), KdfError::Cancelled);
    EXPECT_EQ(cancel.questions, 3);
  }
}

TEST(Kdf, SubkeysDependOnScheme) {
  const auto parent = counting<32>(0);
  EXPECT_EQ(hex(derive_subkey(parent, Scheme::V0_1, "prefs-key").span()),
            "b141cdd3359855a0d2d5c3bfe1273f0affbda6a89652e4230cc6e197957696d4");
  EXPECT_EQ(hex(derive_subkey(parent, Scheme::V0_2, "prefs-key").span()),
            "80989d77240bddf3bf134716e92c82611d258f90e329b4ccd20699e188bf4bf9");
}

TEST(Kdf, VaultSubkeyPrefersTheGroupKey) {
  UnlockedKeys vov1;
  vov1.scheme = Scheme::V0_1;
  vov1.root_key = SecretBuffer(counting<32>(0));
  // With no group key set, the subkey comes from the root key in the vault's scheme, so the answer
  // equals the v0.1 one in SubkeysDependOnScheme.
  EXPECT_EQ(hex(vault_subkey(vov1, VaultSubkey::PrefsKey).span()),
            "b141cdd3359855a0d2d5c3bfe1273f0affbda6a89652e4230cc6e197957696d4");

  UnlockedKeys ntv6;
  ntv6.scheme = Scheme::V0_2;
  ntv6.root_key = SecretBuffer(counting<32>(0));
  // Bytes 32 to 63, unlike the root key's 0 to 31: a subkey taken from the wrong key would not
  // match.
  ntv6.group_key = SecretBuffer(counting<32>(32));
  EXPECT_EQ(hex(vault_subkey(ntv6, VaultSubkey::PrefsKey).span()),
            "8955cdd27195f8a70fa5debbafb49d0df2c57a65e4762d7f15ccd0be25505375");
}

TEST(Kdf, LabelTables) {
  const auto root = root_key_labels();
  const auto group = group_key_labels();
  // The size checks are fatal so that the fixed indexes 28 and 21 below cannot run past the end.
  ASSERT_EQ(root.size(), 29u);
  ASSERT_EQ(group.size(), 22u);
  EXPECT_EQ(root[static_cast<std::size_t>(VaultSubkey::AttachmentsCatalogKey)],
            "attachments-catalog-key");
  EXPECT_EQ(root[8], "vault-head-mac");
  // The two tables order their labels differently, so a position in one must not be used to index
  // the other.
  EXPECT_EQ(group[8], "attachment-text-key");
  EXPECT_EQ(root[28], "personal-dictionary-sync-id");
  EXPECT_EQ(group[21], "personal-dictionary-sync-id");
}

}  // namespace
}  // namespace vorn
