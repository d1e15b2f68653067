// SPDX-License-Identifier: Apache-2.0
// Unlocks of vaults written by the independent Node generator (tools/vaultgen): every
// generation with each credential it accepts, and the failures that only a vault with real
// wraps can show. Skipped when node is not installed.

#include "decrypt/unlock.h"
#include "format/vault_file_caps.h"
#include "tests/support/hex.h"
#include "tests/support/files.h"
#include "tests/support/json_reader.h"
#include "tests/support/oracle.h"
#include "tests/support/temp_dir.h"
#include "tests/support/node_tool.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace vorn {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// Unlocks vaults with real wraps, made on demand by the generator, and compares the opened keys
// with the JSON written beside each vault. The suite shares one work folder and a map of generated
// vaults, while each test has a root folder of its own. A test takes a copy of the bytes from
// vault(), may change them, stores them with write_meta and calls unlock(), which reads that root.
// Failures go through expect_failure, which demands the vault progress text without "done", so
// each one has to come after vault.meta was parsed.
constexpr std::string_view kVaultProgress = "Deriving the vault key (Argon2id, ~1-3 s)... ";
// 15 bytes: the escapes are one letter in UTF-8 and the trailing space counts. Trimming or
// re-encoding the password would derive another key.
constexpr std::string_view kPassword = "c0rrect h\xc3\xb6rse ";  // kept byte for byte
constexpr std::string_view kRecovery =
    "legal winner thank year wave sausage worth useful legal winner thank year wave sausage "
    "worth useful legal winner thank year wave sausage worth title";
constexpr const char* kGenerations[] = {"VOV1", "NTV5", "NTV6", "NTV7", "NTV8"};

using test::generate_vault;
using test::json_string;
using test::slurp;

// Converting each char to uint8_t keeps values from 0x80 up intact, even where char is signed.
Bytes read_bytes(const fs::path& path) {
  const std::string text = slurp(path);
  return Bytes(text.begin(), text.end());
}

// The JSON stays as text; each test takes the fields it needs from it.
struct GeneratedVault {
  Bytes meta;
  std::string expected_json;
};

class GeneratedVaults : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!test::missing_node_tools().empty()) return;  // each test then skips or fails in SetUp
    work_dir_ = new test::TempDir("vaultgen");
    work_ = new fs::path(work_dir_->path());
    vaults_ = new std::map<std::string, GeneratedVault>();
  }
  // When the node tools are missing the pointers are still null and delete does nothing. They are
  // set back to null because a repeated run sets the suite up again.
  static void TearDownTestSuite() {
    delete work_dir_;
    delete work_;
    work_dir_ = nullptr;
    delete vaults_;
    work_ = nullptr;
    vaults_ = nullptr;
  }

  void SetUp() override {
    // Has to come first: without the tools vaults_ is null, and a skip or fatal failure in SetUp
    // keeps the test body from running.
    VORN_NEED_NODE_TOOLS();
    ASSERT_TRUE(root_dir_.ok());
  }

  // The vault of `generation` with kPassword (and kRecovery where the generation has a
  // recovery slot), generated on first use.
  const GeneratedVault& vault(const std::string& generation) {
    // The key is the generation alone, so vaults with other options must not be stored here; the
    // tests that need them generate into folders with a suffix. References handed out stay valid,
    // because inserting into a std::map does not move its elements.
    if (auto found = vaults_->find(generation); found != vaults_->end()) return found->second;
    const fs::path out = *work_ / generation;
    const bool has_recovery = generation == "VOV1" || generation == "NTV5" || generation == "NTV6";
    std::vector<std::string> args = {
        "--seed", "7",          "--generation", generation,
        "--out",  out.string(), "--password",   std::string(kPassword)};
    // NTV7 and NTV8 have no usable recovery slot, so no phrase is passed for them.
    if (has_recovery) args.insert(args.end(), {"--recovery", std::string(kRecovery)});
    const test::ToolRun made = generate_vault(args);
    // EXPECT and not ASSERT, since a fatal assertion can only be used in a function that returns
    // void.
    EXPECT_EQ(made.exit_code, 0) << made.err;
    return (*vaults_)[generation] = {read_bytes(out / "vault.meta"), slurp(out / "vaultgen.json")};
  }

  void write_meta(const Bytes& bytes) {
    // Several tests write one meta after another to the same path. Truncating keeps the tail of a
    // longer one, such as NTV7, from remaining behind a shorter one.
    std::ofstream file(root_ + "/vault.meta", std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
  }

  struct Outcome {
    std::expected<UnlockedKeys, UnlockError> result;
    std::string err;
  };

  // Covers only the two vault credentials; the identity route is tested with the fixture in
  // unlock_posix_test.cpp.
  Outcome unlock(bool recovery, std::string_view credential) {
    std::ostringstream err;
    const SecretBuffer text = SecretBuffer::from_text(credential);
    auto result = recovery ? unlock_with_recovery_phrase(Env::system(), err, root_, text)
                           : unlock_with_password(Env::system(), err, root_, text);
    return {std::move(result), err.str()};
  }

  void expect_failure(const Outcome& outcome, UnlockErrorKind kind) {
    ASSERT_FALSE(outcome.result.has_value());
    EXPECT_EQ(outcome.result.error().kind, kind);
    // The message continues the progress line: no "done", no line break.
    EXPECT_EQ(outcome.err, kVaultProgress);
  }

  test::TempDir root_dir_{"unlock-vault"};
  // Refers to the string inside root_dir_, so root_dir_ must stay declared before it: members are
  // initialized in order of declaration.
  const std::string& root_ = root_dir_.path();
  static test::TempDir* work_dir_;
  static fs::path* work_;
  static std::map<std::string, GeneratedVault>* vaults_;
};

