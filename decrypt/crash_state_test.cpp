// SPDX-License-Identifier: Apache-2.0
// Crash states of whole runs: the program's run over a generated vault (a vault directory,
// and the same vault packed into a backup container) is recorded call by call, and every
// state a power cut could leave is rebuilt from the recording under three persistence models
// (tests/support/crash_states.h), written into a scratch directory and judged:
//
// - the destination is absent, or present and the same as the run's own tree: the same
//   names, bytes and file times (so nothing partial or missing under the final name);
// - whatever else lies beside the destination was made there by the run (its staging
//   directory or temporary files), never the destination's name;
// - the vault or container is unchanged: the run changed nothing outside its own run
//   directory.
//
// Ordered states (ext4 data=ordered) are explored exhaustively, the weak POSIX model and
// the Windows flush pattern on NTFS by a seeded sample (VORN_CRASH_SAMPLES states per model
// and input, VORN_CRASH_SEED; scripts/crash_explore.sh runs long explorations). The tests
// run in-process, not as end-to-end tests, because the recording Env must sit under the
// program's own calls. Two deliberately broken copies of the export's last step show that
// the explorer reports a real fault with the state that shows it. Vaults come from
// tools/vaultgen; skipped without node.

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "decrypt/run.h"
#include "decrypt/system_run_steps.h"
#include "format/atomic_write.h"
#include "format/attachment_export.h"
#include "format/export_naming.h"
#include "tests/support/crash_states.h"
#include "tests/support/fault_injecting_env.h"
#include "tests/support/fixed_credential_steps.h"
#include "platform/path.h"
#include "tests/support/recording_env.h"
#include "tests/support/run_dir_env.h"
#include "tests/support/oracle.h"
#include "tests/support/files.h"
#include "tests/support/suite_scratch.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tree_walk.h"
#include "tests/support/node_tool.h"

namespace vorn {
namespace {

namespace fs = std::filesystem;
using test::CrashExplorer;
using test::CrashModel;
using test::CrashState;
using test::FaultInjectingEnv;
using test::FaultKind;
using test::FaultPlan;
using test::RecordedKind;
using test::RecordedOp;
using test::RecordingEnv;
using test::RunDirEnv;

constexpr const char* kPassword = "pw";
constexpr std::uint64_t kDefaultSeed = 26;
constexpr std::size_t kDefaultSamples = 400;
constexpr std::size_t kExhaustiveOrderedOps = 2000;

using test::slurp;
using test::snapshot_of;

std::string time_of(const fs::path& p) {
  struct stat info {};
  ::lstat(p.c_str(), &info);
  return std::to_string(info.st_mtim.tv_sec) + "." + std::to_string(info.st_mtim.tv_nsec);
}

// A tree: relative path -> "<dir>", or the file's time and bytes (its time only where
// `with_time` says).
std::map<std::string, std::string> tree_of(
    const fs::path& root, const std::function<bool(const std::string&)>& with_time) {
  std::map<std::string, std::string> tree;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    const std::string name = fs::relative(e.path(), root).string();
    if (e.is_directory()) {
      tree[name] = "<dir>";
    } else {
      tree[name] = (with_time(name) ? time_of(e.path()) : std::string("-")) + " " +
                   std::to_string(fs::file_size(e.path())) + " bytes:" + slurp(e.path());
    }
  }
  return tree;
}

// The first difference between two trees, for the report.
std::string first_difference(const std::map<std::string, std::string>& got,
                             const std::map<std::string, std::string>& want) {
  auto head = [](const std::string& v) { return v.substr(0, v.find(':')); };
  for (const auto& [name, value] : want) {
    auto found = got.find(name);
    if (found == got.end()) return name + " is missing";
    if (found->second != value) {
      if (head(found->second) == head(value)) return name + " has other bytes of the same size";
      return name + " is " + head(found->second) + ", the clean run's " + head(value);
    }
  }
  for (const auto& [name, value] : got) {
    if (!want.contains(name)) return name + " is not in the clean run's tree";
  }
  return "no difference";
}

std::uint64_t setting(const char* name, std::uint64_t fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? std::strtoull(value, nullptr, 10) : fallback;
}

// The export's last step, broken on purpose: the tree is renamed into place without being
// made durable first, or before it is, or by a rename whose parent is never flushed.
enum class BrokenFinish { NoFinalSync, RenameBeforeSync, UnsyncedFinalRename };

std::expected<ExportReport, ExportError> broken_finish(
    BrokenFinish broken, Env& env, const PendingExport& pending, const std::string& vault_dir,
    const SecretBuffer& items_key, const std::array<std::uint8_t, 16>& items_key_id,
    ProgressObserver& observer) {
  if (auto copied = copy_attachments(env, vault_dir, pending.staging_dir, pending.attachments,
                                     items_key, items_key_id, observer, never_cancelled());
      !copied) {
    return std::unexpected(copied.error());
  }
  if (broken == BrokenFinish::UnsyncedFinalRename) (void)env.sync_tree(pending.staging_dir);
  const IoResult<void> renamed =
      broken == BrokenFinish::UnsyncedFinalRename
          ? env.rename_no_replace_unsynced(pending.staging_dir, pending.destination)
          : rename_no_replace(env, pending.staging_dir, pending.destination);
  if (!renamed) {
    return std::unexpected(
        ExportError::from_io(IoOperation::Renaming, pending.staging_dir, renamed.error()));
  }
  if (broken == BrokenFinish::RenameBeforeSync) (void)env.sync_tree(pending.destination);
  ExportReport report;
  report.counts = pending.counts;
  report.attachments = static_cast<std::uint32_t>(pending.attachments.size());
  return report;
}

// The program's steps with the credential given, no signal handler, and the export's last
// step broken when asked.
class CrashSteps final : public test::FixedCredentialSteps {
 public:
  explicit CrashSteps(std::optional<BrokenFinish> broken)
      : FixedCredentialSteps(kPassword), broken_(broken) {}

