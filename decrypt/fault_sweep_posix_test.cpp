// SPDX-License-Identifier: Apache-2.0
// Whole runs of the program over a generated vault (a vault directory and the same vault
// packed into a backup container), each with one file-system call failed: for every kind of
// call and every call of that kind that a clean run makes, the Nth fails with ENOSPC, and a
// spread of them with EIO and EACCES. Every run must end as the failure of that step says:
// status 1 with exactly one line naming the failure, no destination, no staging directory,
// nothing left in the temporary directory and the vault untouched; or, where the failing
// step only warns or is ignored (a file time, the optional preferences, the removal of the
// temporary directory), the complete export. The counts come from a clean counting run, so
// a change in how many calls a run makes changes the sweep, never breaks it. Vaults come
// from tools/vaultgen; skipped without node.

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "decrypt/run.h"
#include "decrypt/system_run_steps.h"
#include "tests/support/fault_injecting_env.h"
#include "tests/support/fixed_credential_steps.h"
#include "platform/path.h"
#include "tests/support/files.h"
#include "tests/support/oracle.h"
#include "tests/support/run_dir_env.h"
#include "tests/support/suite_scratch.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tree_walk.h"
#include "tests/support/node_tool.h"

namespace vorn {
namespace {

namespace fs = std::filesystem;
using test::FaultCall;
using test::FaultInjectingEnv;
using test::FaultKind;
using test::FaultPlan;
using test::RunDirEnv;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

const std::string kProgress = "Deriving the vault key (Argon2id, ~1-3 s)... done\n";
constexpr const char* kCapturesNotice =
    "vorn-decrypt: watch-dictated notes in captures/ cannot be opened here (sealed under a "
    "device-local key); recover them from inside the app on the device that made them\n";
constexpr const char* kPassword = "pw";

using test::list_names;
using test::slurp;
using test::snapshot_of;
using test::tree_of;

// The program's own steps, each telling the env which step of the run is calling; the
// credential comes from the test and no signal handler is installed in the test process.
class LabelledSteps final : public test::FixedCredentialSteps {
 public:
  explicit LabelledSteps(FaultInjectingEnv& env) : FixedCredentialSteps(kPassword), env_(env) {}

  std::expected<BackupContainer, ContainerError> open_backup_container(
      Env& e, const std::string& p, ContainerCheck check) override {
    env_.set_label("open");
    auto result = SystemRunSteps::open_backup_container(e, p, check);
    env_.set_label("temp dir");
    return result;
  }
  std::expected<void, ContainerError> extract_backup_container(Env& e, const BackupContainer& m,
                                                               const std::string& target) override {
    env_.set_label("extract");
    return SystemRunSteps::extract_backup_container(e, m, target);
  }
  std::expected<UnlockedKeys, UnlockError> unlock(Env& e, std::ostream& err, CredentialKind kind,
                                                  const std::string& root,
                                                  const SecretBuffer& credential) override {
    env_.set_label("unlock");
    return SystemRunSteps::unlock(e, err, kind, root, credential);
  }
  std::expected<PendingExport, ExportError> export_vault(Env& e, const ExportRequest& request,
                                                         ProgressObserver& observer) override {
    env_.set_label("walk");
    return SystemRunSteps::export_vault(e, request, observer);
  }
  std::expected<ExportReport, ExportError> finish_export(Env& e, PendingExport pending,
                                                         const std::string& vault, SecretBuffer key,
                                                         const std::array<std::uint8_t, 16>& key_id,
                                                         ProgressObserver& observer) override {
    env_.set_label("finish");
    return SystemRunSteps::finish_export(e, std::move(pending), vault, std::move(key), key_id,
                                         observer);
  }
  void report_device_sealed_items(Env& e, std::ostream& err, const std::string& root) override {
    env_.set_label("notice");
    SystemRunSteps::report_device_sealed_items(e, err, root);
    env_.set_label("cleanup");  // what follows is the removal of the temporary directory
  }