// Null until SetUpTestSuite has found the node tools.
test::TempDir* GeneratedVaults::work_dir_ = nullptr;
fs::path* GeneratedVaults::work_ = nullptr;
std::map<std::string, GeneratedVault>* GeneratedVaults::vaults_ = nullptr;

TEST_F(GeneratedVaults, EveryGenerationOpensWithEachCredentialItAccepts) {
  for (const std::string generation : kGenerations) {
    const GeneratedVault& v = vault(generation);
    write_meta(v.meta);
    // VOV1 and NTV5 have no group key, and the result must then leave it empty instead of holding
    // a blank key.
    const bool grouped = generation != "VOV1" && generation != "NTV5";
    const bool has_recovery = generation == "VOV1" || generation == "NTV5" || generation == "NTV6";
    for (bool recovery : {false, true}) {
      if (recovery && !has_recovery) continue;
      SCOPED_TRACE(generation + (recovery ? " recovery" : " password"));
      const Outcome outcome = unlock(recovery, recovery ? kRecovery : kPassword);
      ASSERT_TRUE(outcome.result.has_value());
      EXPECT_EQ(outcome.err, std::string(kVaultProgress) + "done\n");
      const UnlockedKeys& keys = *outcome.result;
      EXPECT_EQ(keys.scheme, generation == "VOV1" ? Scheme::V0_1 : Scheme::V0_2);
      // A field missing from the JSON yields no value, which compares unequal to any hex text, so
      // it cannot pass unnoticed.
      EXPECT_EQ(test::hex(keys.root_key.span()), json_string(v.expected_json, "rootKey"));
      EXPECT_EQ(test::hex(keys.items_key.span()), json_string(v.expected_json, "itemsKey"));
      EXPECT_EQ(test::hex(keys.items_key_id), json_string(v.expected_json, "itemsKeyId"));
      // Fatal, because the check below dereferences group_key.
      ASSERT_EQ(keys.group_key.has_value(), grouped);
      if (grouped) {
        EXPECT_EQ(test::hex(keys.group_key->span()), json_string(v.expected_json, "groupKey"));
      }
    }
  }
}

