// SPDX-License-Identifier: Apache-2.0
// The export's durability and the vault's safety, checked on the system calls the built
// program makes (recorded by strace), below its own Env: whatever the Env claims, the kernel
// must have been asked to
// - make every file and directory of the staging tree durable before the final rename (one
//   syncfs of its file system after the tree's last change, or an fsync of each file after
//   its data and of each directory after its entries);
// - flush the destination's parent after the final rename;
// - open the vault read-only and never write, truncate, rename, remove, create or retime
//   anything in it.
// The same recorded order is then replayed by the crash-state explorer under its three models
// (written bytes stood in for by their count): no crash state holds a partial destination, and
// none after the final rename returned lacks it. Vaults come from tools/vaultgen; skipped
// without node or strace.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/crash_states.h"
#include "tests/support/node_tool.h"
#include "tests/support/oracle.h"
#include "tests/support/syscall_trace.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tree_walk.h"

namespace vorn::test {
namespace {

namespace fs = std::filesystem;

std::string parent_of(const std::string& p) { return p.substr(0, p.rfind('/')); }

// Where each entry stands, by its current path, as the calls are replayed.
struct Entry {
  long data = -1;     // the last change of its bytes, size, mode or time
  long named = -1;    // the last creation of, or rename into, its name
  long entries = -1;  // a directory: the last change of its entries
  long synced = -1;   // the last fsync or fdatasync of it
};

// The entries under `staging` not durable when the call `final_rename` was made, with why.
std::vector<std::string> not_durable(const std::vector<SyscallEvent>& events,
                                     const std::string& staging, std::size_t final_rename) {
  std::map<std::string, Entry> at;
  long last_syncfs = -1;
  for (std::size_t k = 0; k < final_rename; ++k) {
    const SyscallEvent& e = events[k];
    const long i = static_cast<long>(k);
    if (e.result < 0) continue;
    const std::string& n = e.name;
    if (((n == "open" || n == "openat") && e.flags.find("O_CREAT") != std::string::npos) ||
        n == "mkdir") {
      at[e.path] = Entry{i, i, -1, -1};
      at[parent_of(e.path)].entries = i;
    } else if (n == "rename" || n == "renameat" || n == "renameat2") {
      std::map<std::string, Entry> moved;
      for (auto it = at.begin(); it != at.end();) {
        if (within(it->first, e.path)) {
          moved[e.to + it->first.substr(e.path.size())] = it->second;
          it = at.erase(it);
        } else {
          ++it;
        }
      }
      at.insert(moved.begin(), moved.end());
      at[e.to].named = i;
      at[parent_of(e.path)].entries = i;
      at[parent_of(e.to)].entries = i;
    } else if (n == "unlink" || n == "rmdir") {
      at.erase(e.path);
      at[parent_of(e.path)].entries = i;
    } else if (n == "fsync" || n == "fdatasync") {
      at[e.path].synced = i;
    } else if (n == "syncfs") {
      if (within(e.path, parent_of(staging))) last_syncfs = i;
    } else if (changes_file(e) && !e.path.empty() && !opens_for_writing(e)) {
      at[e.path].data = i;
    }
  }
  std::vector<std::string> missing;
  for (const auto& [name, entry] : at) {
    if (!within(name, staging)) continue;
    const long changed = std::max({entry.data, entry.named, entry.entries});
    if (last_syncfs > changed) continue;
    const bool own = entry.synced > std::max(entry.data, entry.entries);
    const bool in_parent = name == staging || at[parent_of(name)].synced > entry.named;
    if (own && in_parent) continue;
    missing.push_back(name.substr(staging.size()) +
                      (own ? ": its name" : ": its bytes or entries"));
  }
  return missing;
}

class SyscallTrace : public testing::Test {
 protected:
  void SetUp() override {
    VORN_NEED_NODE_TOOLS();
    if (!fs::exists("/usr/bin/strace")) GTEST_SKIP() << "needs strace (scripts/setup.sh)";
    ASSERT_TRUE(scratch_dir_.ok());
  }

  struct Traced {
    std::vector<SyscallEvent> events;
    std::string vault, destination, staging;
    std::optional<std::size_t> final_rename;  // index in events
    ProcessResult run;
  };

  Traced trace_export() {
    Traced t;
    t.vault = scratch_ + "/vault";
    const ToolRun made = generate_showcase_vault(t.vault, "pw");
    EXPECT_EQ(made.exit_code, 0) << made.err;
    fs::create_directories(scratch_ + "/run/out");
    t.destination = scratch_ + "/run/out/export";
    const std::string log = scratch_ + "/trace.log";
    ProcessOptions options;
    options.args = {"-f",
                    "-qq",
                    "-y",
                    "-s",
                    "0",
                    "-e",
                    std::string("trace=") + kTracedCalls,
                    "-o",
                    log,
                    "--",
                    VORN_DECRYPT_BINARY,
                    "--history",
                    t.vault,
                    t.destination};
    options.stdin_bytes = "pw\n";
    options.env["TMPDIR"] = scratch_ + "/run/tmp";
    // The leak checker cannot run under ptrace: in a sanitizer build it would end the traced
    // program with its own fatal error. Every other sanitizer check stays on.
    const char* asan = std::getenv("ASAN_OPTIONS");
    options.env["ASAN_OPTIONS"] =
        std::string(asan ? asan : "") + (asan && *asan ? ":" : "") + "detect_leaks=0";
    fs::create_directories(scratch_ + "/run/tmp");
    t.run = run_process("/usr/bin/strace", options);
    t.events = read_syscall_trace(log);
    for (std::size_t i = 0; i < t.events.size(); ++i) {
      const SyscallEvent& e = t.events[i];
      if (e.name.starts_with("rename") && e.to == t.destination && e.result == 0) {
        t.final_rename = i;
        t.staging = e.path;
      }
    }
    return t;
  }