  std::expected<ExportReport, ExportError> finish_export(
      Env& env, PendingExport pending, const std::string& vault_dir, SecretBuffer items_key,
      const std::array<std::uint8_t, 16>& items_key_id, ProgressObserver& observer) override {
    if (!broken_) {
      return SystemRunSteps::finish_export(env, std::move(pending), vault_dir, std::move(items_key),
                                           items_key_id, observer);
    }
    return broken_finish(*broken_, env, pending, vault_dir, items_key, items_key_id, observer);
  }

 private:
  std::optional<BrokenFinish> broken_;
};

struct Violation {
  std::string state;  // how the crash state came about
  std::string what;
};

class CrashStates : public test::SuiteScratchTest {
 protected:
  struct Recording {
    std::string run_dir;
    std::vector<RecordedOp> ops;
    std::string out, err;
  };

  static void SetUpTestSuite() { make_suite_scratch("crash"); }
  static void TearDownTestSuite() { drop_suite_scratch(); }

  // Notes of both formats in folders, attachments, snapshots, a damaged (undecodable) note;
  // with VORN_CRASH_NOTES=N (scripts/crash_explore.sh) a bulk vault of N notes instead.
  static std::string vault_dir() {
    const std::string vault = path::join(suite_scratch(), "vault");
    if (!fs::exists(vault)) {
      const std::uint64_t notes = setting("VORN_CRASH_NOTES", 0);
      const test::ToolRun made =
          notes == 0 ? test::generate_showcase_vault(vault, kPassword)
                     : test::generate_vault({"--seed", "11", "--generation", "NTV6", "--password",
                                             kPassword, "--content", "bulk", "--notes",
                                             std::to_string(notes), "--attachments", "4",
                                             "--history", "--out", vault});
      EXPECT_EQ(made.exit_code, 0) << made.err;
    }
    return vault;
  }

  static std::string container() {
    const std::string packed = path::join(suite_scratch(), "vault.vorn-backup");
    if (!fs::exists(packed)) {
      const test::ToolRun made = test::pack_container(vault_dir(), packed);
      EXPECT_EQ(made.exit_code, 0) << made.err;
    }
    return packed;
  }

  static std::string destination(const std::string& run_dir) {
    return path::join(run_dir, "out/export");
  }