 private:
  FaultInjectingEnv& env_;
};

struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
  std::vector<FaultCall> calls;
};

// A call's path with what differs between runs replaced: the run directory, the random
// temp dir name, and the counter of temporary file names.
std::string stable_path(const std::string& p, const std::string& run_dir) {
  std::string text = p.starts_with(run_dir) ? "<run>" + p.substr(run_dir.size()) : p;
  constexpr std::string_view kTempDir = "vorn-decrypt-container-";
  if (const std::size_t at = text.find(kTempDir); at != std::string::npos) {
    text.replace(at + kTempDir.size(), 36, "*");  // the UUID
  }
  // "vorn-decrypt.staging-<pid>-<random hex>": the random bits differ from run to run.
  constexpr std::string_view kStaging = "vorn-decrypt.staging-";
  if (const std::size_t at = text.find(kStaging); at != std::string::npos) {
    const std::size_t end = std::min(text.find('/', at), text.size());
    text.replace(at + kStaging.size(), end - at - kStaging.size(), "*");
  }
  if (text.ends_with("].tmp")) {  // "[<pid>-<counter>].tmp"
    const std::size_t open = text.rfind('[');
    if (open != std::string::npos) text.replace(open, std::string::npos, "[*].tmp");
  }
  return text;
}

enum class Leaves {
  Nothing,            // no destination, no staging, nothing in the temp dir
  Export,             // the complete export, nothing in the temp dir
  ExportLessFolders,  // the export without the folders only the preferences name
  ExportAndTempDir,   // the complete export, and the temp dir the warning names
};

struct Expected {
  int status = 1;
  std::string out;
  std::string err;  // without the cause line
  Leaves leaves = Leaves::Nothing;
  bool cause = false;  // a cause line follows the failure line
};

// Whether a cause names the failed call's path: the path itself, its directory or one below
// it (directories made on the way), or a file beside it (a temporary file's target).
bool names_the_failed_path(const std::string& named, const std::string& failed) {
  const auto at_or_below = [](const std::string& inner, const std::string& outer) {
    return inner == outer || inner.starts_with(outer + "/");
  };
  return at_or_below(named, failed) || at_or_below(failed, named) ||
         path::parent(named) == path::parent(failed);
}

// Every cause line ("vorn-decrypt: cause: <operation> <path>: <reason>") says something the
// line before it does not: that line never says "<path>: <reason>" itself. (A line about a
// folder whose ancestor's flush failed names the ancestor only as part of its own path.)
void expect_no_repeated_cause(const std::string& err) {
  constexpr std::string_view kCause = "vorn-decrypt: cause: ";
  std::vector<std::string> lines;
  for (std::size_t start = 0; start < err.size();) {
    const std::size_t end = std::min(err.find('\n', start), err.size());
    lines.push_back(err.substr(start, end - start));
    start = end + 1;
  }
  for (std::size_t i = 1; i < lines.size(); ++i) {
    if (!lines[i].starts_with(kCause)) continue;
    const std::string rest = lines[i].substr(kCause.size());
    const std::size_t path_at = rest.find(' ') + 1;
    const std::size_t reason_at = rest.rfind(": ");
    ASSERT_NE(reason_at, std::string::npos) << lines[i];
    const std::string named = rest.substr(path_at, reason_at - path_at);
    const std::string reason = rest.substr(reason_at + 2);
    EXPECT_EQ(lines[i - 1].find(named + ": " + reason), std::string::npos) << "repeated:\n"
                                                                           << lines[i - 1] << '\n'
                                                                           << lines[i];
  }
}

class FaultSweep : public test::SuiteScratchTest {
 protected:
  struct Input {
    std::string name;
    std::string path;                           // given to the program
    std::map<std::string, std::string> before;  // the input as it was
    bool container = false;
    std::string summary;  // the lines of a clean run after the key derivation
  };
  struct Baseline {
    Outcome outcome;
    std::map<std::string, std::string> tree;
    std::string run_dir;
  };

  static void SetUpTestSuite() { make_suite_scratch("fault-sweep"); }
  static void TearDownTestSuite() { drop_suite_scratch(); }

  // The showcase vault with snapshots, embedded attachments, preference folders, damaged
  // items and a device-sealed item, made once per test program.
  static std::string vault_dir() {
    const std::string vault = path::join(suite_scratch(), "vault");
    if (!fs::exists(vault)) {
      const test::ToolRun made = test::generate_showcase_vault(vault, kPassword);
      EXPECT_EQ(made.exit_code, 0) << made.err;
      fs::create_directory(vault + "/captures");
      std::ofstream(vault + "/captures/memo") << "sealed on the watch";
    }
    return vault;
  }

