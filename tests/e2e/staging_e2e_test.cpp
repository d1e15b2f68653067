// SPDX-License-Identifier: Apache-2.0
// The staging directory removed by someone while the built program fills it (a person who
// sees an odd "vorn-decrypt.staging-…" folder and deletes it): the run fails, prints no
// summary, leaves no destination, and no folder of the export re-appears in its place. The
// removal races the run: it may empty the tree while the run still writes, and the run may
// rename the tree before the directory itself is gone; either way no partial tree becomes
// the destination.
// Vaults come from tools/vaultgen; skipped without node.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <system_error>

#include "tests/support/child_process.h"
#include "tests/support/files.h"
#include "tests/support/node_tool.h"
#include "tests/support/oracle.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tree_walk.h"

namespace vorn::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TEST(StagingE2e, AStagingDirectoryRemovedMidRunFailsTheRun) {
  VORN_NEED_NODE_TOOLS();
  TempDir scratch("staging-e2e");
  ASSERT_TRUE(scratch.ok());
  const std::string vault = scratch.path() + "/vault";
  const ToolRun made = generate_vault(
      {"--password", "pw", "--out", vault, "--seed", "4", "--generation", "NTV8", "--content",
       "bulk", "--notes", "1500", "--attachments", "20", "--attachment-bytes", "200000"});
  ASSERT_EQ(made.exit_code, 0) << made.err;
  const std::string destination = scratch.path() + "/out";

  ProcessOptions options;
  options.args = {vault, destination};
  ChildProcess child(VORN_DECRYPT_BINARY, options);
  ASSERT_TRUE(child.started());
  child.write_stdin("pw\n");
  child.close_stdin();
  // As soon as the staging directory holds something, it is removed (again while the run
  // keeps writing into it: a removal races the writes).
  bool removed = false;
  const Clock::time_point begun = Clock::now();
  while (!removed && Clock::now() - begun < 120s) {
    child.pump(1ms);
    for (const std::string& name : staging_dirs_beside(destination)) {
      const std::string staging = scratch.path() + "/" + name;
      if (dir_names(staging).empty()) continue;
      // rm -rf, repeated until the directory itself is gone (a removal that meets a file
      // written meanwhile stops with "Directory not empty").
      const Clock::time_point removing = Clock::now();
      while (fs::exists(fs::symlink_status(staging)) && Clock::now() - removing < 30s) {
        std::error_code ignored;
        fs::remove_all(staging, ignored);
      }
      removed = !fs::exists(fs::symlink_status(staging));
    }
  }
  const ProcessResult result = child.finish();
  ASSERT_TRUE(removed) << "the run ended before its staging directory was removed: " << result.err;
  EXPECT_NE(result.exit_code, 0) << result.err;
  EXPECT_EQ(result.err.find("vorn-decrypt: exported"), std::string::npos) << result.err;
  EXPECT_NE(result.err.find("export failed"), std::string::npos) << result.err;
  EXPECT_FALSE(fs::exists(fs::symlink_status(destination)));
  EXPECT_EQ(staging_dirs_beside(destination), std::vector<std::string>{});
}

// A destination whose parent may be written to but not read (0333, like a drop box): the
// final rename succeeds and the parent cannot be opened to flush it. The complete export
// stays, with a warning and the cause, status 0; it is never taken back. As root the program
// runs without the capabilities that override file modes, so the mode holds for it too.
TEST(StagingE2e, AParentThatCannotBeReadKeepsTheCompleteExportWithAWarning) {
  VORN_NEED_NODE_TOOLS();
  TempDir scratch("drop-e2e");
  ASSERT_TRUE(scratch.ok());
  const std::string vault = scratch.path() + "/vault";
  const ToolRun made = generate_showcase_vault(vault, "pw");
  ASSERT_EQ(made.exit_code, 0) << made.err;
  const std::string reference = scratch.path() + "/reference";
  ProcessOptions plain;
  plain.args = {vault, reference};
  plain.stdin_bytes = "pw\n";
  plain.env["TMPDIR"] = scratch.path();
  ASSERT_EQ(run_process(VORN_DECRYPT_BINARY, plain).exit_code, 1);  // the showcase has failures

  const std::string drop = scratch.path() + "/drop";
  ASSERT_EQ(::mkdir(drop.c_str(), 0333), 0);
  ASSERT_EQ(::chmod(drop.c_str(), 0333), 0);
  const std::string destination = drop + "/out";
  ProcessOptions options = plain;
  options.args = {vault, destination};
  std::string program = VORN_DECRYPT_BINARY;
  if (::geteuid() == 0) {
    options.args.insert(options.args.begin(),
                        {"--bounding-set", "-dac_override,-dac_read_search,-fowner",
                         "--inh-caps=-all", VORN_DECRYPT_BINARY});
    program = "/usr/bin/setpriv";
  }
  const ProcessResult r = run_process(program, options);
  ASSERT_EQ(::chmod(drop.c_str(), 0700), 0);
  EXPECT_EQ(r.exit_code, 1) << r.err;  // the showcase's undecodable items, as above
  EXPECT_EQ(r.out, "Exported plaintext to: " + destination + "\n");
  EXPECT_NE(r.err.find("vorn-decrypt: warning: the export is complete, but its folder could not "
                       "be flushed to the disk: a power loss soon could still lose it\n"
                       "vorn-decrypt: cause: syncing " +
                       drop + ": Permission denied\n"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(tree_of(destination), tree_of(reference));
  EXPECT_EQ(list_names(drop), std::vector<std::string>{"out"});
}

}  // namespace
}  // namespace vorn::test