TEST_F(GeneratedVaults, AWrongCredentialFailsOnTheProgressLine) {
  for (const std::string generation : kGenerations) {
    SCOPED_TRACE(generation);
    write_meta(vault(generation).meta);
    // Lacks only the trailing space, which shows that the password is not trimmed or padded.
    expect_failure(unlock(false, "c0rrect h\xc3\xb6rse"),
                   UnlockErrorKind::WrongCredential);  // one byte short
    expect_failure(unlock(false, ""), UnlockErrorKind::WrongCredential);
    // NTV7 and NTV8 keep an empty recovery slot; the right phrase of another vault is wrong too.
    expect_failure(unlock(true, kRecovery.substr(0, kRecovery.size() - 5)),
                   UnlockErrorKind::WrongCredential);
    // For the other generations kRecovery is the right phrase and would open the vault, so this
    // check is limited to these two.
    if (generation == "NTV7" || generation == "NTV8") {
      expect_failure(unlock(true, kRecovery), UnlockErrorKind::WrongCredential);
    }
  }
}

// A vault whose master password is empty (the derivation allows one) opens with the empty
// password, and only with it.
TEST_F(GeneratedVaults, AnEmptyMasterPasswordOpensItsVault) {
  for (const std::string generation : {"VOV1", "NTV8"}) {
    SCOPED_TRACE(generation);
    // Generated apart from vault(), whose map would otherwise return the kPassword vault of the
    // same generation.
    const fs::path out = *work_ / (generation + "-empty-password");
    const test::ToolRun made = generate_vault({"--seed", "11", "--generation", generation, "--out",
                                               out.string(), "--password", "", "--no-recovery"});
    ASSERT_EQ(made.exit_code, 0) << made.err;
    write_meta(read_bytes(out / "vault.meta"));
    const Outcome outcome = unlock(false, "");
    ASSERT_TRUE(outcome.result.has_value());
    EXPECT_EQ(outcome.err, std::string(kVaultProgress) + "done\n");
    EXPECT_EQ(test::hex(outcome.result->items_key.span()),
              json_string(slurp(out / "vaultgen.json"), "itemsKey"));
    // A single space is a different password; trimming it to nothing would open this vault.
    expect_failure(unlock(false, " "), UnlockErrorKind::WrongCredential);
  }
}

TEST_F(GeneratedVaults, StoredArgonCostIsPartOfTheWrap) {
  // A changed cost within bounds: the derivation runs and the wrap refuses.
  for (std::size_t byte :
       {std::size_t{25}, std::size_t{30}}) {  // memory 8192 -> 8448, passes 1 -> 2
    SCOPED_TRACE(byte);
    // A copy, so the change does not reach the cached vault that other tests use.
    Bytes meta = vault("NTV6").meta;
    // Memory is stored as 00 00 20 00 from byte 23, so byte 25 goes from 0x20 to 0x21; the passes
    // end at byte 30, where 0x01 ^ 0x03 = 0x02. Both credentials are tried because they share this
    // cost.
    meta[byte] ^= byte == 25 ? 0x01 : 0x03;
    write_meta(meta);
    expect_failure(unlock(false, kPassword), UnlockErrorKind::WrongCredential);
    expect_failure(unlock(true, kRecovery), UnlockErrorKind::WrongCredential);
  }
}