  Input directory_input() {
    Input input{"vault directory",
                vault_dir(),
                {},
                false,
                std::string(kCapturesNotice) +
                    "vorn-decrypt: exported 6 note(s), 2 attachment(s), 8 folder(s), 1 trashed, 1 "
                    "snapshot(s), 2 failed\nvorn-decrypt: 2 item(s) could not be decrypted; see "
                    "_undecodable/ and _FAILED.txt\n"};
    input.before = snapshot_of(input.path);
    return input;
  }

  Input container_input() {
    const std::string packed = path::join(suite_scratch(), "vault.vorn-backup");
    if (!fs::exists(packed)) {
      const test::ToolRun made = test::pack_container(vault_dir(), packed);
      EXPECT_EQ(made.exit_code, 0) << made.err;
    }
    // A container holds only vault files: the snapshot whose name is not a note's and the
    // device-sealed item are left out, so one item fewer fails and there is no notice.
    Input input{"container",
                packed,
                {},
                true,
                "vorn-decrypt: exported 6 note(s), 2 attachment(s), 8 folder(s), 1 trashed, 0 "
                "snapshot(s), 1 failed\nvorn-decrypt: 1 item(s) could not be decrypted; see "
                "_undecodable/ and _FAILED.txt\n"};
    input.before = snapshot_of(packed);
    return input;
  }

  // One whole run in a fresh run directory: "<run>/tmp" is the system temporary directory
  // and "<run>/out/export" the destination (its parent made by the run).
  Outcome run_once(const Input& input, const std::optional<FaultPlan>& plan,
                   const std::string& run_dir) {
    EXPECT_TRUE(Env::system().create_dir_all(path::join(run_dir, "tmp"), 0700).has_value());
    RunDirEnv os(path::join(run_dir, "tmp"));
    FaultInjectingEnv env(os, plan);
    env.set_label("prepare");
    LabelledSteps steps(env);
    std::ostringstream out, err;
    Console console{out, err, false};
    const std::vector<std::string> args = {"--history", input.path, destination(run_dir)};
    const ExitStatus status = run(args, env, console, steps);
    return Outcome{static_cast<int>(status), out.str(), err.str(), env.calls()};
  }

  static std::string destination(const std::string& run_dir) {
    return path::join(run_dir, "out/export");
  }

  std::string next_run_dir() {
    return path::join(suite_scratch(), "run-" + std::to_string(++runs_));
  }

  // The clean run every count and expectation is taken from.
  Baseline counting_run(const Input& input) {
    Baseline base;
    base.run_dir = next_run_dir();
    base.outcome = run_once(input, std::nullopt, base.run_dir);
    const std::string dest = destination(base.run_dir);
    EXPECT_EQ(base.outcome.out, "Exported plaintext to: " + dest + "\n");
    EXPECT_EQ(base.outcome.err, kProgress + input.summary);
    EXPECT_EQ(base.outcome.status, 1);
    if (fs::exists(dest)) base.tree = tree_of(dest);
    EXPECT_TRUE(list_names(path::join(base.run_dir, "tmp")).empty());

    // The env sees every kind of call a run makes: a kind that a new Env call bypasses
    // (one the env does not override) shows here as missing, not as a thinner sweep.
    std::set<FaultKind> seen;
    std::set<std::string> temp_files, renamed;
    for (const FaultCall& call : base.outcome.calls) {
      seen.insert(call.kind);
      if (call.kind == FaultKind::Create && call.path.ends_with(".tmp")) {
        temp_files.insert(call.path);
      }
      if (call.kind == FaultKind::Rename) renamed.insert(call.path);
    }
    for (const FaultKind kind :
         {FaultKind::Create, FaultKind::Write, FaultKind::Sync, FaultKind::Close, FaultKind::Rename,
          FaultKind::Mkdir, FaultKind::SetTime, FaultKind::List, FaultKind::Read}) {
      EXPECT_TRUE(seen.contains(kind)) << "no " << test::fault_kind_name(kind) << " call";
    }
    for (const std::string& temp : temp_files) {
      EXPECT_TRUE(renamed.contains(temp)) << "the rename of " << temp << " was not seen";
    }
    return base;
  }

