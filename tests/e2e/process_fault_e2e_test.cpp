// SPDX-License-Identifier: Apache-2.0
// The built program under what the machine around it does: every catchable signal that would
// end it, sent at each phase of a run, and resource limits on the file size, the address
// space and the stack. Invariants, not outputs: the destination is complete (the same tree as
// an undisturbed export) or absent; nothing is left beside it or in the temporary directory;
// the vault is unchanged; a signal ends the program by that signal, a limit by status 1.
// Vaults come from tools/vaultgen with the cheapest key derivation unless a phase needs a
// longer one; skipped without node.

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "tests/support/child_process.h"
#include "tests/support/node_tool.h"
#include "tests/support/oracle.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tree_walk.h"

namespace vorn::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::string_view kStagingPrefix = "vorn-decrypt.staging-";

// Every signal whose default action ends the process and that a program can catch.
const int kEndingSignals[] = {SIGINT,  SIGTERM, SIGHUP,    SIGQUIT, SIGUSR1,
                              SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU};

bool staging_holds(const std::string& exports, std::string_view folder) {
  for (const std::string& name : list_names(exports)) {
    if (!name.starts_with(kStagingPrefix)) continue;
    if (folder.empty()) return true;
    std::error_code error;
    for (const auto& entry : fs::recursive_directory_iterator(exports + "/" + name, error)) {
      if (entry.path().parent_path().filename() == folder) return true;
    }
  }
  return false;
}

class ProcessFaultE2e : public testing::Test {
 protected:
  void SetUp() override {
    VORN_NEED_NODE_TOOLS();
    ASSERT_TRUE(scratch_dir_.ok());
    tmp_ = scratch_ + "/tmp";
    exports_ = scratch_ + "/exports";
    fs::create_directory(tmp_);
    fs::create_directory(exports_);
  }

  std::string generate(const std::vector<std::string>& options, const std::string& name) {
    std::vector<std::string> args = {"--seed",     "5",  "--generation", "NTV8",
                                     "--password", "pw", "--out",        scratch_ + "/" + name};
    args.insert(args.end(), options.begin(), options.end());
    const ToolRun made = generate_vault(args);
    EXPECT_EQ(made.exit_code, 0) << made.err;
    return scratch_ + "/" + name;
  }

  ProcessOptions options_for(const std::string& input, const std::string& destination) {
    ProcessOptions options;
    options.args = {input, destination};
    options.env["TMPDIR"] = tmp_;
    return options;
  }

  // The tree an undisturbed export of `input` gives.
  std::map<std::string, std::string> reference(const std::string& input) {
    const std::string destination = scratch_ + "/reference-" + std::to_string(references_++);
    ProcessOptions options = options_for(input, destination);
    options.stdin_bytes = "pw\n";
    const ProcessResult r = run_process(VORN_DECRYPT_BINARY, options);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return tree_of(destination, FileDetail::ModeAndBytes);
  }

  // The invariants after a run that may have been disturbed; the destination is "out".
  void expect_whole_or_nothing(const ProcessResult& r,
                               const std::map<std::string, std::string>& expected) {
    const std::string destination = exports_ + "/out";
    const bool complete = fs::exists(fs::symlink_status(destination));
    if (complete) {
      EXPECT_EQ(tree_of(destination, FileDetail::ModeAndBytes), expected);
    }
    for (const std::string& name : list_names(exports_)) EXPECT_EQ(name, "out") << r.err;
    EXPECT_TRUE(list_names(tmp_).empty()) << r.err;
    EXPECT_FALSE(r.timed_out);
    if (r.term_signal == 0 && r.exit_code == 0) {
      EXPECT_TRUE(complete) << r.err;
    }
    fs::remove_all(exports_);
    fs::create_directory(exports_);
    fs::remove_all(tmp_);
    fs::create_directory(tmp_);
  }

  TempDir scratch_dir_{"process-fault-e2e"};
  const std::string& scratch_ = scratch_dir_.path();
  std::string tmp_, exports_;
  int references_ = 0;
};

