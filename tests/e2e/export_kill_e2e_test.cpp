// SPDX-License-Identifier: Apache-2.0
// The export killed outright (SIGKILL: no handler runs, nothing is cleaned up) at many points
// in time, from the built program: the destination is either absent or complete and the same
// as a full export's, and the only thing it may leave beside the destination is the staging
// directory of the killed process, "vorn-decrypt.staging-<pid>-<hex>". Vaults come from
// tools/vaultgen; skipped without node.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "tests/support/child_process.h"
#include "tests/support/files.h"
#include "tests/support/oracle.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tree_walk.h"
#include "tests/support/node_tool.h"

namespace vorn::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Every entry below `root`, files with their mode and bytes. File times are left out: a note
// without an "updated:" time gets the time of its export.
std::map<std::string, std::string> tree_of(const std::string& root) {
  return test::tree_of(root, FileDetail::ModeAndBytes);
}

class ExportKillE2e : public testing::Test {
 protected:
  void SetUp() override {
    VORN_NEED_NODE_TOOLS();
    ASSERT_TRUE(scratch_dir_.ok());
  }

  std::string generate(const std::vector<std::string>& options, const std::string& name) {
    std::vector<std::string> args = {"--password", "pw", "--out", scratch_ + "/" + name};
    args.insert(args.end(), options.begin(), options.end());
    const ToolRun made = generate_vault(args);
    EXPECT_EQ(made.exit_code, 0) << made.err;
    return scratch_ + "/" + name;
  }

  TempDir scratch_dir_{"kill-e2e"};
  const std::string& scratch_ = scratch_dir_.path();
};

TEST_F(ExportKillE2e, AKilledExportLeavesTheWholeTreeOrNothingAndOnlyItsStaging) {
  const std::string vault =
      generate({"--seed", "9", "--generation", "NTV8", "--content", "bulk", "--notes", "300",
                "--attachments", "30", "--attachment-bytes", "200000"},
               "vault");
  const std::string exports = scratch_ + "/exports";
  fs::create_directory(exports);

  // A full export for reference, and how long it takes.
  const Clock::time_point started = Clock::now();
  ProcessOptions full;
  full.args = {vault, exports + "/full"};
  full.stdin_bytes = "pw\n";
  const ProcessResult reference = run_process(VORN_DECRYPT_BINARY, full);
  const auto took = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - started);
  ASSERT_EQ(reference.exit_code, 0) << reference.err;
  const std::map<std::string, std::string> expected = tree_of(exports + "/full");
  ASSERT_GT(expected.size(), 300u);
  fs::remove_all(exports + "/full");

  // Kill points spread over the whole run, so that some land before the staging directory
  // exists, many while it fills, some around the final rename; the last two well past it.
  constexpr int kPoints = 24;
  int killed = 0, complete = 0, absent = 0;
  for (int point = 0; point < kPoints; ++point) {
    const auto delay =
        point < kPoints - 2 ? took * (point + 1) / (kPoints - 2) : took * (point - kPoints + 4);
    SCOPED_TRACE("kill after " + std::to_string(delay.count()) + " us");
    const std::string name = "out-" + std::to_string(point);
    const std::string destination = exports + "/" + name;
    ProcessOptions options;
    options.args = {vault, destination};
    ChildProcess child(VORN_DECRYPT_BINARY, options);
    ASSERT_TRUE(child.started());
    const Clock::time_point begun = Clock::now();
    child.write_stdin("pw\n");
    child.close_stdin();
    while (Clock::now() - begun < delay) {
      child.pump(std::chrono::duration_cast<std::chrono::milliseconds>(delay) / 8 + 1ms);
    }
    const pid_t pid = child.pid();
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    const ProcessResult result = child.finish();
    if (result.term_signal == SIGKILL) {
      ++killed;
    } else {
      EXPECT_EQ(result.exit_code, 0) << result.err;  // it had finished before the kill
    }

    const std::string staging_of_pid = "vorn-decrypt.staging-" + std::to_string(pid) + "-";
    std::string staging = staging_of_pid;
    for (const std::string& left : list_names(exports)) {
      if (left.starts_with(staging_of_pid)) staging = left;
      EXPECT_TRUE(left == name || left.starts_with(staging_of_pid)) << left;
    }
    if (fs::exists(fs::symlink_status(destination))) {
      ++complete;
      EXPECT_EQ(tree_of(destination), expected);
      EXPECT_FALSE(fs::exists(fs::symlink_status(exports + "/" + staging)));
    } else {
      ++absent;
      EXPECT_EQ(result.term_signal, SIGKILL);
    }
    fs::remove_all(exports);
    fs::create_directory(exports);
  }
  // The points did cover both outcomes and real kills.
  EXPECT_GT(killed, 0);
  EXPECT_GT(absent, 0);
  EXPECT_GT(complete, 0);
  std::cout << "kill points: " << kPoints << ", killed " << killed << ", destination absent "
            << absent << ", complete " << complete << "\n";
}

}  // namespace
}  // namespace vorn::test
