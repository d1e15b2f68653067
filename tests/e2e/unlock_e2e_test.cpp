// SPDX-License-Identifier: Apache-2.0
// The unlock's failures as the user sees them: the progress text and the failure lines
// together on standard error, byte for byte, from the built program with a piped credential.
// Vaults come from the independent generator (tools/vaultgen); skipped without node.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "tests/support/oracle.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"
#include "tests/support/node_tool.h"

namespace vorn::test {
namespace {

constexpr const char* kPhrase =
    "legal winner thank year wave sausage worth useful legal winner thank year wave sausage "
    "worth useful legal winner thank year wave sausage worth title";
const std::string kVaultProgress = "Deriving the vault key (Argon2id, ~1-3 s)... ";
const std::string kWrongCredential =
    "vorn-decrypt: wrong password/phrase, or the vault is damaged\n"
    "  A vault created from an identity opens with the master password or --identity, not with "
    "a vault recovery phrase.\n";
const std::string kInvalidMeta = "vorn-decrypt: not a valid Vorn vault (vault.meta unreadable)\n";
const std::string kNoIdentityWrap =
    "vorn-decrypt: this vault has no identity wrap, so the identity phrase is not a credential "
    "for it\n"
    "  Open it with the master password. Since NTV8 the password is the only vault credential; "
    "the identity phrase names you and opens nothing on disk.\n";

using Bytes = std::string;

class UnlockE2e : public testing::Test {
 protected:
  void SetUp() override {
    VORN_NEED_NODE_TOOLS();
    ASSERT_TRUE(scratch_dir_.ok());
  }

  // A generated vault with password "pw" (and kPhrase as its recovery phrase where the
  // generation has a recovery slot), its vault.meta changed by `change`.
  std::string vault(const std::string& generation, const std::function<void(Bytes&)>& change = {}) {
    const std::string dir = scratch_ + "/" + generation + std::to_string(count_++);
    std::vector<std::string> args = {"--seed",     "3",  "--generation", generation,
                                     "--password", "pw", "--out",        dir};
    if (generation == "VOV1" || generation == "NTV5" || generation == "NTV6") {
      args.insert(args.end(), {"--recovery", kPhrase});
    }
    const ToolRun made = generate_vault(args);
    EXPECT_EQ(made.exit_code, 0) << made.err;
    if (change) {
      std::stringstream content;
      content << std::ifstream(dir + "/vault.meta", std::ios::binary).rdbuf();
      Bytes meta = content.str();
      change(meta);
      std::ofstream(dir + "/vault.meta", std::ios::binary | std::ios::trunc) << meta;
    }
    return dir;
  }

  // The generated NTV7 vault with a real person wrap kept in protocol/testdata (its identity
  // phrase is not kPhrase).
  std::string identity_vault() {
    const std::string dir = scratch_ + "/identity" + std::to_string(count_++);
    std::filesystem::create_directories(dir);
    std::ofstream(dir + "/vault.meta", std::ios::binary)
        << std::ifstream(
               std::string(VORN_SOURCE_DIR) + "/protocol/testdata/identity_ntv7/vault.meta",
               std::ios::binary)
               .rdbuf();
    return dir;
  }

  ProcessResult run(const std::string& vault_dir, const std::string& flag,
                    const std::string& credential) {
    ProcessOptions options;
    if (!flag.empty()) options.args.push_back(flag);
    options.args.push_back(vault_dir);
    options.args.push_back(scratch_ + "/out");
    options.stdin_bytes = credential + "\n";
    options.working_dir = scratch_;
    options.env["TMPDIR"] = scratch_;
    return run_process(VORN_DECRYPT_BINARY, options);
  }

