// SPDX-License-Identifier: Apache-2.0
// The staging directory removed by someone while the built program fills it (a person who
// sees an odd "vorn-decrypt.staging-…" folder and deletes it): the run fails, prints no
// summary, leaves no destination, and no folder of the export re-appears in its place. The
// removal races the run: it may empty the tree while the run still writes, and the run may
// rename the tree before the directory itself is gone; either way no partial tree becomes
// the destination.
// Vaults come from tools/vaultgen; skipped without node.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <system_error>

#include "tests/support/child_process.h"
#include "tests/support/files.h"
#include "tests/support/node_tool.h"
#include "tests/support/oracle.h"
#include "tests/support/temp_dir.h"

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
  const ToolRun made = generate_vault({"--password", "pw", "--out", vault, "--seed", "4",
                                       "--generation", "NTV8", "--content", "bulk", "--notes",
                                       "1500", "--attachments", "20", "--attachment-bytes",
                                       "200000"});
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

}  // namespace
}  // namespace vorn::test
