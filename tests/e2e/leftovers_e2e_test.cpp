// SPDX-License-Identifier: Apache-2.0
// What a killed run leaves, from the built program: its staging tree beside the destination
// and a container's temporary directory. The next run names each in a warning, removes them
// only with --remove-leftovers, and never takes a live run's directories for leftovers: a run
// stopped with SIGSTOP still holds its locks, as a run that is slow does. Vaults come from
// tools/vaultgen; skipped without node.

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <signal.h>
#include <sys/wait.h>

#include "tests/support/child_process.h"
#include "tests/support/files.h"
#include "tests/support/node_tool.h"
#include "tests/support/oracle.h"
#include "tests/support/temp_dir.h"
#include "tests/support/terminal_session.h"
#include "tests/support/tree_walk.h"

namespace vorn::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const std::string kStagingPrefix = "vorn-decrypt.staging-";
const std::string kContainerPrefix = "vorn-decrypt-container-";

std::string warning_for(const std::string& path) {
  return "vorn-decrypt: warning: an earlier run was stopped and left decrypted notes at " + path +
         "\n";
}

// The entry of `dir` whose name starts with `prefix`, as a path, or empty.
std::string entry_starting(const std::string& dir, const std::string& prefix) {
  for (const std::string& name : list_names(dir)) {
    if (name.starts_with(prefix)) return dir + "/" + name;
  }
  return {};
}

class LeftoversE2e : public testing::Test {
 protected:
  void SetUp() override {
    VORN_NEED_NODE_TOOLS();
    ASSERT_TRUE(scratch_dir_.ok());
    vault_ = scratch_ + "/vault";
    // Large enough that a run is caught with its staging tree part-way filled.
    const ToolRun made =
        generate_vault({"--seed", "9", "--generation", "NTV8", "--content", "bulk", "--notes",
                        "300", "--attachments", "30", "--attachment-bytes", "200000", "--password",
                        "pw", "--out", vault_});
    ASSERT_EQ(made.exit_code, 0) << made.err;
    fs::create_directory(tmp_);
    fs::create_directory(exports_);
    const ProcessResult reference = run({vault_, scratch_ + "/reference"});
    ASSERT_EQ(reference.exit_code, 0) << reference.err;
    reference_err_ = reference.err;
    expected_ = tree_of(scratch_ + "/reference", FileDetail::ModeAndBytes);
  }

  ProcessOptions options_for(std::vector<std::string> args) {
    ProcessOptions options;
    options.args = std::move(args);
    options.stdin_bytes = "pw\n";
    options.env["TMPDIR"] = tmp_;
    return options;
  }
  ProcessResult run(std::vector<std::string> args) {
    return run_process(VORN_DECRYPT_BINARY, options_for(std::move(args)));
  }

  // Starts a run and stops it (SIGSTOP) as soon as `ready` holds: it stays alive, holding
  // what it holds, until it is continued or killed.
  std::unique_ptr<ChildProcess> start_stopped(std::vector<std::string> args,
                                              const std::function<bool()>& ready) {
    auto child = std::make_unique<ChildProcess>(VORN_DECRYPT_BINARY, options_for(std::move(args)));
    EXPECT_TRUE(child->started());
    child->write_stdin("pw\n");
    child->close_stdin();
    const Clock::time_point deadline = Clock::now() + 60s;
    while (!ready() && Clock::now() < deadline) child->pump(2ms);
    EXPECT_TRUE(ready()) << "the run never got there: " << child->err_so_far();
    EXPECT_EQ(::kill(child->pid(), SIGSTOP), 0);
    return child;
  }

  // A staging tree with a note or folder in it already.
  std::function<bool()> staging_filled() {
    return [this] {
      const std::string staging = entry_starting(exports_, kStagingPrefix);
      return !staging.empty() && !list_names(staging).empty();
    };
  }

  TempDir scratch_dir_{"leftovers-e2e"};
  const std::string& scratch_ = scratch_dir_.path();
  std::string vault_;
  const std::string tmp_ = scratch_ + "/tmp";
  const std::string exports_ = scratch_ + "/exports";
  std::string reference_err_;
  std::map<std::string, std::string> expected_;
};