// Each ending signal at each phase of a run. A phase is reached when its sign shows; a run
// that finished before the signal arrived must have finished completely.
TEST_F(ProcessFaultE2e, EverySignalAtEveryPhaseLeavesTheWholeExportOrNothing) {
  // Key derivation long enough to be caught in (256 MiB, 8 passes: about a second).
  const std::string costly = generate(
      {"--memory-kib", "262144", "--passes", "8", "--content", "bulk", "--notes", "20"}, "costly");
  const std::string bulk = generate({"--content", "bulk", "--notes", "300", "--attachments", "16",
                                     "--attachment-bytes", "400000"},
                                    "bulk");
  const std::string container = scratch_ + "/bulk.vorn-backup";
  ASSERT_EQ(pack_container(bulk, container).exit_code, 0);
  const auto costly_tree = reference(costly);
  const auto bulk_tree = reference(bulk);
  const auto costly_before = snapshot_of(costly);
  const auto bulk_before = snapshot_of(bulk);
  const auto container_before = fs::file_size(container);

  struct Phase {
    std::string name;
    std::string input;
    const std::map<std::string, std::string>* expected;
    bool writes_password;  // false: the program is still waiting for it
    std::function<bool(const ChildProcess&)> reached;
  };
  const Phase phases[] = {
      {"credential", costly, &costly_tree, false, [](const ChildProcess&) { return true; }},
      {"key derivation", costly, &costly_tree, true,
       [](const ChildProcess& c) {
         return c.err_so_far().find("Deriving") != std::string::npos &&
                c.err_so_far().find("done") == std::string::npos;
       }},
      {"container extraction", container, &bulk_tree, true,
       [&](const ChildProcess&) { return !list_names(tmp_).empty(); }},
      {"walk", bulk, &bulk_tree, true,
       [&](const ChildProcess&) { return staging_holds(exports_, ""); }},
      {"attachments", bulk, &bulk_tree, true,
       [&](const ChildProcess&) { return staging_holds(exports_, "attachments"); }},
  };
  for (const Phase& phase : phases) {
    for (const int signal_number : kEndingSignals) {
      SCOPED_TRACE(phase.name + ", signal " + std::to_string(signal_number));
      ChildProcess child(VORN_DECRYPT_BINARY, options_for(phase.input, exports_ + "/out"));
      ASSERT_TRUE(child.started());
      if (phase.writes_password) {
        child.write_stdin("pw\n");
        child.close_stdin();
      } else {
        child.pump(100ms);  // started, and reading its standard input
      }
      bool reached = false;
      const auto give_up = std::chrono::steady_clock::now() + 30s;
      while (!reached && std::chrono::steady_clock::now() < give_up) {
        reached = phase.reached(child);
        if (!reached) child.pump(5ms);
      }
      EXPECT_TRUE(reached) << child.err_so_far();
      ASSERT_EQ(::kill(child.pid(), signal_number), 0);
      const ProcessResult r = child.finish();
      EXPECT_TRUE(r.term_signal == signal_number || (r.term_signal == 0 && r.exit_code == 0))
          << r.term_signal << " " << r.exit_code << " " << r.err;
      EXPECT_EQ(r.out.empty(), r.term_signal != 0) << r.out;
      expect_whole_or_nothing(r, *phase.expected);
    }
  }
  EXPECT_EQ(snapshot_of(costly), costly_before);
  EXPECT_EQ(snapshot_of(bulk), bulk_before);
  EXPECT_EQ(fs::file_size(container), container_before);
}

// `ulimit -f` below an attachment's size: the write fails with EFBIG instead of SIGXFSZ
// ending the program, the cause line says so, and the staging tree is removed.
TEST_F(ProcessFaultE2e, AFileSizeLimitFailsTheWriteAndCleansUp) {
  const std::string bulk = generate(
      {"--content", "bulk", "--notes", "30", "--attachments", "4", "--attachment-bytes", "400000"},
      "bulk");
  const std::string container = scratch_ + "/bulk.vorn-backup";
  ASSERT_EQ(pack_container(bulk, container).exit_code, 0);
  const auto before = snapshot_of(bulk);
  for (const std::string& input : {bulk, container}) {
    SCOPED_TRACE(input);
    ProcessOptions options = options_for(input, exports_ + "/out");
    // 256 blocks: 128 KiB or 256 KiB, whichever the shell counts in; below 400,000 bytes.
    options.args = {"-c", "ulimit -f 256 && exec \"$0\" \"$@\"", VORN_DECRYPT_BINARY, input,
                    exports_ + "/out"};
    options.stdin_bytes = "pw\n";
    const ProcessResult r = run_process("/bin/sh", options);
    EXPECT_EQ(r.term_signal, 0) << r.term_signal;
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_NE(r.err.find(": File too large\n"), std::string::npos) << r.err;
    expect_whole_or_nothing(r, {});
    EXPECT_FALSE(fs::exists(exports_ + "/out"));
  }
  EXPECT_EQ(snapshot_of(bulk), before);
}

