// Unlocks of vaults written by the independent Node generator (tools/vaultgen): every
// generation with each credential it accepts, and the failures that only a vault with real
// wraps can show. Skipped when node is not installed.

#include "decrypt/unlock.h"
#include "format/vault_file_caps.h"
#include "platform/test_hex.h"
#include "platform/test_oracle.h"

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

// Runs the real vault generator through the shell, puts the vault.meta it wrote, as it is or
// altered, into a folder made for the test, and checks what the two unlock functions return and
// print. Vaults with the usual credentials are cached by generation for the whole suite, so a test
// may alter only its own copy of the bytes. Within a test the order is generate, write_meta(),
// then unlock(), which reads whatever root_ holds at that moment. Expected keys come from the JSON
// the generator leaves beside the vault, so the unlock code is never compared with itself.
constexpr std::string_view kVaultProgress = "Deriving the vault key (Argon2id, ~1-3 s)... ";
// The trailing space belongs to the password; the wrong-credential test drops just that one byte.
constexpr std::string_view kPassword = "c0rrect h\xc3\xb6rse ";  // kept byte for byte
// 24 words. Cutting the last 5 characters removes "title" and leaves 23 words and a trailing
// space.
constexpr std::string_view kRecovery =
    "legal winner thank year wave sausage worth useful legal winner thank year wave sausage "
    "worth useful legal winner thank year wave sausage worth title";
// Loops copy each entry into a std::string, so == on it compares text and not pointers.
constexpr const char* kGenerations[] = {"VOV1", "NTV5", "NTV6", "NTV7", "NTV8"};

// A file that cannot be opened gives an empty string, the same as an empty file, so a missing file
// shows up only in the checks that follow.
std::string read_text(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream content;
  content << file.rdbuf();
  return content.str();
}

// Converting char to an unsigned byte wraps modulo 256, so values above 0x7f survive unchanged.
Bytes read_bytes(const fs::path& path) {
  const std::string text = read_text(path);
  return Bytes(text.begin(), text.end());
}

// The string value of "key" in the generator's flat JSON, absent when it is null.
std::optional<std::string> json_string(const std::string& json, const std::string& key) {
  // The marker includes the single space after the colon and the opening quote. A null value has
  // no such quote, so the search misses it and the result is absent.
  const std::string marker = "\"" + key + "\": \"";
  const std::size_t at = json.find(marker);
  if (at == std::string::npos) return std::nullopt;
  const std::size_t start = at + marker.size();
  // The value ends at the next quote, with no unescaping. For "rootKey": "ab12" the marker is 12
  // characters long, so the value starts at at + 12 and is 4 long.
  return json.substr(start, json.find('"', start) - start);
}

struct GeneratedVault {
  Bytes meta;
  std::string expected_json;
};