TEST_F(LeftoversE2e, AKilledExportIsNamedAndRemovedOnlyWithTheOption) {
  std::unique_ptr<ChildProcess> killed =
      start_stopped({vault_, exports_ + "/notes"}, staging_filled());
  ASSERT_EQ(::kill(killed->pid(), SIGKILL), 0);
  EXPECT_EQ(killed->finish().term_signal, SIGKILL);
  const std::string staging = entry_starting(exports_, kStagingPrefix);
  ASSERT_FALSE(staging.empty());
  ASSERT_FALSE(fs::exists(exports_ + "/notes"));
  const auto left = tree_of(staging, FileDetail::ModeAndBytes);
  ASSERT_FALSE(left.empty());

  // On a pipe without the option: named, kept, and the export goes on to the same
  // destination.
  const ProcessResult warned = run({vault_, exports_ + "/notes"});
  EXPECT_EQ(warned.exit_code, 0) << warned.err;
  EXPECT_EQ(warned.err, warning_for(staging) +
                            "vorn-decrypt: left in place; --remove-leftovers removes it\n" +
                            reference_err_);
  EXPECT_EQ(tree_of(staging, FileDetail::ModeAndBytes), left);
  EXPECT_EQ(tree_of(exports_ + "/notes", FileDetail::ModeAndBytes), expected_);

  // With the option: named, removed, and the export is complete.
  fs::remove_all(exports_ + "/notes");
  const ProcessResult removed = run({"--remove-leftovers", vault_, exports_ + "/notes"});
  EXPECT_EQ(removed.exit_code, 0) << removed.err;
  EXPECT_EQ(removed.err,
            warning_for(staging) + "vorn-decrypt: removed " + staging + "\n" + reference_err_);
  EXPECT_EQ(list_names(exports_), std::vector<std::string>{"notes"});
  EXPECT_EQ(tree_of(exports_ + "/notes", FileDetail::ModeAndBytes), expected_);

  // Nothing left: a pipe receives exactly the lines of a run before any leftover.
  const ProcessResult clean = run({vault_, exports_ + "/again"});
  EXPECT_EQ(clean.exit_code, 0);
  EXPECT_EQ(clean.err, reference_err_);
}

TEST_F(LeftoversE2e, ALiveRunsStagingAndTemporaryDirectoryAreNeverLeftovers) {
  const std::string backup = scratch_ + "/vault.vorn-backup";
  const ToolRun packed = pack_container(vault_, backup);
  ASSERT_EQ(packed.exit_code, 0) << packed.err;
  // A container run part-way through its export: its temporary directory and its staging
  // tree both exist, both held.
  std::unique_ptr<ChildProcess> live =
      start_stopped({backup, exports_ + "/live"}, staging_filled());
  const std::string staging = entry_starting(exports_, kStagingPrefix);
  const std::string temp = entry_starting(tmp_, kContainerPrefix);
  ASSERT_FALSE(staging.empty());
  ASSERT_FALSE(temp.empty());

  // Another run beside it, with the option: it names neither and removes neither.
  const ProcessResult beside = run({"--remove-leftovers", vault_, exports_ + "/beside"});
  EXPECT_EQ(beside.exit_code, 0) << beside.err;
  EXPECT_EQ(beside.err, reference_err_);
  EXPECT_TRUE(fs::is_directory(staging));
  EXPECT_TRUE(fs::is_directory(temp));

  // The live run goes on to a complete export and cleans up after itself.
  ASSERT_EQ(::kill(live->pid(), SIGCONT), 0);
  const ProcessResult finished = live->finish();
  EXPECT_EQ(finished.exit_code, 0) << finished.err;
  EXPECT_EQ(tree_of(exports_ + "/live", FileDetail::ModeAndBytes), expected_);
  EXPECT_TRUE(list_names(tmp_).empty());
  EXPECT_EQ(list_names(exports_), (std::vector<std::string>{"beside", "live"}));
}