  TempDir scratch_dir_{"syscall-trace"};
  const std::string& scratch_ = scratch_dir_.path();
};

TEST_F(SyscallTrace, TheExportIsDurableBeforeItsRenameAndItsParentAfterAndTheVaultUntouched) {
  const Traced t = trace_export();
  EXPECT_EQ(t.run.exit_code, 1) << t.run.err;  // the showcase's damaged note
  ASSERT_TRUE(fs::is_directory(t.destination)) << t.run.err;
  ASSERT_TRUE(t.final_rename.has_value()) << "no rename to the destination was traced";
  ASSERT_GT(t.events.size(), 20u);

  // Durable before the rename: every entry of the staging tree, the tree's root included.
  EXPECT_EQ(not_durable(t.events, t.staging, *t.final_rename), std::vector<std::string>{});

  // The destination's parent flushed after the rename.
  bool parent_flushed = false;
  for (std::size_t i = *t.final_rename + 1; i < t.events.size(); ++i) {
    const SyscallEvent& e = t.events[i];
    parent_flushed |= e.result == 0 &&
                      (e.name == "fsync" || e.name == "fdatasync" || e.name == "syncfs") &&
                      e.path == parent_of(t.destination);
  }
  EXPECT_TRUE(parent_flushed) << "no fsync of " << parent_of(t.destination) << " after the rename";

  // The vault: opened read-only, nothing in it changed; the calls that read it are there.
  std::size_t vault_reads = 0;
  std::vector<std::string> vault_changes;
  for (const SyscallEvent& e : t.events) {
    const bool inside = within(e.path, t.vault) || (!e.to.empty() && within(e.to, t.vault));
    if (!inside) continue;
    vault_reads += e.name.starts_with("open") ? 1 : 0;
    if (changes_file(e)) {
      vault_changes.push_back(e.name + " " + e.flags + " " + e.path.substr(t.vault.size()) +
                              (e.to.empty() ? "" : " -> " + e.to));
    }
  }
  EXPECT_EQ(vault_changes, std::vector<std::string>{});
  EXPECT_GT(vault_reads, 3u);
}

TEST_F(SyscallTrace, NoCrashStateOfTheTracedOrderBreaksTheDestination) {
  const Traced t = trace_export();
  ASSERT_TRUE(t.final_rename.has_value()) << t.run.err;
  const std::vector<RecordedOp> ops = recorded_ops(t.events);
  const std::string root = scratch_ + "/run";
  CrashExplorer explorer(ops, root, {"out", "tmp"});
  std::optional<std::size_t> final_rename;
  for (std::size_t i = 0; i < ops.size(); ++i) {
    if (ops[i].kind == RecordedKind::Rename && ops[i].to == t.destination) final_rename = i;
  }
  ASSERT_TRUE(final_rename.has_value());
  const std::string prefix = "out/export";
  auto destination_of = [&](const CrashState& s) {
    std::map<std::string, CrashNode> out;
    for (const auto& [name, node] : s.entries) {
      if (within(name, prefix)) out[name] = node;
    }
    return out;
  };
  const auto complete = destination_of(explorer.complete());
  ASSERT_FALSE(complete.empty());
  std::vector<std::string> violations;
  auto visit = [&](const CrashState& s) {
    const auto got = destination_of(s);
    if (!got.empty() && got != complete) violations.push_back(s.how + ": a partial destination");
    if (got.empty() && s.issued > *final_rename) {
      violations.push_back(s.how + ": no destination after its final rename returned");
    }
    return violations.empty();
  };
  std::optional<OrderedSampling> sampling;
  if (explorer.op_count() > 2000) sampling = OrderedSampling{48, 400, 26};
  const std::size_t ordered = explorer.for_each_ordered(visit, sampling);
  const std::size_t weak = explorer.sample(CrashModel::WeakPosix, 26, 400, visit);
  const std::size_t windows = explorer.sample(CrashModel::WindowsNtfs, 26, 400, visit);
  std::cout << "[ trace    ] " << t.events.size() << " calls, " << ops.size() << " replayed; "
            << ordered << " ordered, " << weak << " weak, " << windows << " Windows states\n";
  EXPECT_EQ(violations, std::vector<std::string>{});
}

}  // namespace
}  // namespace vorn::test