// Two lifetimes meet here: work_ and vaults_ serve the whole suite because generating is shared,
// while root_ is made and removed around each test.
class GeneratedVaults : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!test::missing_node_tools().empty()) return;  // each test then skips or fails in SetUp
    // mkdtemp replaces the six X characters in place, so it needs a mutable string.
    std::string pattern = (fs::temp_directory_path() / "vorn-vaultgen-XXXXXX").string();
    work_ = new fs::path(mkdtemp(pattern.data()));
    vaults_ = new std::map<std::string, GeneratedVault>();
  }
  static void TearDownTestSuite() {
    // work_ is still null when the suite set-up returned early. Removing the tree also takes the
    // folders that single tests generate beside the cached ones.
    if (work_ != nullptr) fs::remove_all(*work_);
    delete work_;
    delete vaults_;
    work_ = nullptr;
    vaults_ = nullptr;
  }

  static fs::path generator() { return fs::path(VORN_SOURCE_DIR) / "tools/vaultgen/gen.mjs"; }

  void SetUp() override {
    VORN_NEED_NODE_TOOLS();
    std::string pattern = (fs::temp_directory_path() / "vorn-unlock-vault-XXXXXX").string();
    root_ = mkdtemp(pattern.data());
  }
  void TearDown() override {
    // TearDown also runs after SetUp stopped at the tools check; root_ is then empty and there is
    // nothing to remove.
    if (!root_.empty()) fs::remove_all(root_);
  }

  // The vault of `generation` with kPassword (and kRecovery where the generation has a
  // recovery slot), generated on first use.
  const GeneratedVault& vault(const std::string& generation) {
    // A std::map never moves its entries, so a returned reference stays valid while later
    // generations are added.
    if (auto found = vaults_->find(generation); found != vaults_->end()) return found->second;
    const fs::path out = *work_ / generation;
    // This list must match has_recovery in the test that opens every generation, or that test
    // tries a phrase the vault was not given.
    const bool has_recovery = generation == "VOV1" || generation == "NTV5" || generation == "NTV6";
    const std::string command = "node '" + generator().string() + "' --seed 7 --generation " + generation +
                                " --out '" + out.string() + "' --password '" + std::string(kPassword) + "'" +
                                (has_recovery ? " --recovery '" + std::string(kRecovery) + "'" : "") +
                                " >/dev/null";
    // EXPECT and not ASSERT, because a fatal assertion cannot return from a function with a
    // result.
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    return (*vaults_)[generation] = {read_bytes(out / "vault.meta"), read_text(out / "vaultgen.json")};
  }

  // Truncation matters: loops reuse the same root_, and a shorter vault must not keep the tail of
  // the previous one. The stream closes on return, so the bytes are written out before the unlock
  // reads them.
  void write_meta(const Bytes& bytes) {
    std::ofstream file(root_ + "/vault.meta", std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }

  struct Outcome {
    std::expected<UnlockedKeys, UnlockError> result;
    std::string err;
  };

  // A new stream for each call keeps the progress text of an earlier unlock out of the comparison.
  Outcome unlock(bool recovery, std::string_view credential) {
    std::ostringstream err;
    const SecretBuffer text = SecretBuffer::from_text(credential);
    auto result = recovery ? unlock_with_recovery_phrase(Env::system(), err, root_, text)
                           : unlock_with_password(Env::system(), err, root_, text);
    return {std::move(result), err.str()};
  }

  // The ASSERT leaves only this helper, so the caller goes on with its next case. It must come
  // first, since error() may not be read from a result that holds keys.
  void expect_failure(const Outcome& outcome, UnlockErrorKind kind) {
    ASSERT_FALSE(outcome.result.has_value());
    EXPECT_EQ(outcome.result.error().kind, kind);
    // The message continues the progress line: no "done", no line break.
    EXPECT_EQ(outcome.err, kVaultProgress);
  }

  std::string root_;
  // Both pointers are null outside the suite and when the tools are missing. Tests dereference
  // them unchecked because SetUp stops a test before its body in that case.
  static fs::path* work_;
  static std::map<std::string, GeneratedVault>* vaults_;
};

fs::path* GeneratedVaults::work_ = nullptr;
std::map<std::string, GeneratedVault>* GeneratedVaults::vaults_ = nullptr;

// Eight unlocks in all: five by password and three by recovery phrase.
TEST_F(GeneratedVaults, EveryGenerationOpensWithEachCredentialItAccepts) {
  for (const std::string generation : kGenerations) {
    const GeneratedVault& v = vault(generation);
    write_meta(v.meta);
    // NTV6, NTV7 and NTV8 must yield a group key; for the other two its absence is checked as
    // well.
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
      // The right side is an optional: a key missing from the JSON compares unequal and fails the
      // test.
      EXPECT_EQ(test::hex(keys.root_key.span()), json_string(v.expected_json, "rootKey"));
      EXPECT_EQ(test::hex(keys.items_key.span()), json_string(v.expected_json, "itemsKey"));
      EXPECT_EQ(test::hex(keys.items_key_id), json_string(v.expected_json, "itemsKeyId"));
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
    expect_failure(unlock(false, "c0rrect h\xc3\xb6rse"), UnlockErrorKind::WrongCredential);  // one byte short
    // An empty password gets no error of its own: the progress line appears and the credential is
    // simply wrong.
    expect_failure(unlock(false, ""), UnlockErrorKind::WrongCredential);
    // NTV7 and NTV8 keep an empty recovery slot; the right phrase of another vault is wrong too.
    expect_failure(unlock(true, kRecovery.substr(0, kRecovery.size() - 5)), UnlockErrorKind::WrongCredential);
    // In the other three generations kRecovery is the right phrase and would open the vault.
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
    // vault() is bypassed because its cache holds the kPassword vault under the same generation
    // name; the suffix keeps the output folders apart.
    const fs::path out = *work_ / (generation + "-empty-password");
    const std::string command = "node '" + generator().string() + "' --seed 11 --generation " + generation +
                                " --out '" + out.string() + "' --password '' --no-recovery >/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    write_meta(read_bytes(out / "vault.meta"));
    const Outcome outcome = unlock(false, "");
    ASSERT_TRUE(outcome.result.has_value());
    EXPECT_EQ(outcome.err, std::string(kVaultProgress) + "done\n");
    EXPECT_EQ(test::hex(outcome.result->items_key.span()),
              json_string(read_text(out / "vaultgen.json"), "itemsKey"));
    // A single space must not be trimmed down to the empty password that opens this vault.
    expect_failure(unlock(false, " "), UnlockErrorKind::WrongCredential);
  }
}