  // What a run whose `failed` call failed with `code` must end with.
  // input_looked_at_again: the counting run looked at the same path again before the unlock.
  Expected expected_for(const FaultCall& failed, int code, const Input& input, const Baseline& base,
                        const std::string& run_dir, bool input_looked_at_again) {
    const std::string system_text = IoError::from_errno(code).message();
    const std::string dest = destination(run_dir);
    Expected done{base.outcome.status, "Exported plaintext to: " + dest + "\n", base.outcome.err,
                  Leaves::Export};
    // A failure whose line says it all; an I/O failure: its line, then the cause line.
    auto fails = [](std::string line) { return Expected{1, "", std::move(line) + "\n"}; };
    auto fails_on_io = [](std::string line) {
      return Expected{1, "", std::move(line) + "\n", Leaves::Nothing, true};
    };
    const std::string& step = failed.label;
    const FaultKind kind = failed.kind;

    // The notice is skipped when its folder cannot be looked at or listed.
    if (step == "notice") {
      const std::size_t notice = done.err.find(kCapturesNotice);
      if (failed.path.ends_with("/captures") && notice != std::string::npos) {
        done.err.erase(notice, std::string_view(kCapturesNotice).size());
      }
      return done;
    }
    if (kind == FaultKind::Metadata && step == "prepare") {
      // A directory that cannot be looked at is not known to be one: it is opened as a
      // container, which it is not. A container is only looked at. The earlier looks (does
      // the destination exist, does it lie in the vault) unanswered leave the export to
      // decide.
      if (input.container || failed.path != input.path || input_looked_at_again) return done;
      return fails_on_io(
          "vorn-decrypt: not a valid .vorn-backup container: backup container io failure");
    }
    if (kind == FaultKind::Metadata && (step == "walk" || step == "finish")) {
      const bool vault_root = input.container
                                  ? path::parent(failed.path) == path::join(run_dir, "tmp")
                                  : failed.path == input.path;
      // "vault.meta" that cannot be looked at is not known to be a file.
      if (failed.path.ends_with("/vault.meta")) {
        return Expected{1, "",
                        kProgress +
                            "vorn-decrypt: export failed: no vault found at that "
                            "path\n"};
      }
      // The destination's parent, or the vault it must not lie in, cannot be resolved; nor
      // can one of the parent's ancestors, each compared with the vault.
      const std::string parent = path::join(run_dir, "out");
      const bool ancestor = failed.path == "/" || parent.starts_with(failed.path + "/");
      if (failed.path == parent || ancestor || vault_root) {
        return Expected{1, "",
                        kProgress +
                            "vorn-decrypt: export failed: destination is "
                            "invalid\n"};
      }
      // The staging directory itself, opened after its creation and looked at again before
      // the final rename: unanswered, the export cannot prove the tree is its own.
      if (path::parent(failed.path) == parent &&
          path::file_name(failed.path)->starts_with("vorn-decrypt.staging-")) {
        return fails_on_io(kProgress + "vorn-decrypt: export failed: an IO error occurred");
      }
      // Whether the destination or a file's target exists is asked before each is made;
      // unanswered, the creation itself (exclusive, never replacing) decides.
      return done;
    }
    // The line names the path and the reason itself: no cause line follows.
    if (step == "prepare" && kind == FaultKind::Mkdir) {
      return fails("vorn-decrypt: could not create " + path::display(path::join(run_dir, "out")) +
                   ": " + system_text);
    }
    // The flush that names a folder made above the destination in its parent: the line says
    // which folder, the cause which flush.
    if (step == "prepare" && kind == FaultKind::Sync) {
      return fails_on_io("vorn-decrypt: could not create " +
                         path::display(path::join(run_dir, "out")) + ": " + system_text);
    }
    if (step == "open") {
      return fails_on_io(
          "vorn-decrypt: not a valid .vorn-backup container: backup container io failure");
    }
    // The search for what earlier runs left cannot list a folder: it finds nothing there.
    if (step == "prepare" && kind == FaultKind::List) return done;
    if (step == "temp dir" && (kind == FaultKind::Mkdir || kind == FaultKind::Metadata)) {
      return fails_on_io("vorn-decrypt: could not create temp dir: " + system_text);
    }
    if (step == "extract") {
      return fails_on_io("vorn-decrypt: could not extract container: backup container io failure");
    }
    // The read's reason follows: a permission denied is no damage.
    if (step == "unlock" && kind == FaultKind::Read) {
      // The fixed line, then the read's own reason: a refused read is no damage.
      return fails_on_io("vorn-decrypt: not a valid Vorn vault (vault.meta unreadable)");
    }
    if (step == "walk" || step == "finish") {
      // The file time only keeps the time of the writing.
      if (kind == FaultKind::SetTime) return done;
      // Unreadable preferences are the defaults: no folders of their own.
      if (kind == FaultKind::Read && failed.path.ends_with("/vault.prefs")) {
        done.leaves = Leaves::ExportLessFolders;
        return done;
      }
      return Expected{1, "", kProgress + "vorn-decrypt: export failed: an IO error occurred\n",
                      Leaves::Nothing, true};
    }
    if (step == "cleanup" && kind == FaultKind::Remove && input.container) {
      done.err += "vorn-decrypt: warning: temp dir cleanup failed (" + path::display(failed.path) +
                  "): " + system_text + "\n";
      done.leaves = Leaves::ExportAndTempDir;
      return done;
    }
    ADD_FAILURE() << "no expectation for a failed " << test::fault_kind_name(kind) << " in " << step
                  << " (" << failed.path << ")";
    return done;
  }