TEST_F(LeftoversE2e, AKilledContainerRunsTemporaryDirectoryIsNamedAndRemovedWithTheOption) {
  const std::string backup = scratch_ + "/vault.vorn-backup";
  const ToolRun packed = pack_container(vault_, backup);
  ASSERT_EQ(packed.exit_code, 0) << packed.err;
  std::unique_ptr<ChildProcess> killed =
      start_stopped({backup, exports_ + "/notes"}, staging_filled());
  ASSERT_EQ(::kill(killed->pid(), SIGKILL), 0);
  EXPECT_EQ(killed->finish().term_signal, SIGKILL);
  const std::string staging = entry_starting(exports_, kStagingPrefix);
  const std::string temp = entry_starting(tmp_, kContainerPrefix);
  ASSERT_FALSE(staging.empty());
  ASSERT_FALSE(temp.empty());
  ASSERT_TRUE(fs::exists(temp + "/vault.meta"));

  // A check looks in the temporary directory only (it has no destination), and removes
  // nothing.
  ProcessOptions check = options_for({"--check", vault_});
  const ProcessResult checked = run_process(VORN_DECRYPT_BINARY, check);
  EXPECT_EQ(checked.exit_code, 0) << checked.err;
  EXPECT_TRUE(checked.err.starts_with(warning_for(temp) + "Deriving")) << checked.err;
  EXPECT_TRUE(fs::exists(temp + "/vault.meta"));

  // Both are named by the next export beside them, and removed with the option.
  const ProcessResult removed = run({"--remove-leftovers", vault_, exports_ + "/other"});
  EXPECT_EQ(removed.exit_code, 0) << removed.err;
  EXPECT_EQ(removed.err, warning_for(staging) + warning_for(temp) + "vorn-decrypt: removed " +
                             staging + "\nvorn-decrypt: removed " + temp + "\n" + reference_err_);
  EXPECT_TRUE(list_names(tmp_).empty());
  EXPECT_EQ(list_names(exports_), std::vector<std::string>{"other"});
  EXPECT_EQ(tree_of(exports_ + "/other", FileDetail::ModeAndBytes), expected_);
}

// On a terminal the person is asked, after the password: only "y" removes. Ctrl-C at the
// question removes nothing and ends the run by the signal. The leftover is made as a killed
// run leaves it (a directory of that name that no process holds).
TEST_F(LeftoversE2e, OnATerminalOnlyAYesRemoves) {
  struct Case {
    std::string typed;
    bool removed;
    bool interrupted;
  };
  const Case cases[] = {{"y\n", true, false},           {"YES\n", true, false},
                        {"\n", false, false},           {"n\n", false, false},
                        {"yes please\n", false, false}, {"\x03", false, true}};
  int count = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.typed));
    const std::string staging =
        exports_ + "/vorn-decrypt.staging-1-0000000" + std::to_string(count);
    const std::string destination = exports_ + "/notes-" + std::to_string(count++);
    fs::create_directories(staging + "/Work");
    ASSERT_TRUE(write_new_file(staging + "/Work/Plan.md", "plain"));
    TerminalSession session(VORN_DECRYPT_BINARY, {vault_, destination}, {}, {{"TMPDIR", tmp_}});
    ASSERT_TRUE(session.started());
    ASSERT_TRUE(session.wait_for_prompt("Master password: "));
    session.type("pw\n");
    ASSERT_TRUE(session.wait_for(warning_for(staging).substr(0, warning_for(staging).size() - 1) +
                                 "\r\nvorn-decrypt: remove it? [y/N] "))
        << session.screen();
    session.type(c.typed);
    // The wait for the answer ends with the signal (a read that went on waiting would hang).
    if (c.interrupted) {
      ASSERT_TRUE(session.wait_for("unlock cancelled")) << session.screen();
    }
    const int status = session.finish();
    EXPECT_EQ(fs::exists(staging), !c.removed) << session.screen();
    if (c.interrupted) {
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << session.screen();
      EXPECT_FALSE(fs::exists(destination));
    } else {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << session.screen();
      EXPECT_EQ(tree_of(destination, FileDetail::ModeAndBytes), expected_);
      const std::string said = c.removed
                                   ? "vorn-decrypt: removed " + staging
                                   : "vorn-decrypt: left in place; --remove-leftovers removes it";
      EXPECT_NE(session.screen().find(said + "\r\n"), std::string::npos) << session.screen();
    }
    fs::remove_all(staging);
  }
}

}  // namespace
}  // namespace vorn::test