TEST_F(GeneratedVaults, StoredArgonCostIsPartOfTheWrap) {
  // A changed cost within bounds: the derivation runs and the wrap refuses.
  for (std::size_t byte : {std::size_t{25}, std::size_t{30}}) {  // memory 8192 -> 8448, passes 1 -> 2
    SCOPED_TRACE(byte);
    Bytes meta = vault("NTV6").meta;
    // The masks give valid new costs: 8192 is 0x2000, and 0x20 ^ 0x01 = 0x21 makes it 0x2100 =
    // 8448; for the passes 1 ^ 3 = 2, where a mask of 1 would give 0.
    meta[byte] ^= byte == 25 ? 0x01 : 0x03;
    write_meta(meta);
    expect_failure(unlock(false, kPassword), UnlockErrorKind::WrongCredential);
    expect_failure(unlock(true, kRecovery), UnlockErrorKind::WrongCredential);
  }
}

TEST_F(GeneratedVaults, FailuresAfterTheCredentialWrapAreInvalidMetaWithoutDone) {
  // These changes leave the password's own wrap able to open, so the error must be InvalidMeta and
  // not WrongCredential. Offsets are absolute: resize(345) keeps bytes 0 to 344, and the fill
  // clears the eight bytes 433 to 440.
  struct Case {
    std::string generation;
    std::string what;
    // A lambda without captures converts to this pointer. It edits the vector in place and may
    // change its length.
    void (*change)(Bytes&);
  } cases[] = {
      {"VOV1", "items key wrap altered", [](Bytes& b) { b[300] ^= 0x01; }},
      {"NTV5", "items key wrap tag altered", [](Bytes& b) { b[344] ^= 0x80; }},
      {"NTV5", "items key id altered", [](Bytes& b) { b[241] ^= 0x01; }},
      {"NTV6", "items key wrap altered", [](Bytes& b) { b[300] ^= 0x01; }},
      {"NTV6", "group key number changed", [](Bytes& b) { b[440] ^= 0x02; }},
      {"NTV6", "group key number zero", [](Bytes& b) { std::fill(b.begin() + 433, b.begin() + 441, 0); }},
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
    // A copy, since several cases start from the same cached vault.
    Bytes meta = vault(c.generation).meta;
    c.change(meta);
    write_meta(meta);
    expect_failure(unlock(false, kPassword), UnlockErrorKind::InvalidMeta);
  }
  // The recovery route ends the same way once its wrap opened.
  Bytes meta = vault("NTV6").meta;
  // The same byte as in the NTV6 password case, so only the credential differs.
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
  // NTV8 has no constant of its own here: its largest file is as long as that of NTV6.
  const Case cases[] = {
      {"NTV5", "--ntv5-flags 0x12 --block-length 65536", kNtv5MetaMaxBytes},
      {"NTV6", "--opaque-length 65536", kNtv6MetaMaxBytes},
      {"NTV7", "--opaque-length 65536", kNtv7MetaMaxBytes},
      {"NTV8", "--opaque-length 65536", kNtv6MetaMaxBytes},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.generation);
    const fs::path out = *work_ / (c.generation + "-largest");
    const std::string command = "node '" + generator().string() + "' --seed 5 --generation " + c.generation +
                                " --out '" + out.string() + "' --password '" + std::string(kPassword) + "' " +
                                c.options + " >/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    const Bytes meta = read_bytes(out / "vault.meta");
    // Equality and not an upper bound: a constant even one byte off fails, and the unlock below is
    // known to run exactly at the limit.
    ASSERT_EQ(meta.size(), c.size);
    EXPECT_LE(meta.size(), kVaultMetaMaxBytes);
    write_meta(meta);
    const Outcome outcome = unlock(false, kPassword);
    ASSERT_TRUE(outcome.result.has_value()) << static_cast<int>(outcome.result.error().kind);
    EXPECT_EQ(test::hex(outcome.result->items_key.span()),
              json_string(read_text(out / "vaultgen.json"), "itemsKey"));
  }
  // Ties the folder's cap to the largest of the generations, so it cannot grow past what a valid
  // file needs.
  EXPECT_EQ(kVaultMetaMaxBytes, kNtv7MetaMaxBytes);
}

}  // namespace
}  // namespace vorn