  TempDir scratch_dir_{"unlock-e2e"};
  const std::string& scratch_ = scratch_dir_.path();
  int count_ = 0;
};

void set_u32(Bytes& meta, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) meta[at + i] = static_cast<char>(value >> (24 - 8 * i));
}

TEST_F(UnlockE2e, FailureLinesFollowTheProgressTextExactly) {
  struct Case {
    std::string what;
    std::string vault_dir;
    std::string flag;
    std::string credential;
    std::string err;
  } cases[] = {
      {"recovery phrase on an identity vault", vault("NTV7"), "--recovery", kPhrase,
       kVaultProgress + kWrongCredential},
      {"recovery phrase on NTV8", vault("NTV8"), "--recovery", kPhrase,
       kVaultProgress + kWrongCredential},
      {"empty password", vault("VOV1"), "", "", kVaultProgress + kWrongCredential},
      {"Argon2 memory above 4 GiB", vault("NTV5", [](Bytes& m) { set_u32(m, 23, 4194305); }), "",
       "pw", kVaultProgress + kInvalidMeta},
      {"items key wrap altered", vault("NTV6", [](Bytes& m) { m[300] ^= 1; }), "", "pw",
       kVaultProgress + kInvalidMeta},
      {"items key wrap altered, recovery", vault("VOV1", [](Bytes& m) { m[300] ^= 1; }),
       "--recovery", kPhrase, kVaultProgress + kInvalidMeta},
      {"group extension cut off", vault("NTV8", [](Bytes& m) { m.resize(345); }), "", "pw",
       kVaultProgress + kInvalidMeta},
      {"another identity phrase on an identity vault", identity_vault(), "--identity", kPhrase,
       "Deriving the identity key (Argon2id, ~1-3 s)... \n" + kWrongCredential},
      {"identity phrase on NTV8", vault("NTV8"), "--identity", kPhrase, kNoIdentityWrap},
      {"identity phrase on NTV6", vault("NTV6"), "--identity", kPhrase, kInvalidMeta},
      {"identity phrase on VOV1", vault("VOV1"), "--identity", kPhrase, kInvalidMeta},
      {"identity phrase on a cut NTV7", vault("NTV7", [](Bytes& m) { m.resize(m.size() - 1); }),
       "--identity", kPhrase, kInvalidMeta},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ProcessResult r = run(c.vault_dir, c.flag, c.credential);
    EXPECT_EQ(r.term_signal, 0);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
    struct stat st;
    EXPECT_NE(stat((scratch_ + "/out").c_str(), &st), 0);  // nothing exported
  }
}

#if defined(__SANITIZE_ADDRESS__)
#define VORN_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VORN_UNDER_ASAN 1
#endif
#endif

// Argon2 memory the machine cannot give (an address-space limit below the derivation's
// memory) is said as such, with the amount; it is not a wrong password.
// Not built under the sanitizer: its shadow memory needs more address space than the limits
// leave, so the test could only skip there.
#ifndef VORN_UNDER_ASAN
TEST_F(UnlockE2e, MemoryThatCannotBeHadIsSaidAsSuch) {
  const std::string needs = "vorn-decrypt: the key derivation needs ";
  struct Case {
    std::string what;
    std::string vault_dir;
    std::string flag;
    std::string credential;
    std::string limit_kib;
    std::string err;
  } cases[] = {
      {"vault key, 4 GiB under a 1 GiB limit",
       vault("NTV6", [](Bytes& m) { set_u32(m, 23, 4194304); }), "", "pw", "1048576",
       kVaultProgress + needs + "4 GiB of memory, which could not be had\n"},
      {"identity key, 256 MiB under a 192 MiB limit", identity_vault(), "--identity", kPhrase,
       "196608",
       "Deriving the identity key (Argon2id, ~1-3 s)... \n" + needs +
           "256 MiB of memory, which could not be had\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ProcessOptions options;
    options.args = {"-c", "ulimit -v " + c.limit_kib + " && exec \"$0\" \"$@\"",
                    VORN_DECRYPT_BINARY};
    if (!c.flag.empty()) options.args.push_back(c.flag);
    options.args.push_back(c.vault_dir);
    options.args.push_back(scratch_ + "/out");
    options.stdin_bytes = c.credential + "\n";
    options.working_dir = scratch_;
    options.env["TMPDIR"] = scratch_;
    const ProcessResult r = run_process("/bin/sh", options);
    EXPECT_EQ(r.term_signal, 0);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
  }
}
#endif

// A vault whose master password is empty opens with an empty line.
TEST_F(UnlockE2e, AnEmptyMasterPasswordOpensItsVault) {
  const std::string dir = scratch_ + "/empty-password";
  ASSERT_EQ(generate_vault({"--seed", "5", "--generation", "NTV8", "--password", "", "--out", dir})
                .exit_code,
            0);
  const ProcessResult r = run(dir, "", "");
  EXPECT_EQ(r.term_signal, 0);
  // What follows the unlock is the export's; the unlock itself ends with "done".
  EXPECT_EQ(r.err.substr(0, kVaultProgress.size() + 5), kVaultProgress + "done\n") << r.err;
}

}  // namespace
}  // namespace vorn::test
