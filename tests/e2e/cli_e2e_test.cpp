// SPDX-License-Identifier: Apache-2.0
// The built program, run as a user runs it: its command line, what it prints before and
// after reading the credential, and how it ends.

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/files.h"
#include "tests/support/temp_dir.h"
#include "tests/support/node_tool.h"

namespace vorn::test {
namespace {

// The usage text, written out independently of the program's source so that any change
// to it shows here.
const std::string kUsage =
    "vorn-decrypt: export a Vorn vault to plain markdown without the app installed\n"
    "\n"
    "USAGE:\n"
    "    vorn-decrypt [--recovery | --identity] [--history] [--yes] <vault-or-backup> <out-dir>\n"
    "\n"
    "ARGUMENTS:\n"
    "    <vault-or-backup>   A vault directory, or a .vorn-backup container file\n"
    "    <out-dir>           Where the plain markdown tree is written\n"
    "\n"
    "OPTIONS:\n"
    "    --identity          Unlock with the 24-word IDENTITY phrase instead of the\n"
    "                        master password (a vault created from an identity has\n"
    "                        that phrase as its second credential, not a vault one)\n"
    "    --recovery          Unlock with the 24-word recovery phrase instead of\n"
    "                        the master password\n"
    "    --history           Also export note snapshots (version history)\n"
    "    --yes               Skip the cloud-sync warning when <out-dir> is under a\n"
    "                        known cloud-synced folder (iCloud, Dropbox, ...)\n"
    "    --check             Decrypt every item, write nothing; takes no <out-dir>\n"
    "    --remove-leftovers  Remove the decrypted notes that stopped runs left\n"
    "    -V, --version       Print the version and the source commit, then exit\n"
    "\n"
    "The master password (or recovery phrase) is read from the terminal with echo\n"
    "off, or piped on stdin for scripting. There is no --password flag and no\n"
    "VORN_PASSWORD environment variable, so the credential never appears in a\n"
    "process listing and interactive entry never lands in shell history. A piped\n"
    "credential inherits the pipe's own exposure: `echo SECRET |` puts the secret\n"
    "in the invoking shell's history and in the echo process argv. Prefer a\n"
    "file-descriptor redirect or a file only the owner can read.\n"
    "\n"
    "The source of this tool is not yet public, so the binary cannot be\n"
    "independently verified. It exports your vault to plain markdown without the\n"
    "app installed; it does not claim to work without us.";

// What a rejected command line prints after its message.
const std::string kAfterRejection = "\n\n" + kUsage + "\n";

// An input that is not a directory is read as a backup container; one that does not exist
// cannot be opened, and the cause line says so.
std::string no_container(const std::string& input) {
  return "vorn-decrypt: not a valid .vorn-backup container: backup container io failure\n"
         "vorn-decrypt: cause: reading " +
         input + ": No such file or directory\n";
}

// A vault folder without vault.meta: the unlock's line, then the read's cause.
std::string no_vault_meta(const std::string& vault) {
  return "vorn-decrypt: not a valid Vorn vault (vault.meta unreadable)\n"
         "vorn-decrypt: cause: reading " +
         vault + "/vault.meta: No such file or directory\n";
}

class CliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(scratch_dir_.ok());
    vault_ = scratch_ + "/vault";
    ASSERT_EQ(::mkdir(vault_.c_str(), 0700), 0);
  }

  ProcessResult run(std::vector<std::string> args, std::string stdin_bytes = "") {
    ProcessOptions options;
    options.args = std::move(args);
    options.stdin_bytes = std::move(stdin_bytes);
    options.working_dir = scratch_;
    options.env["TMPDIR"] = scratch_;
    return run_process(VORN_DECRYPT_BINARY, options);
  }
  bool exists(const std::string& p) {
    struct stat st;
    return ::lstat(p.c_str(), &st) == 0;
  }

  TempDir scratch_dir_{"e2e"};
  const std::string& scratch_ = scratch_dir_.path();
  std::string vault_;
};

struct Expected {
  std::string out, err;
  int status;
};

void expect_result(const ProcessResult& r, const Expected& e, const std::string& what) {
  EXPECT_FALSE(r.timed_out) << what;
  EXPECT_EQ(r.term_signal, 0) << what;
  EXPECT_EQ(r.exit_code, e.status) << what;
  EXPECT_EQ(r.out, e.out) << what;
  EXPECT_EQ(r.err, e.err) << what;
}