  // One whole run with --history in a fresh run directory ("<run>/tmp" the system temporary
  // directory, "<run>/out/export" the destination, its parent made by the run), recorded.
  Recording record(const std::string& input, std::optional<BrokenFinish> broken = std::nullopt,
                   std::optional<FaultPlan> fault = std::nullopt) {
    Recording recording;
    recording.run_dir = path::join(suite_scratch(), "run-" + std::to_string(++runs_));
    EXPECT_TRUE(Env::system().create_dir_all(path::join(recording.run_dir, "tmp"), 0700));
    const std::map<std::string, std::string> before = snapshot_of(input);
    RunDirEnv os(path::join(recording.run_dir, "tmp"));
    FaultInjectingEnv faults(os, fault);
    RecordingEnv env(faults);
    CrashSteps steps(broken);
    std::ostringstream out, err;
    Console console{out, err, false};
    const std::vector<std::string> args = {"--history", input, destination(recording.run_dir)};
    const ExitStatus status = run(args, env, console, steps);
    // The showcase's damaged note fails the run, as does a fault; a bulk vault exports whole.
    const bool bulk = setting("VORN_CRASH_NOTES", 0) != 0;
    EXPECT_EQ(status, bulk && !fault ? ExitStatus::Success : ExitStatus::Failure) << err.str();
    recording.out = out.str();
    recording.err = err.str();
    EXPECT_EQ(snapshot_of(input), before) << "the input changed";
    recording.ops = env.take_ops();
    if (!fault) {
      EXPECT_EQ(recording.out, "Exported plaintext to: " + destination(recording.run_dir) + "\n");
    }
    return recording;
  }

  // The destination's parent, the destination's name and every name the run made beside it.
  struct Judge {
    std::string out_relative = "out";
    std::string dest_name = "export";
    std::set<std::string> made_beside;
    std::map<std::string, std::string> reference;  // the complete state's destination
    std::set<std::string> timed;                   // files whose time the run set
    // The recorded index of the final rename, when it returned success: a crash after it
    // must leave the destination in place and complete.
    std::optional<std::size_t> final_rename;
  };

  static std::optional<std::size_t> final_rename_of(const Recording& recording) {
    for (std::size_t i = 0; i < recording.ops.size(); ++i) {
      const RecordedOp& op = recording.ops[i];
      if (op.kind == RecordedKind::Rename && op.to == destination(recording.run_dir) &&
          !op.failed) {
        return i;
      }
    }
    return std::nullopt;
  }

  // The names the run made in the destination's parent, other than the destination.
  static std::set<std::string> made_beside(const Recording& recording, const Judge& judge) {
    std::set<std::string> names;
    const std::string out = path::join(recording.run_dir, judge.out_relative);
    for (const RecordedOp& op : recording.ops) {
      for (const std::string* p : {&op.path, &op.to}) {
        if (path::parent(*p) == out) names.insert(*path::file_name(*p));
      }
    }
    names.erase(judge.dest_name);
    return names;
  }

  Judge judge_for(const CrashExplorer& explorer, const Recording& recording) {
    Judge judge;
    judge.made_beside = made_beside(recording, judge);
    judge.final_rename = final_rename_of(recording);
    for (const RecordedOp& op : recording.ops) {
      if (op.kind == RecordedKind::SetModifiedTime) {
        // Times are set in the staging tree; the same relative name under the destination.
        for (const RecordedOp& rename : recording.ops) {
          if (rename.kind == RecordedKind::Rename && rename.to == destination(recording.run_dir) &&
              op.path.starts_with(rename.path + "/")) {
            judge.timed.insert(op.path.substr(rename.path.size() + 1));
          }
        }
      }
    }
    // The complete state, written out, is the run's own tree: this proves the recording
    // and its replay, and gives the reference with the model's times.
    const std::string complete = path::join(suite_scratch(), "complete-" + std::to_string(runs_));
    EXPECT_TRUE(explorer.materialise(explorer.complete(), complete));
    const auto timed = [&](const std::string& name) { return judge.timed.contains(name); };
    const std::string complete_dest = path::join(complete, "out/export");
    EXPECT_EQ(tree_of(complete_dest, timed), tree_of(destination(recording.run_dir), timed));
    judge.reference = tree_of(complete_dest, [](const std::string&) { return true; });
    (void)Env::system().remove_tree(complete);
    return judge;
  }