// `ulimit -n`, from too few descriptors for even the key derivation up to plenty: every run
// ends by status 0 with the whole export or by status 1 with nothing left beside the
// destination or in TMPDIR, never by a signal; the vault is unchanged. (The tree flush holds
// several files open at once, the container and the staging directory stay open all along.)
// Not built with the sanitizers: their runtime opens a pipe to test whether memory can be
// read, and without a free descriptor it reports a checked object as invalid.
#ifndef VORN_SANITIZED_BUILD
TEST_F(ProcessFaultE2e, AnOpenFileLimitEndsTheRunWholeOrWithNothing) {
  const std::string vault = generate(
      {"--content", "bulk", "--notes", "60", "--attachments", "6", "--attachment-bytes", "20000"},
      "files");
  const std::string container = scratch_ + "/files.vorn-backup";
  ASSERT_EQ(pack_container(vault, container).exit_code, 0);
  const auto before = snapshot_of(vault);
  for (const std::string& input : {vault, container}) {
    const std::map<std::string, std::string> expected = reference(input);
    bool exported = false, refused = false;
    for (const int limit : {6, 8, 10, 12, 16, 20, 24, 32, 64, 256}) {
      SCOPED_TRACE(input + ", ulimit -n " + std::to_string(limit));
      ProcessOptions options = options_for(input, exports_ + "/out");
      options.args = {"-c", "ulimit -n " + std::to_string(limit) + " && exec \"$0\" \"$@\"",
                      VORN_DECRYPT_BINARY, input, exports_ + "/out"};
      options.stdin_bytes = "pw\n";
      const ProcessResult r = run_process("/bin/sh", options);
      EXPECT_EQ(r.term_signal, 0) << r.err;
      EXPECT_TRUE(r.exit_code == 0 || r.exit_code == 1) << r.exit_code << ": " << r.err;
      (r.exit_code == 0 ? exported : refused) = true;
      expect_whole_or_nothing(r, expected);
    }
    // The sweep spans both outcomes, or it proves nothing.
    EXPECT_TRUE(exported);
    EXPECT_TRUE(refused);
  }
  EXPECT_EQ(snapshot_of(vault), before);
}
#endif  // VORN_SANITIZED_BUILD

// `ulimit -v` from too small for a 16 MiB attachment up to the first limit that is roomy
// enough: every run ends by status 0 with the whole export or by status 1 with nothing, never
// by a signal; some of them run out of memory and say so. Not built with the sanitizers,
// which reserve terabytes of address space up front and so cannot run under any such limit.
#ifndef VORN_SANITIZED_BUILD
TEST_F(ProcessFaultE2e, AnAddressSpaceLimitEndsTheRunByStatusAndCleansUp) {
  const std::string vault = generate({"--content", "bulk", "--notes", "20", "--attachments", "1",
                                      "--attachment-bytes", "16777216"},
                                     "big");
  const auto expected = reference(vault);
  const auto before = snapshot_of(vault);
  auto run_limited = [&](int mib) {
    ProcessOptions options = options_for(vault, exports_ + "/out");
    options.args = {"-c", "ulimit -v " + std::to_string(mib * 1024) + " && exec \"$0\" \"$@\"",
                    VORN_DECRYPT_BINARY, vault, exports_ + "/out"};
    options.stdin_bytes = "pw\n";
    return run_process("/bin/sh", options);
  };
  // The roomiest limit must export, or the sweep below proves nothing.
  const ProcessResult roomy = run_limited(1024);
  ASSERT_EQ(roomy.exit_code, 0) << "no export under a 1 GiB address-space limit: " << roomy.err;
  fs::remove_all(exports_ + "/out");
  int out_of_memory = 0;
  bool exported = false;
  for (int mib = 16; mib <= 1024 && !exported; mib += 8) {
    SCOPED_TRACE(std::to_string(mib) + " MiB");
    const ProcessResult r = run_limited(mib);
    EXPECT_EQ(r.term_signal, 0) << r.err;
    EXPECT_TRUE(r.exit_code == 0 || r.exit_code == 1) << r.exit_code << " " << r.err;
    if (r.exit_code == 1) {
      EXPECT_FALSE(fs::exists(exports_ + "/out")) << r.err;
      if (r.err.ends_with("vorn-decrypt: out of memory\n")) ++out_of_memory;
    }
    exported = r.exit_code == 0;
    expect_whole_or_nothing(r, expected);
  }
  EXPECT_GT(out_of_memory, 0);
  EXPECT_TRUE(exported);
  EXPECT_EQ(snapshot_of(vault), before);
}

// A small stack (`ulimit -s`): the stack wipe after the run stays inside it, for the usage
// text and for a whole export.
#endif  // VORN_SANITIZED_BUILD

TEST_F(ProcessFaultE2e, ASmallStackLimitIsRespected) {
  const std::string vault = generate({"--content", "bulk", "--notes", "30"}, "vault");
  const auto expected = reference(vault);
  for (const int kib : {256, 200}) {
    SCOPED_TRACE(kib);
    ProcessOptions help;
    help.args = {"-c", "ulimit -s " + std::to_string(kib) + " && exec \"$0\" --help",
                 VORN_DECRYPT_BINARY};
    const ProcessResult usage = run_process("/bin/sh", help);
    EXPECT_EQ(usage.term_signal, 0);
    EXPECT_EQ(usage.exit_code, 0) << usage.err;
    EXPECT_NE(usage.out.find("vorn-decrypt"), std::string::npos);

    ProcessOptions options = options_for(vault, exports_ + "/out");
    options.args = {"-c", "ulimit -s " + std::to_string(kib) + " && exec \"$0\" \"$@\"",
                    VORN_DECRYPT_BINARY, vault, exports_ + "/out"};
    options.stdin_bytes = "pw\n";
    const ProcessResult r = run_process("/bin/sh", options);
    EXPECT_EQ(r.term_signal, 0);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    expect_whole_or_nothing(r, expected);
  }
}

}  // namespace
}  // namespace vorn::test