  // Runs the program with the plan and checks everything it must leave.
  void check_run(const Input& input, const Baseline& base, const FaultPlan& plan) {
    const std::string run_dir = next_run_dir();
    const Outcome outcome = run_once(input, plan, run_dir);
    ++checked_;
    const FaultCall* failed = nullptr;
    for (const FaultCall& call : outcome.calls) {
      if (call.failed) failed = &call;
    }
    ASSERT_NE(failed, nullptr) << "the call to fail was never made";
    // The run up to the failure made the calls of the counting run.
    std::size_t seen = 0;
    bool looked_at_again = false;
    for (std::size_t i = 0; i < base.outcome.calls.size(); ++i) {
      const FaultCall& call = base.outcome.calls[i];
      if (call.kind == plan.kind && ++seen == plan.nth) {
        EXPECT_EQ(stable_path(failed->path, run_dir), stable_path(call.path, base.run_dir));
        EXPECT_EQ(failed->label, call.label);
        for (std::size_t later = i + 1; later < base.outcome.calls.size(); ++later) {
          const FaultCall& next = base.outcome.calls[later];
          if (next.label != call.label) break;
          looked_at_again |= next.kind == call.kind && next.path == call.path;
        }
        break;
      }
    }
    const Expected expected =
        expected_for(*failed, plan.error_code, input, base, run_dir, looked_at_again);
    EXPECT_EQ(outcome.status, expected.status);
    EXPECT_EQ(outcome.out, expected.out);

    // No cause line repeats the line before it: that line never holds both its path and its
    // reason.
    expect_no_repeated_cause(outcome.err);

    // The cause line: right after the failure line, naming an operation, the failed call's
    // path and the system's text for the injected error. (A directory given as the input
    // that could not be looked at fails later, for another reason, as it is read.)
    std::string err = outcome.err;
    constexpr std::string_view kCause = "vorn-decrypt: cause: ";
    const std::size_t cause_at = err.find(kCause);
    if (expected.cause) {
      ASSERT_NE(cause_at, std::string::npos) << err;
      const std::size_t end = err.find('\n', cause_at);
      const std::string line = err.substr(cause_at + kCause.size(), end - cause_at - kCause.size());
      err.erase(cause_at, end + 1 - cause_at);
      EXPECT_EQ(err.substr(0, cause_at), expected.err.substr(0, cause_at)) << "not after its line";
      const std::string operation = line.substr(0, line.find(' '));
      EXPECT_TRUE((std::set<std::string>{"reading", "inspecting", "creating", "writing", "syncing",
                                         "renaming", "removing", "listing"}
                       .contains(operation)))
          << line;
      const bool read_later = failed->kind == FaultKind::Metadata;
      const std::string reason = ": " + IoError::from_errno(plan.error_code).message();
      const std::size_t reason_at = read_later ? line.rfind(": ") : line.rfind(reason);
      ASSERT_NE(reason_at, std::string::npos) << line;
      if (!read_later) {
        EXPECT_EQ(reason_at + reason.size(), line.size()) << line;
      }
      const std::string named = line.substr(operation.size() + 1, reason_at - operation.size() - 1);
      EXPECT_TRUE(names_the_failed_path(named, failed->path)) << line << " / " << failed->path;
    } else {
      EXPECT_EQ(cause_at, std::string::npos) << err;
    }

    const std::string dest = destination(run_dir);
    const fs::path temp = path::join(run_dir, "tmp");
    std::vector<std::string> left_in_temp = list_names(temp);
    switch (expected.leaves) {
      case Leaves::Nothing:
        EXPECT_EQ(err, expected.err);
        EXPECT_FALSE(fs::exists(fs::symlink_status(dest))) << dest;
        break;
      case Leaves::Export:
        EXPECT_EQ(err, expected.err);
        EXPECT_EQ(tree_of(dest), base.tree);
        break;
      case Leaves::ExportLessFolders: {
        // Every file of the export, and only the directories that hold something.
        std::map<std::string, std::string> wanted;
        std::set<std::string> needed;
        for (const auto& [relative, content] : base.tree) {
          if (content == "<dir>") continue;
          wanted[relative] = content;
          for (fs::path up = fs::path(relative).parent_path(); !up.empty(); up = up.parent_path()) {
            needed.insert(up.string());
          }
        }
        for (const std::string& dir : needed) wanted[dir] = "<dir>";
        EXPECT_EQ(tree_of(dest), wanted);
        // The summary counts the folders that were made.
        const std::size_t missing = base.tree.size() - wanted.size();
        std::string summary = expected.err;
        const std::size_t at = summary.find(" folder(s)");
        const std::size_t start = summary.rfind(' ', at - 1) + 1;
        const int folders = std::stoi(summary.substr(start, at - start));
        summary.replace(start, at - start, std::to_string(folders - static_cast<int>(missing)));
        EXPECT_EQ(err, summary);
        break;
      }
      case Leaves::ExportAndTempDir:
        EXPECT_EQ(err, expected.err);
        EXPECT_EQ(tree_of(dest), base.tree);
        ASSERT_EQ(left_in_temp.size(), 1u);
        EXPECT_EQ(path::join(temp.string(), left_in_temp[0]), failed->path);
        left_in_temp.clear();
        break;
    }
    EXPECT_TRUE(left_in_temp.empty()) << left_in_temp.front();
    for (const std::string& name : list_names(path::join(run_dir, "out"))) {
      EXPECT_FALSE(name.starts_with("vorn-decrypt.staging-")) << name;
    }
    EXPECT_EQ(snapshot_of(input.path), input.before) << "the input changed";
    (void)Env::system().remove_tree(run_dir);
  }