  // Writes the state out and judges it.
  std::optional<Violation> check(const CrashExplorer& explorer, const Judge& judge,
                                 const CrashState& state) {
    // Without the destination only names are judged: a long run's many states before its
    // final rename need not be written out.
    const std::string dest = judge.out_relative + "/" + judge.dest_name;
    if (!state.entries.contains(dest)) {
      for (const auto& [name, node] : state.entries) {
        const std::optional<std::string> up = path::parent(name);
        if (up && *up == judge.out_relative &&
            !judge.made_beside.contains(name.substr(up->size() + 1))) {
          return Violation{state.how, name.substr(up->size() + 1) +
                                          " beside the destination was not made by the run"};
        }
      }
      if (judge.final_rename && state.issued > *judge.final_rename) {
        return Violation{state.how, "the destination is absent after its final rename returned"};
      }
      return std::nullopt;
    }
    const std::string dir = path::join(suite_scratch(), "state");
    if (auto made = explorer.materialise(state, dir); !made) {
      (void)Env::system().remove_tree(dir);
      return Violation{state.how, "could not be written: " + made.error().message()};
    }
    std::optional<Violation> found;
    const fs::path out = path::join(dir, judge.out_relative);
    std::error_code ec;
    bool destination_seen = false;
    for (const auto& e : fs::directory_iterator(out, ec)) {
      const std::string name = e.path().filename().string();
      if (name == judge.dest_name) {
        destination_seen = true;
        const auto tree = e.is_directory() && !e.is_symlink()
                              ? tree_of(e.path(), [](const std::string&) { return true; })
                              : std::map<std::string, std::string>{{".", "not a directory"}};
        if (tree != judge.reference) {
          found = Violation{state.how, "the destination differs from the clean run's: " +
                                           first_difference(tree, judge.reference)};
        }
      } else if (!judge.made_beside.contains(name)) {
        found = Violation{state.how, name + " beside the destination was not made by the run"};
      }
      if (found) break;
    }
    if (!found && !destination_seen && judge.final_rename && state.issued > *judge.final_rename) {
      found = Violation{state.how, "the destination is absent after its final rename returned"};
    }
    (void)Env::system().remove_tree(dir);
    return found;
  }

  // Every ordered crash point of a short recording; on a long one, every crash point near a
  // flush or the final rename and `samples` between them.
  static std::optional<test::OrderedSampling> ordered_sampling(const CrashExplorer& explorer,
                                                               std::size_t samples,
                                                               std::uint64_t seed) {
    if (explorer.op_count() <= kExhaustiveOrderedOps) return std::nullopt;
    return test::OrderedSampling{48, samples, seed};
  }

  struct Exploration {
    std::size_t ops = 0;
    std::map<CrashModel, std::size_t> states;
    std::vector<Violation> violations;
  };

  // Every ordered state and `samples` states of each other model; stops a model at its first
  // violation.
  Exploration explore(const Recording& recording, std::size_t samples, std::uint64_t seed) {
    CrashExplorer explorer(recording.ops, recording.run_dir, {"tmp"});
    EXPECT_TRUE(explorer.outside_root().empty()) << explorer.outside_root().front();
    const Judge judge = judge_for(explorer, recording);
    Exploration result;
    result.ops = explorer.op_count();
    auto visit = [&](const CrashState& state) {
      std::optional<Violation> violation = check(explorer, judge, state);
      if (violation) result.violations.push_back(std::move(*violation));
      return !violation;
    };
    result.states[CrashModel::OrderedMetadata] =
        explorer.for_each_ordered(visit, ordered_sampling(explorer, samples, seed));
    for (const CrashModel model : {CrashModel::WeakPosix, CrashModel::WindowsNtfs}) {
      result.states[model] = explorer.sample(model, seed, samples, visit);
    }
    return result;
  }

