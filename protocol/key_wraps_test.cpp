// SPDX-License-Identifier: Apache-2.0
// Unlocks of vaults written by the independent Node generator (tools/vaultgen), one per
// generation and NTV5 flag shape, and the failure kinds of damaged vaults.

#include "protocol/key_wraps.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/hex.h"
#include "tests/support/files.h"
#include "tests/support/json_reader.h"
#include "tests/support/oracle.h"
#include "tests/support/temp_dir.h"
#include "tests/support/node_tool.h"

namespace vorn {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using test::hex;

using test::bytes_of;

// Checks the unlock path against vaults made by a separate generator, whose JSON sidecar lists the
// keys the unlock should find. A vault is generated, parsed, opened with a credential to its root
// key, and then opened down to its items key. One parameterized test does this for each listed
// shape, another damages chosen bytes and checks which step fails and how, and the last forces a
// single-threaded derivation. Each call to the generator yields its own vault, so the tests do not
// depend on one another.
struct GeneratedVault {
  Bytes meta;
  std::string json;

  // A string field of the flat sidecar JSON; absent for null.
  std::optional<std::string> field(const std::string& name) const {
    return test::json_string(json, name);
  }
};

// Runs `node tools/vaultgen/gen.mjs --seed SEED --generation G --password PASSWORD OPTIONS`
// into a fresh directory.
GeneratedVault generate(const std::string& generation, const std::string& password,
                        const std::string& options, const std::string& seed = "7") {
  const test::TempDir dir("vaultgen");
  // The password is passed as one argument of its own and may hold spaces; the options string is
  // split into words and appended after it.
  std::vector<std::string> args = {
      "--seed", seed, "--generation", generation, "--out", dir.at("vault"), "--password", password};
  for (const std::string& word : test::words(options)) args.push_back(word);
  const test::ToolRun made = test::generate_vault(args);
  // The fatal ASSERT macros work only in functions returning void, so a failed run is recorded
  // here and the function goes on to read the output.
  EXPECT_EQ(made.exit_code, 0) << made.err;
  const std::string meta = test::slurp(dir.at("vault/vault.meta"));
  // Both files are read into memory, so the result does not depend on the directory once this
  // returns.
  return {Bytes(meta.begin(), meta.end()), test::slurp(dir.at("vault/vaultgen.json"))};
}

// One row of the generator matrix: what to generate, with which extra options, and what to expect
// of the recovery slot.
struct Shape {
  std::string generation;
  std::string args;
  bool recovery;  // the recovery phrase is a credential of this generation
};

// GoogleTest finds this by argument-dependent lookup and uses it to print the parameter in
// readable form.
void PrintTo(const Shape& shape, std::ostream* out) {
  *out << shape.generation << " " << shape.args;
}

class GeneratedVaults : public testing::TestWithParam<Shape> {};

TEST_P(GeneratedVaults, OpenWithEveryCredential) {
  VORN_NEED_NODE_TOOLS();
  const Shape& shape = GetParam();
  // The non-ASCII letters and the space check that the generator and the unlock feed the same
  // password bytes to the derivation.
  const GeneratedVault vault = generate(shape.generation, "pässwörd 1", shape.args);
  ASSERT_FALSE(vault.meta.empty());
  const auto meta = parse_vault_meta(vault.meta);
  ASSERT_TRUE(meta.has_value());
  EXPECT_EQ(meta->scheme, shape.generation == "VOV1" ? Scheme::V0_1 : Scheme::V0_2);

  const auto root_key = open_password_wrap(*meta, bytes_of("pässwörd 1"));
  ASSERT_TRUE(root_key.has_value());
  // The sidecar field is optional, and an absent one compares unequal to any string, so a missing
  // field fails the test too.
  EXPECT_EQ(hex(root_key->span()), vault.field("rootKey"));

  const auto keys = open_vault_keys(root_key->span(), *meta);
  ASSERT_TRUE(keys.has_value());
  EXPECT_EQ(keys->scheme, meta->scheme);
  EXPECT_EQ(hex(keys->root_key.span()), vault.field("rootKey"));
  EXPECT_EQ(hex(keys->items_key.span()), vault.field("itemsKey"));
  EXPECT_EQ(hex(keys->items_key_id), vault.field("itemsKeyId"));
  // A group key must be present exactly when the generator wrote one, so a key appearing in an
  // older generation fails as well.
  EXPECT_EQ(keys->group_key.has_value(), vault.field("groupKey").has_value());
  if (keys->group_key) {
    EXPECT_EQ(hex(keys->group_key->span()), vault.field("groupKey"));
  }

  // Differs from the right password in its last character only.
  EXPECT_EQ(open_password_wrap(*meta, bytes_of("pässwörd 2")).error(),
            UnlockErrorKind::WrongCredential);

  // When the sidecar has no phrase, a well-formed 24-word phrase (23 times "abandon", then "art")
  // is tried, so that there is still a credential to refuse.
  const std::string phrase = vault.field("recoveryPhrase")
                                 .value_or(
                                     "abandon abandon abandon abandon abandon abandon abandon "
                                     "abandon abandon abandon abandon abandon "
                                     "abandon abandon abandon abandon abandon abandon abandon "
                                     "abandon abandon abandon abandon art");
  const auto recovered = open_recovery_wrap(*meta, bytes_of(phrase));
  if (shape.recovery) {
    ASSERT_TRUE(recovered.has_value());
    EXPECT_EQ(hex(recovered->span()), vault.field("rootKey"));
  } else {
    // NTV7 and NTV8 keep the recovery slot empty.
    EXPECT_EQ(recovered.error(), UnlockErrorKind::WrongCredential);
  }
}

INSTANTIATE_TEST_SUITE_P(
    EveryGeneration, GeneratedVaults,
    testing::Values(Shape{"VOV1", "", true}, Shape{"NTV5", "", true},
                    Shape{"NTV5", "--ntv5-flags 0x01", true},
                    Shape{"NTV5", "--ntv5-flags 0x02 --block-length 300", true},
                    Shape{"NTV5", "--ntv5-flags 0x10", true},
                    Shape{"NTV5", "--ntv5-flags 0x11", true},
                    Shape{"NTV5", "--ntv5-flags 0x12 --block-length 1", true},
                    Shape{"NTV6", "--opaque-length 200 --group-key-number 77", true},
                    Shape{"NTV7", "--no-recovery", false}, Shape{"NTV8", "--lanes 2", false}),
    [](const testing::TestParamInfo<Shape>& param) {
      // Test names must be unique, and NTV5 occurs six times, so the index is added: VOV1_0,
      // NTV5_1 and so on up to NTV8_9.
      return param.param.generation + "_" + std::to_string(param.index);
    });

// What each kind of damage turns into: only the credential's own wrap says WrongCredential.
TEST(KeyWraps, DamagedVaultsFailWithTheirKind) {
  VORN_NEED_NODE_TOOLS();
  // NTV6 has both a group key wrap and a recovery slot. Two passes leave room to lower the count
  // to 1, which is still within bounds.
  const GeneratedVault vault = generate("NTV6", "pw", "--passes 2 --group-key-number 5", "11");
  const auto pw = bytes_of("pw");
  struct Case {
    const char* name;
    std::function<void(Bytes&)> damage;
    std::optional<UnlockErrorKind> at_password;    // failure of open_password_wrap, if any
    std::optional<UnlockErrorKind> at_vault_keys;  // else failure of open_vault_keys, if any
  };
  // Writes big-endian, most significant byte first: 9216 is 0x2400 and becomes 00 00 24 00.
  auto put_u32 = [](Bytes& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
  };
  // Edits that leave the Argon2 parameters in bounds still change the derived key or the
  // authenticated data, so they look like a wrong credential; 5 GiB is refused before any
  // derivation. Damage to the items key id, the group key number or the inner wraps shows only
  // after the root key is open. The opaque block plays no part in the unlock, so its edit goes
  // unnoticed.
  const Case cases[] = {
      {"untouched", [](Bytes&) {}, std::nullopt, std::nullopt},
      {"passes lowered to 1", [&](Bytes& b) { put_u32(b, 27, 1); },
       UnlockErrorKind::WrongCredential, std::nullopt},
      {"memory raised to 9 MiB", [&](Bytes& b) { put_u32(b, 23, 9216); },
       UnlockErrorKind::WrongCredential, std::nullopt},
      {"memory 5 GiB", [&](Bytes& b) { put_u32(b, 23, 5u * 1024 * 1024); },
       UnlockErrorKind::InvalidMeta, std::nullopt},
      {"password salt", [](Bytes& b) { b[40] ^= 1; }, UnlockErrorKind::WrongCredential,
       std::nullopt},
      {"password wrap", [](Bytes& b) { b[100] ^= 1; }, UnlockErrorKind::WrongCredential,
       std::nullopt},
      {"vault id", [](Bytes& b) { b[6] ^= 1; }, UnlockErrorKind::WrongCredential, std::nullopt},
      {"items key wrap", [](Bytes& b) { b[300] ^= 1; }, std::nullopt, UnlockErrorKind::InvalidMeta},
      {"items key id", [](Bytes& b) { b[241] ^= 1; }, std::nullopt, UnlockErrorKind::InvalidMeta},
      {"group key wrap", [](Bytes& b) { b[400] ^= 1; }, std::nullopt, UnlockErrorKind::InvalidMeta},
      {"group key number", [](Bytes& b) { b[440] ^= 1; }, std::nullopt,
       UnlockErrorKind::InvalidMeta},
      {"group key number zero", [](Bytes& b) { std::fill(b.begin() + 433, b.begin() + 441, 0); },
       std::nullopt, UnlockErrorKind::InvalidMeta},
      {"only the base record", [](Bytes& b) { b.resize(345); }, std::nullopt,
       UnlockErrorKind::InvalidMeta},
      {"opaque block byte", [](Bytes& b) { b[450] ^= 1; }, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh copy per case, so damage does not add up.
    Bytes bytes = vault.meta;
    c.damage(bytes);
    const auto meta = parse_vault_meta(bytes);
    // Each damaged vault must still parse, which places the failure in the openers and not in the
    // parser.
    ASSERT_TRUE(meta.has_value());
    const auto root_key = open_password_wrap(*meta, pw);
    if (c.at_password) {
      ASSERT_FALSE(root_key.has_value());
      EXPECT_EQ(root_key.error(), *c.at_password);
      // Without a root key there is nothing to pass to open_vault_keys.
      continue;
    }
    ASSERT_TRUE(root_key.has_value());
    const auto keys = open_vault_keys(root_key->span(), *meta);
    EXPECT_EQ(keys.has_value(), !c.at_vault_keys.has_value());
    // Both sides are tested before they are read; a mismatch between them has already been
    // recorded by the line above.
    if (!keys && c.at_vault_keys) {
      EXPECT_EQ(keys.error(), *c.at_vault_keys);
    }
  }
}

// The lanes of one derivation may run on several threads; the unlock gives the same keys.
TEST(KeyWraps, SingleThreadedDerivationOpensTheSameWrap) {
  VORN_NEED_NODE_TOOLS();
  // Four lanes give the derivation work that could be spread over threads, so forcing one thread
  // is a real difference.
  const GeneratedVault vault = generate("NTV5", "pw", "--lanes 4", "12");
  const auto meta = parse_vault_meta(vault.meta);
  ASSERT_TRUE(meta.has_value());
  const auto single = open_password_wrap(*meta, bytes_of("pw"), Argon2Threads::Single);
  ASSERT_TRUE(single.has_value());
  // Compared with the generator's root key, not with a second derivation, so an error common to
  // both thread modes would be caught.
  EXPECT_EQ(hex(single->span()), vault.field("rootKey"));
}

}  // namespace
}  // namespace vorn