// The credential is right in each case, so blaming it would mislead the user. Damage to the
// extension, such as an NTV6 file cut to 345 bytes, is also reported only after the progress text
// on this route. Positions: 241 is in the items key id, 300 and 344 in its wrap, 345 to 432 the
// group key wrap, 433 to 440 the group key number and 153 to 240 the recovery slot.
TEST_F(GeneratedVaults, FailuresAfterTheCredentialWrapAreInvalidMetaWithoutDone) {
  struct Case {
    std::string generation;
    std::string what;
    // A plain function pointer is enough, since none of the lambdas captures anything.
    void (*change)(Bytes&);
  } cases[] = {
      {"VOV1", "items key wrap altered", [](Bytes& b) { b[300] ^= 0x01; }},
      {"NTV5", "items key wrap tag altered", [](Bytes& b) { b[344] ^= 0x80; }},
      {"NTV5", "items key id altered", [](Bytes& b) { b[241] ^= 0x01; }},
      {"NTV6", "items key wrap altered", [](Bytes& b) { b[300] ^= 0x01; }},
      {"NTV6", "group key number changed", [](Bytes& b) { b[440] ^= 0x02; }},
      {"NTV6", "group key number zero",
       [](Bytes& b) { std::fill(b.begin() + 433, b.begin() + 441, 0); }},
      {"NTV6", "group key wrap altered", [](Bytes& b) { b[400] ^= 0x01; }},
      {"NTV6", "only the base record", [](Bytes& b) { b.resize(345); }},
      {"NTV6", "opaque block one byte short", [](Bytes& b) { b.pop_back(); }},
      {"NTV7", "items key wrap altered", [](Bytes& b) { b[300] ^= 0x01; }},
      {"NTV7", "person wrap missing", [](Bytes& b) { b.resize(b.size() - 1208); }},
      {"NTV8", "recovery slot not empty", [](Bytes& b) { b[200] = 1; }},
      {"NTV8", "items key wrap altered", [](Bytes& b) { b[300] ^= 0x01; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.generation + ": " + c.what);
    Bytes meta = vault(c.generation).meta;
    c.change(meta);
    write_meta(meta);
    expect_failure(unlock(false, kPassword), UnlockErrorKind::InvalidMeta);
  }
  // The recovery route ends the same way once its wrap opened.
  Bytes meta = vault("NTV6").meta;
  meta[300] ^= 0x01;
  write_meta(meta);
  expect_failure(unlock(true, kRecovery), UnlockErrorKind::InvalidMeta);
}

// The largest valid vault.meta of each generation that carries a block opens from a vault
// folder: the folder's cap is the largest valid file, not the container's cap for it.
TEST_F(GeneratedVaults, TheLargestValidMetaOfEachGenerationOpens) {
  struct Case {
    std::string generation;
    std::string options;
    std::uint64_t size;
  };
  const Case cases[] = {
      {"NTV5", "--ntv5-flags 0x12 --block-length 65536", kNtv5MetaMaxBytes},
      {"NTV6", "--opaque-length 65536", kNtv6MetaMaxBytes},
      {"NTV7", "--opaque-length 65536", kNtv7MetaMaxBytes},
      {"NTV8", "--opaque-length 65536", kNtv6MetaMaxBytes},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.generation);
    const fs::path out = *work_ / (c.generation + "-largest");
    std::vector<std::string> args = {
        "--seed", "5",          "--generation", c.generation,
        "--out",  out.string(), "--password",   std::string(kPassword)};
    // The options are split into words so that each flag and each value is an argument of its own.
    for (const std::string& word : test::words(c.options)) args.push_back(word);
    const test::ToolRun made = generate_vault(args);
    ASSERT_EQ(made.exit_code, 0) << made.err;
    const Bytes meta = read_bytes(out / "vault.meta");
    // Makes sure the generated file really reaches the limit; a smaller one would open without
    // testing the cap.
    ASSERT_EQ(meta.size(), c.size);
    EXPECT_LE(meta.size(), kVaultMetaMaxBytes);
    write_meta(meta);
    const Outcome outcome = unlock(false, kPassword);
    // The message after << is evaluated only on failure, so error() is not called on a result that
    // holds keys.
    ASSERT_TRUE(outcome.result.has_value()) << static_cast<int>(outcome.result.error().kind);
    EXPECT_EQ(test::hex(outcome.result->items_key.span()),
              json_string(slurp(out / "vaultgen.json"), "itemsKey"));
  }
  // NTV7 has the largest valid file, so the folder's cap must equal its limit: a lower cap would
  // refuse a valid vault.
  EXPECT_EQ(kVaultMetaMaxBytes, kNtv7MetaMaxBytes);
}

}  // namespace
}  // namespace vorn