  // Every call of every kind with ENOSPC, EIO and EACCES (under the sanitizers EIO and
  // EACCES only at the first, the last and every seventh call); a short write, and a rename
  // or file time that takes effect before it fails, at every call.
  void sweep(const Input& input) {
    const auto started = std::chrono::steady_clock::now();
    const Baseline base = counting_run(input);
    ASSERT_FALSE(base.tree.empty());
    (void)Env::system().remove_tree(base.run_dir);
    std::map<FaultKind, std::size_t> counts;
    for (const FaultCall& call : base.outcome.calls) ++counts[call.kind];
    for (const FaultKind kind : test::kAllFaultKinds) {
      const std::size_t count = counts[kind];
      const std::size_t stride = kSanitized ? 7 : 1;
      for (std::size_t n = 1; n <= count; ++n) {
        SCOPED_TRACE(input.name + ": " + std::string(test::fault_kind_name(kind)) + " call " +
                     std::to_string(n) + " of " + std::to_string(count));
        std::vector<FaultPlan> plans = {FaultPlan{kind, n, ENOSPC}};
        if (n == 1 || n == count || n % stride == 0) {
          plans.push_back(FaultPlan{kind, n, EIO});
          plans.push_back(FaultPlan{kind, n, EACCES});
        }
        if (kind == FaultKind::Write || kind == FaultKind::Rename || kind == FaultKind::SetTime) {
          plans.push_back(FaultPlan{kind, n, EIO, true});
        }
        for (const FaultPlan& plan : plans) {
          SCOPED_TRACE(IoError::from_errno(plan.error_code).message() +
                       (plan.after_effect ? " after taking effect" : ""));
          check_run(input, base, plan);
          if (HasFatalFailure()) return;
        }
      }
      std::cout << "[ sweep    ] " << input.name << ": " << test::fault_kind_name(kind) << ": "
                << count << " call(s)\n";
    }
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
    std::cout << "[ sweep    ] " << input.name << ": " << checked_ << " faulted runs in "
              << took.count() << " s\n";
  }

  int runs_ = 0;
  int checked_ = 0;
};

TEST_F(FaultSweep, EveryFailedCallOfAVaultDirectoryExportEndsCleanly) { sweep(directory_input()); }

TEST_F(FaultSweep, EveryFailedCallOfAContainerExportEndsCleanly) { sweep(container_input()); }

}  // namespace
}  // namespace vorn