TEST_F(CliTest, CommandLines) {
  struct Case {
    std::vector<std::string> args;
    Expected expected;
  };
  const Case cases[] = {
      {{},
       {"",
        "vorn-decrypt: expected <vault-or-backup> and <out-dir>, got 0 argument(s)" +
            kAfterRejection,
        2}},
      {{"-h"}, {kUsage + "\n", "", 0}},
      {{"--help"}, {kUsage + "\n", "", 0}},
      // Help wins over everything but an unknown option.
      {{"-h", "a", "b", "--recovery", "--identity"}, {kUsage + "\n", "", 0}},
      {{"one", "two", "three", "--help", "--history", "--yes"}, {kUsage + "\n", "", 0}},
      {{"-h", "--bogus"}, {"", "vorn-decrypt: unknown option \"--bogus\"" + kAfterRejection, 2}},
      {{"--bogus", "-h"}, {"", "vorn-decrypt: unknown option \"--bogus\"" + kAfterRejection, 2}},
      {{"--", "a", "b"}, {"", "vorn-decrypt: unknown option \"--\"" + kAfterRejection, 2}},
      {{"--pass\"word\t"},
       {"", "vorn-decrypt: unknown option \"--pass\\\"word\\t\"" + kAfterRejection, 2}},
      {{"--recovery", "--identity", "vault", "out"},
       {"",
        "vorn-decrypt: --recovery and --identity are different credentials; pass one" +
            kAfterRejection,
        2}},
      {{"a", "b", "c"},
       {"",
        "vorn-decrypt: expected <vault-or-backup> and <out-dir>, got 3 argument(s)" +
            kAfterRejection,
        2}},
      {{"--yes", "only-one"},
       {"",
        "vorn-decrypt: expected <vault-or-backup> and <out-dir>, got 1 argument(s)" +
            kAfterRejection,
        2}},
      // A check removes nothing, so it takes no --remove-leftovers.
      {{"--check", "--remove-leftovers", "vault"},
       {"", "vorn-decrypt: --remove-leftovers has no meaning with --check" + kAfterRejection, 2}},
      {{"vault", "out\xFF"},
       {"",
        "vorn-decrypt: argument 2 is not valid UTF-8 text: \"out\xEF\xBF\xBD\"" + kAfterRejection,
        2}},
      {{"-h", "\xC0\xAF"},
       {"",
        "vorn-decrypt: argument 2 is not valid UTF-8 text: \"\xEF\xBF\xBD\xEF\xBF\xBD\"" +
            kAfterRejection,
        2}},
  };
  for (const auto& c : cases) {
    // Piped input is never read for a rejected command line or for help.
    expect_result(run(c.args, "should not be read\n"), c.expected,
                  ::testing::PrintToString(c.args));
  }
  EXPECT_EQ(kUsage.size(), 1846u);
}

// The version is the project's, the one its package carries (CMakeLists.txt), read here
// independently; the second line, when present, is a full commit id. Like help, it wins over
// the other rules, and nothing is read or looked at.
TEST_F(CliTest, VersionNamesTheProjectVersionAndCommit) {
  std::ifstream lists(std::string(VORN_SOURCE_DIR) + "/CMakeLists.txt");
  const std::string text((std::istreambuf_iterator<char>(lists)), std::istreambuf_iterator<char>());
  const std::size_t at = text.find(" VERSION ", text.find("project("));
  ASSERT_NE(at, std::string::npos);
  const std::string version = text.substr(at + 9, text.find_first_of(" )", at + 9) - at - 9);
  const std::vector<std::vector<std::string>> lines = {
      {"--version"}, {"-V"}, {"-V", "a", "b", "c"}, {"--recovery", "--identity", "--version"}};
  for (const auto& args : lines) {
    const ProcessResult r = run(args, "should not be read\n");
    SCOPED_TRACE(::testing::PrintToString(args));
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.err, "");
    const std::string first = "vorn-decrypt " + version + "\n";
    ASSERT_TRUE(r.out.starts_with(first)) << r.out;
    const std::string rest = r.out.substr(first.size());
    if (!rest.empty()) {
      EXPECT_EQ(rest.size(), 7u + 40u + 1u) << rest;
      EXPECT_TRUE(rest.starts_with("commit ") && rest.ends_with("\n")) << rest;
      EXPECT_EQ(rest.find_first_not_of("0123456789abcdef", 7), rest.size() - 1) << rest;
    }
  }
  // Help wins over the version; an unknown option over both.
  expect_result(run({"--version", "-h"}), {kUsage + "\n", "", 0}, "version and help");
  expect_result(run({"-V", "--bogus"}),
                {"", "vorn-decrypt: unknown option \"--bogus\"" + kAfterRejection, 2},
                "version and an unknown option");
}

