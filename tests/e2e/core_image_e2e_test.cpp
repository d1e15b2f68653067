// SPDX-License-Identifier: Apache-2.0
// Secrets in memory: the built program exports a generated vault under gdb, which stops it at
// its last system call (exit_group) and writes a core image of all its memory. The image must
// hold none of the run's secrets: the credential, the root, group and items keys, an
// attachment key, and the marker texts of a note of each format and of an attachment. The
// export itself must hold the markers, so the search looks for text the program did handle.
// Three runs: a password and a vault directory, a password and a backup container with
// snapshots (a vault of the first scheme), a recovery phrase typed with capitals and blanks.
//
// Reading the memory of a process that made itself non-dumpable needs root (CAP_SYS_PTRACE):
// run as anyone else, the test fails and says so. Not built with the sanitizers, whose shadow
// memory and quarantine of freed blocks are not the program's own memory.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "tests/support/oracle.h"
#include "tests/support/child_process.h"
#include "tests/support/files.h"
#include "tests/support/hex.h"
#include "tests/support/json_reader.h"
#include "tests/support/temp_dir.h"
#include "tests/support/node_tool.h"

namespace vorn::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::string_view kMarker = "core-marker-5b1e07c2";
constexpr std::string_view kCredential = "core-image credential 9d3f61a0 kept from memory";
// A recovery phrase, normalised and as typed (capitals and blanks that normalising removes).
constexpr std::string_view kPhrase =
    "legal winner thank year wave sausage worth useful legal winner thank year wave sausage "
    "worth useful legal winner thank year wave sausage worth title";
constexpr std::string_view kTypedPhrase =
    "  Legal  winner thank year wave sausage worth useful legal winner thank year wave sausage "
    "worth useful legal winner thank year wave sausage worth TITLE ";

class CoreImageE2e : public testing::Test {
 protected:
  void SetUp() override {
    VORN_NEED_NODE_TOOLS();
    ASSERT_TRUE(scratch_dir_.ok());
  }
  TempDir scratch_dir_{"core-e2e"};
  const std::string& scratch_ = scratch_dir_.path();
};

// Runs the program under gdb, stopped at the first of the given system calls, and returns
// the core image of that moment. Every mapping goes into the image, whatever the filter and
// the don't-dump flags say.
std::string image_at(const std::string& syscalls, const std::string& arguments,
                     const std::string& core) {
  ProcessOptions debug;
  debug.args = {"-batch", "-nx",
                "-ex",    "set use-coredump-filter off",
                "-ex",    "set dump-excluded-mappings on",
                "-ex",    "catch syscall " + syscalls,
                "-ex",    "run " + arguments,
                "-ex",    "gcore " + core,
                "-ex",    "kill",
                "--args", VORN_DECRYPT_BINARY};
  debug.timeout = 300s;
  const ProcessResult ran = run_process("/usr/bin/gdb", debug);
  EXPECT_TRUE(fs::exists(core)) << "gdb wrote no core image\n" << ran.out << ran.err;
  std::string image = slurp(core);
  fs::remove(core);
  return image;
}

TEST_F(CoreImageE2e, NoSecretIsLeftInTheProcessAtExit) {
  ASSERT_EQ(::geteuid(), 0u)
      << "this test reads the memory of a non-dumpable process and must run as root "
         "(CAP_SYS_PTRACE)";
  ASSERT_EQ(std::system("command -v gdb >/dev/null 2>&1"), 0)
      << "gdb is not installed (bash scripts/setup.sh installs it)";
  const std::string marker(kMarker);

  struct Case {
    const char* generation;
    bool container;  // exported from a backup container of the vault
    const char* options;
    std::string_view typed;       // the credential line given on standard input
    std::string_view credential;  // what the program makes of it
  } cases[] = {
      {"NTV8", false, "", kCredential, kCredential},
      {"VOV1", true, "--history ", kCredential, kCredential},
      {"NTV6", false, "--recovery ", kTypedPhrase, kPhrase},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.generation);
    const std::string vault = scratch_ + "/" + c.generation;
    const std::string credential_file = vault + ".credential";
    std::ofstream(credential_file) << c.typed << "\n";
    ToolRun made = generate_vault({"--seed", "core", "--generation", c.generation, "--content",
                                   "showcase", "--password", std::string(kCredential), "--recovery",
                                   std::string(kPhrase), "--marker", marker, "--out", vault});
    ASSERT_EQ(made.exit_code, 0) << made.err;
    const std::string json = slurp(vault + "/vaultgen.json");
    std::string source = vault;
    if (c.container) {
      source = vault + ".vorn-backup";
      made = pack_container(vault, source);
      ASSERT_EQ(made.exit_code, 0) << made.err;
    }

    const std::string destination = vault + "-export";
    const std::string arguments = c.options + source + " ";
    const std::string image = image_at(
        "exit_group", arguments + destination + " < " + credential_file, scratch_ + "/core");
    ASSERT_FALSE(image.empty());

    // The run exported the notes and the attachment that hold the markers.
    EXPECT_NE(slurp(destination + "/Welcome.md").find(marker + "-VO01"), std::string::npos);
    EXPECT_NE(slurp(destination + "/Work/Projects/Plan_ Q3.md").find(marker + "-NC05"),
              std::string::npos);
    EXPECT_NE(slurp(destination + "/attachments/whiteboard.png").find(marker + "-attachment"),
              std::string::npos);

    struct Secret {
      const char* name;
      std::string bytes;
    };
    std::vector<Secret> secrets = {
        {"the credential", std::string(c.credential)},
        {"the credential as typed", std::string(c.typed)},
        {"the root key", unhex_string(json_string(json, "rootKey").value_or(""))},
        {"the items key", unhex_string(json_string(json, "itemsKey").value_or(""))},
        {"an attachment key", unhex_string(json_string(json, "attachmentKey").value_or(""))},
        {"the marker of a VO01 note", marker + "-VO01"},
        {"the marker of an NC05 note", marker + "-NC05"},
        {"the marker of an attachment", marker + "-attachment"},
    };
    // Vaults of the first scheme have no group key.
    if (json.find("\"groupKey\": null") == std::string::npos) {
      secrets.push_back(
          {"the group key", unhex_string(json_string(json, "groupKey").value_or(""))});
    }
    for (const Secret& secret : secrets) {
      ASSERT_GE(secret.bytes.size(), 20u) << secret.name << " is missing from vaultgen.json";
      std::string where;
      int found = 0;
      for (std::size_t at = image.find(secret.bytes); at != std::string::npos && found < 8;
           at = image.find(secret.bytes, at + 1), ++found) {
        where += ' ';  // appended, not " " + ...: GCC 12 -O3 raises a false -Wrestrict
        where += std::to_string(at);
      }
      EXPECT_EQ(found, 0) << secret.name << " is in the core image at offset(s)" << where
                          << " (image of " << image.size() << " bytes)";
    }

    // The search is not blind: stopped as the finished export is renamed into place (its one
    // rename when the source is a directory), while the run still holds its keys, the image
    // has them. The credential is released once the unlock has ended: gone already.
    if (c.container) continue;
    const std::string live =
        image_at("renameat2 renameat rename",
                 arguments + destination + "-live < " + credential_file, scratch_ + "/core");
    EXPECT_EQ(live.find(secrets[0].bytes), std::string::npos) << "the credential";
    EXPECT_NE(live.find(secrets[3].bytes), std::string::npos) << "the items key";
  }
}

}  // namespace
}  // namespace vorn::test