  void report(const std::string& name, const Exploration& e, double seconds) {
    std::cout << "[ crash    ] " << name << ": " << e.ops << " operations recorded; states: ";
    for (const auto& [model, n] : e.states) {
      std::cout << test::crash_model_name(model) << " " << n << ", ";
    }
    std::cout << e.violations.size() << " violation(s); " << seconds << " s\n";
    for (const Violation& v : e.violations) {
      std::cout << "[ crash    ]   " << v.state << "\n[ crash    ]     -> " << v.what << "\n";
    }
  }

  void explore_clean(const std::string& name, const std::string& input) {
    const auto started = std::chrono::steady_clock::now();
    const Recording recording = record(input);
    const Exploration e = explore(recording, setting("VORN_CRASH_SAMPLES", kDefaultSamples),
                                  setting("VORN_CRASH_SEED", kDefaultSeed));
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
    report(name, e, took.count());
    EXPECT_TRUE(e.violations.empty())
        << e.violations.front().state << ": " << e.violations.front().what;
    EXPECT_GT(e.states.at(CrashModel::OrderedMetadata), e.ops / 2);
  }

  static int runs_;
};

int CrashStates::runs_ = 0;

TEST_F(CrashStates, NoCrashStateOfAVaultDirectoryExportBreaksTheDestination) {
  explore_clean("vault directory", vault_dir());
}

TEST_F(CrashStates, NoCrashStateOfAContainerExportBreaksTheDestination) {
  explore_clean("container", container());
}

TEST_F(CrashStates, AnExportRenamedIntoPlaceBeforeItsTreeIsDurableIsCaught) {
  const std::vector<CrashModel> all = {CrashModel::OrderedMetadata, CrashModel::WeakPosix,
                                       CrashModel::WindowsNtfs};
  const struct {
    BrokenFinish broken;
    const char* name;
    std::vector<CrashModel> models;  // each finds the fault on its own
    const char* what;                // the violation it reports
  } cases[] = {
      {BrokenFinish::NoFinalSync, "no final sync", all, "the destination differs"},
      {BrokenFinish::RenameBeforeSync, "rename before the sync", all, "the destination differs"},
      // Only a model that may lose an unflushed rename sees it: the Windows rename is always
      // written through, and ordered metadata keeps every rename issued.
      {BrokenFinish::UnsyncedFinalRename,
       "final rename left unflushed",
       {CrashModel::WeakPosix},
       "the destination is absent after its final rename returned"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Recording recording = record(vault_dir(), c.broken);
    CrashExplorer explorer(recording.ops, recording.run_dir, {"tmp"});
    const Judge judge = judge_for(explorer, recording);
    for (const CrashModel model : c.models) {
      SCOPED_TRACE(test::crash_model_name(model));
      std::optional<Violation> first;
      auto visit = [&](const CrashState& state) {
        first = check(explorer, judge, state);
        return !first;
      };
      if (model == CrashModel::OrderedMetadata) {
        explorer.for_each_ordered(visit);
      } else {
        explorer.sample(model, kDefaultSeed, kDefaultSamples, visit);
      }
      ASSERT_TRUE(first.has_value());
      std::cout << "[ crash    ] " << c.name << ": " << first->state << "\n[ crash    ]   -> "
                << first->what << "\n";
      EXPECT_NE(first->what.find(c.what), std::string::npos) << first->what;
      EXPECT_NE(first->state.find("crash after"), std::string::npos) << first->state;
    }
  }
}

// The end of a run is explored whole under the sampled models, so a missing tree flush, or a
// tree flush that skips one note or the staging directory's own entries, is found by every
// seed, however few states are drawn (a folder's entries only by the model that may lose them:
// the Windows pattern takes directory flushes as refused).
TEST_F(CrashStates, AMissingOrIncompleteTreeFlushIsFoundByEverySeed) {
  const Recording unsynced = record(vault_dir(), BrokenFinish::NoFinalSync);
  const Recording clean = record(vault_dir());
  // One note of the clean run, by the name it was created under in the staging tree.
  std::string note;
  {
    const CrashExplorer whole(clean.ops, clean.run_dir, {"tmp"});
    for (const auto& [name, node] : whole.complete().entries) {
      if (!node.dir && name.starts_with("out/export/") && name.ends_with(".md")) {
        for (const RecordedOp& op : clean.ops) {
          if (op.kind == RecordedKind::CreateFile && op.file == node.file) note = op.path;
        }
        break;
      }
    }
  }
  ASSERT_FALSE(note.empty());
  std::string staging;
  for (const RecordedOp& op : clean.ops) {
    if (staging.empty() && op.kind == RecordedKind::MakeDir &&
        op.path.find("/vorn-decrypt.staging-") != std::string::npos) {
      staging = op.path;
    }
  }
  ASSERT_FALSE(staging.empty());
  const std::vector<CrashModel> both = {CrashModel::WeakPosix, CrashModel::WindowsNtfs};
  const struct {
    const char* name;
    const Recording& recording;
    std::set<std::string> missed;
    std::vector<CrashModel> models;
  } cases[] = {{"no tree flush", unsynced, {}, both},
               {"one note left unflushed", clean, {note}, both},
               {"the staging directory's entries left unflushed",
                clean,
                {staging},
                {CrashModel::WeakPosix}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const CrashExplorer explorer(c.recording.ops, c.recording.run_dir, {"tmp"}, c.missed);
    const Judge judge = judge_for(explorer, c.recording);
    for (const CrashModel model : c.models) {
      for (std::uint64_t seed = 1; seed <= setting("VORN_CRASH_SEEDS", 5); ++seed) {
        SCOPED_TRACE(std::string(test::crash_model_name(model)) + ", seed " + std::to_string(seed));
        std::optional<Violation> first;
        explorer.sample(model, seed, 1, [&](const CrashState& state) {
          first = check(explorer, judge, state);
          return !first;
        });
        ASSERT_TRUE(first.has_value());
        EXPECT_NE(first->what.find("the destination differs"), std::string::npos) << first->what;
      }
    }
  }
}

// The final rename moved the tree into place but could not make that durable (the flush of
// the destination's parent failed), so the run fails and takes its export away again.
// Removing the tree goes entry by entry: a crash part-way must not leave part of the export
// under the destination's name.
TEST_F(CrashStates, AnExportTakenBackAfterAFailedFinalFlushIsNeverLeftPartial) {
  const Recording clean = record(vault_dir());
  CrashExplorer clean_explorer(clean.ops, clean.run_dir, {"tmp"});
  Judge judge = judge_for(clean_explorer, clean);
  std::size_t renames = 0;
  for (const RecordedOp& op : clean.ops) renames += op.kind == RecordedKind::Rename ? 1 : 0;

  const Recording failed =
      record(vault_dir(), std::nullopt, FaultPlan{FaultKind::Rename, renames, EIO, true});
  EXPECT_EQ(failed.out, "");
  EXPECT_NE(failed.err.find("export failed"), std::string::npos) << failed.err;
  EXPECT_FALSE(fs::exists(fs::symlink_status(destination(failed.run_dir))));
  judge.made_beside = made_beside(failed, judge);
  judge.final_rename = final_rename_of(failed);  // none: the rename reported its failure
  EXPECT_FALSE(judge.final_rename.has_value());
  CrashExplorer explorer(failed.ops, failed.run_dir, {"tmp"});
  std::vector<Violation> violations;
  auto visit = [&](const CrashState& state) {
    if (std::optional<Violation> v = check(explorer, judge, state)) violations.push_back(*v);
    return violations.empty();
  };
  const std::size_t ordered = explorer.for_each_ordered(visit);
  const std::size_t weak =
      explorer.sample(CrashModel::WeakPosix, kDefaultSeed, kDefaultSamples, visit);
  const std::size_t windows =
      explorer.sample(CrashModel::WindowsNtfs, kDefaultSeed, kDefaultSamples, visit);
  std::cout << "[ crash    ] failed final flush: " << explorer.op_count() << " operations, "
            << ordered << " ordered, " << weak << " weak and " << windows << " Windows states\n";
  for (const Violation& v : violations) ADD_FAILURE() << v.state << "\n  -> " << v.what;
}

}  // namespace
}  // namespace vorn