TEST_F(CliTest, ArgumentsThatLookLikeOptionsOrAreEmptyArePaths) {
  // "-x" is the input: a directory without vault.meta, so the unlock reports it.
  ASSERT_EQ(::mkdir((scratch_ + "/-x").c_str(), 0700), 0);
  expect_result(run({"-x", "out"}, "pw\n"), {"", no_vault_meta("-x"), 1}, "-x as the input");
  // An empty <out-dir> counts as the second path: the current directory, which exists, and
  // the destination is settled before the vault is looked at.
  expect_result(run({vault_, ""}, "pw\n"),
                {"",
                 "vorn-decrypt: export failed: destination already exists\n"
                 "vorn-decrypt: cause: creating " +
                     scratch_ + ": File exists\n",
                 1},
                "empty out-dir");
  // An empty input is no directory, so it would be read as a container.
  expect_result(run({"", "out"}, "pw\n"), {"", no_container(""), 1}, "empty input");
}

TEST_F(CliTest, TheCredentialIsReadBeforeAnyPathIsLookedAt) {
  const std::string missing = scratch_ + "/no/such/input.vorn-backup";
  // Input that is not UTF-8 fails the credential entry, before the missing input is noticed.
  expect_result(run({missing, "out"}, "\xFF\xFE\n"),
                {"",
                 "vorn-decrypt: read credential from stdin: stream did not contain valid "
                 "UTF-8\n",
                 1},
                "bad credential");
  // A good credential goes on to the input, which is no directory.
  expect_result(run({missing, "out"}, "secret\n"), {"", no_container(missing), 1}, "missing input");
}

TEST_F(CliTest, NothingIsPrintedBeforeAPipedCredentialIsRead) {
  ProcessOptions options;
  options.args = {vault_, "out"};
  options.working_dir = scratch_;
  ChildProcess child(VORN_DECRYPT_BINARY, options);
  ASSERT_TRUE(child.started());
  child.pump(std::chrono::milliseconds(400));
  EXPECT_EQ(child.out_so_far(), "");
  EXPECT_EQ(child.err_so_far(), "");
  child.write_stdin("pw\n");
  expect_result(child.finish(), {"", no_vault_meta(vault_), 1}, "after the credential");
}

TEST_F(CliTest, DestinationAncestorsAreCreatedButNotTheDestination) {
  expect_result(run({vault_, "exports/2024/notes"}, "pw\n"), {"", no_vault_meta(vault_), 1},
                "relative destination");
  EXPECT_TRUE(exists(scratch_ + "/exports/2024"));
  EXPECT_FALSE(exists(scratch_ + "/exports/2024/notes"));

  write_file(scratch_ + "/file", "x");
  expect_result(run({vault_, scratch_ + "/file/sub/notes"}, "pw\n"),
                {"",
                 // The line holds the path and the reason: no cause line repeats them.
                 "vorn-decrypt: could not create " + scratch_ + "/file/sub: Not a directory\n", 1},
                "ancestor under a file");
}

TEST_F(CliTest, UnknownVaultGenerationShowsTheMagic) {
  write_file(vault_ + "/vault.meta", std::string("\x00"
                                                 "A \xC3",
                                                 4) +
                                         std::string(60, '\0'));
  expect_result(
      run({vault_, "out"}, "pw\n"),
      {"",
       "vorn-decrypt: this vault.meta is a generation this build does not know\n"
       "  found magic .A.. (004120c3), expected VOV1, NTV5, NTV6, NTV7 or NTV8\n"
       "  A newer Vorn wrote this vault. Upgrade vorn-decrypt to a release that knows that "
       "generation, or open the vault in the app that wrote it.\n",
       1},
      "unknown magic");
}

// A real vault from the independent generator: the credential opens it, and the run then
// exports it.
TEST_F(CliTest, AnUnlockedVaultExports) {
  const ToolRun made =
      generate_vault({"--seed", "7", "--generation", "NTV6", "--password", "pw", "--out", vault_});
  ASSERT_EQ(made.exit_code, 0) << made.err;

  const std::string progress = "Deriving the vault key (Argon2id, ~1-3 s)... ";
  const ProcessResult right = run({vault_, "out"}, "pw\n");
  EXPECT_TRUE(right.err.starts_with(progress + "done\n")) << right.err;
  EXPECT_EQ(right.exit_code, 0) << right.err;
  EXPECT_EQ(right.out, "Exported plaintext to: " + scratch_ + "/out\n");
  EXPECT_TRUE(exists(scratch_ + "/out"));
  std::filesystem::remove_all(scratch_ + "/out");
  expect_result(run({vault_, "out"}, "wrong\n"),
                {"",
                 progress + "vorn-decrypt: wrong password/phrase, or the vault is damaged\n"
                            "  A vault created from an identity opens with the master password or "
                            "--identity, not with a vault recovery phrase.\n",
                 1},
                "wrong password");
}

}  // namespace
}  // namespace vorn::test
