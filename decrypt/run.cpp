// SPDX-License-Identifier: Apache-2.0
#include "decrypt/run.h"

#include <algorithm>
#include <cerrno>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "decrypt/args.h"
#include "decrypt/check_mode.h"
#include "decrypt/container_stage.h"
#include "decrypt/failure_cause.h"
#include "decrypt/leftovers.h"
#include "decrypt/progress_line.h"
#include "decrypt/summary_line.h"
#include "decrypt/unlock.h"
#include "decrypt/version.h"
#include "format/container_vault_env.h"
#include "format/export_run.h"
#include "platform/display_text.h"
#include "platform/forwarding_env.h"
#include "platform/path.h"
#include "platform/terminal.h"
#include "platform/uuid.h"

namespace vorn {

namespace {

constexpr std::string_view kPrefix = "vorn-decrypt: ";
// On a terminal only, at once when a cancelled export starts removing what it wrote.
constexpr std::string_view kStoppingLine = "stopping: removing the partial export...";
constexpr std::uint32_t kPrivateDirMode = 0700;

// The steps of an export, in their order, as its stages name them.
std::vector<std::string> export_steps(bool with_snapshots) {
  if (with_snapshots) return {"snapshots", "notes", "attachments"};
  return {"notes", "attachments"};
}

// Progress goes to the terminal's progress line, and so does the line saying that a cancelled
// run is removing what it wrote (nothing of either on a pipe, which gets the fixed lines only).
class RunObserver final : public ProgressObserver {
 public:
  RunObserver(Console& console, bool with_snapshots)
      : console_(console),
        line_(console.err, console.err_is_terminal ? console.progress_redraw : LineRedraw::Off,
              export_steps(with_snapshots), std::chrono::steady_clock::now,
              stderr_terminal_columns) {}

  void progress(std::uint32_t done, std::uint32_t total, std::string_view stage) override {
    if (stopped_) return;
    line_.update(done, total, stage);
  }
  void stopping() override {
    if (stopped_) return;
    stopped_ = true;
    line_.clear();
    if (console_.err_is_terminal) {
      console_.err << kPrefix << kStoppingLine << '\n';
      console_.err.flush();
    }
  }
  // Before any other line is printed.
  void clear_progress() { line_.clear(); }

 private:
  Console& console_;
  ProgressLine line_;
  bool stopped_ = false;
};

// The line of a failure (after the prefix), then, for an I/O failure, what failed, where, and
// why, unless that line says so already.
void print_failure_line(Console& console, std::string_view line, const IoCause& cause) {
  console.err << kPrefix << line << '\n';
  if (std::string cause_text = cause_line_after(line, cause); !cause_text.empty()) {
    console.err << kPrefix << cause_text << '\n';
  }
}

// A container that changed after it was opened, whichever step saw it: a line of its own,
// since the backup may be sound and only written to meanwhile.
std::unexpected<RunFailure> changed_input() {
  return std::unexpected(
      RunFailure{std::string(container_error_message(ContainerErrorKind::ChangedWhileRead))});
}

ExitStatus print_failure(Console& console, const RunFailure& failure) {
  print_failure_line(console, failure.text, failure.cause);
  if (!failure.warning.empty()) console.err << kPrefix << failure.warning << '\n';
  return ExitStatus::Failure;
}

// "256 MiB", "4 GiB", or "8193 KiB" when the amount is no whole number of MiB.
std::string memory_text(std::uint32_t kib) {
  if (kib != 0 && kib % (1024 * 1024) == 0) return std::to_string(kib / (1024 * 1024)) + " GiB";
  if (kib % 1024 == 0) return std::to_string(kib / 1024) + " MiB";
  return std::to_string(kib) + " KiB";
}

// "export failed: <kind's text>", then, when the export could not remove its staging tree,
// the path that still holds decrypted notes.
ExitStatus print_export_failure(Console& console, const ExportError& error) {
  print_failure_line(console, "export failed: " + std::string(export_error_text(error)),
                     error.cause);
  if (!error.left_behind.empty()) {
    console.err << kPrefix << "warning: could not remove " << display_text(error.left_behind)
                << ", which holds decrypted notes: " << error.left_behind_error.message() << '\n';
  }
  return ExitStatus::Failure;
}

constexpr std::string_view kWrongCredential = "wrong password/phrase, or the vault is damaged";

// The credentials a run may still read: the dialogue's three, a command line's one.
struct CredentialTries {
  RunOrigin origin;
  int left;
};

void print_try_again(Console& console, int tries_left) {
  console.err << "  Type it again (" << tries_left << (tries_left == 1 ? " try" : " tries")
              << " left), or press Ctrl-C to stop.\n";
}

// `tries_left`: how many more the dialogue takes after this one (0 on a command line).
void print_unlock_failure(Console& console, const UnlockError& error, RunOrigin origin,
                          int tries_left = 0) {
  std::ostream& err = console.err;
  switch (error.kind) {
    case UnlockErrorKind::WrongCredential:
      err << kPrefix << kWrongCredential << '\n';
      if (origin == RunOrigin::CommandLine) {
        err << "  A vault created from an identity opens with the master password or "
               "--identity, not with a vault recovery phrase.\n";
      } else if (tries_left > 0) {
        print_try_again(console, tries_left);
      } else {
        // The dialogue's own words: its answers, never options it does not show.
        err << "  A vault created from an identity opens with the master password (answer 1) "
               "or the identity phrase (answer 3), not with a vault recovery phrase.\n";
      }
      break;
    case UnlockErrorKind::InvalidMeta:
      // Why it could not be read, when a read failed: permission denied is no damage.
      print_failure_line(console, "not a valid Vorn vault (vault.meta unreadable)", error.cause);
      break;
    case UnlockErrorKind::UnknownGeneration:
      err << kPrefix << "this vault.meta is a generation this build does not know\n"
          << "  found magic " << render_magic_text(error.magic) << " ("
          << render_magic_hex(error.magic) << "), expected VOV1, NTV5, NTV6, NTV7 or NTV8\n"
          << "  A newer Vorn wrote this vault. Upgrade vorn-decrypt to a release that knows "
             "that generation, or open the vault in the app that wrote it.\n";
      break;
    case UnlockErrorKind::OutOfMemory:
      err << kPrefix << "the key derivation needs " << memory_text(error.memory_kib)
          << " of memory, which could not be had\n";
      break;
    case UnlockErrorKind::NoIdentityWrap:
      err << kPrefix
          << "this vault has no identity wrap, so the identity phrase is not a credential for "
             "it\n"
          << "  Open it with the master password. Since NTV8 the password is the only vault "
             "credential; the identity phrase names you and opens nothing on disk.\n";
      break;
    case UnlockErrorKind::Cancelled:
      // A recorded signal stopped the derivation; the program then ends by that signal.
      err << kPrefix << "unlock cancelled\n";
      break;
  }
}

// A container read in place that changed during the run: every outcome (a failed unlock, a
// failed export, the check's report) gives way to that one line.
bool report_changed(Console& console, ContainerVaultEnv* in_place) {
  if (in_place == nullptr || !in_place->changed()) return false;
  print_failure(console, changed_input().error());
  return true;
}

// Reads a credential, each line typed taking one of the run's tries: in the dialogue a phrase
// that is no valid BIP-39 phrase (a typo) is asked for again while tries are left. A signal
// at a later prompt (the handlers are installed by then) ends the read and the run, which
// then cleans up.
std::expected<Credential, ExitStatus> read_credential_tried(Env& env, Console& console,
                                                            RunSteps& steps, const CliArgs& cli,
                                                            CredentialTries& tries) {
  for (;;) {
    --tries.left;
    std::expected<Credential, std::string> read =
        steps.read_credential(env, console, cli.recovery, cli.identity);
    if (steps.cancel_token().cancelled()) {
      console.err << kPrefix << "unlock cancelled\n";
      return std::unexpected(ExitStatus::Failure);
    }
    if (read) return std::move(*read);
    print_failure(console, RunFailure{read.error()});
    if (tries.origin != RunOrigin::Dialogue || read.error() != kInvalidPhraseText ||
        tries.left == 0) {
      return std::unexpected(ExitStatus::Failure);
    }
    print_try_again(console, tries.left);
  }
}

// The unlock, with the dialogue's further tries after a wrong credential: only the unlock
// runs again (the container stays extracted). Each credential is released once tried.
std::expected<UnlockedKeys, ExitStatus> unlock_with_tries(
    Env& env, Console& console, RunSteps& steps, const CliArgs& cli, Credential credential,
    const std::string& vault_root, CredentialTries& tries, ContainerVaultEnv* in_place) {
  for (;;) {
    std::expected<UnlockedKeys, UnlockError> keys =
        steps.unlock(env, console.err, credential.kind, vault_root, credential.text);
    credential.text.release();
    if (keys) return std::move(*keys);
    // A check of a container that changed meanwhile says that, and nothing else.
    if (report_changed(console, in_place)) return std::unexpected(ExitStatus::Failure);
    const bool again = keys.error().kind == UnlockErrorKind::WrongCredential && tries.left > 0;
    print_unlock_failure(console, keys.error(), tries.origin, again ? tries.left : 0);
    if (!again) return std::unexpected(ExitStatus::Failure);
    std::expected<Credential, ExitStatus> next =
        read_credential_tried(env, console, steps, cli, tries);
    if (!next) return std::unexpected(next.error());
    credential = std::move(*next);
  }
}

// Steps that hold the unlocked keys: unlock, both export phases and the report. The keys
// are released (wiped) when this returns, before the caller removes the temp dir.
// `in_place`: the container a check reads in place, asked whether it changed.
ExitStatus unlock_and_export(Env& env, Console& console, RunSteps& steps, const CliArgs& cli,
                             Credential credential, CredentialTries& tries,
                             const std::string& vault_root, const std::string& destination,
                             CheckRun* check, ContainerVaultEnv* in_place) {
  std::expected<UnlockedKeys, ExitStatus> keys = unlock_with_tries(
      env, console, steps, cli, std::move(credential), vault_root, tries, in_place);
  if (!keys) return keys.error();

  // The keys move into the request: one copy of them lives until the first phase ends.
  ExportRequest request;
  request.vault_dir = vault_root;
  request.forbidden_roots = {vault_root};
  request.destination = destination;
  request.folder_scope = std::nullopt;
  request.keys = std::move(*keys);
  request.include_trashed = true;
  request.preserve_undecodable = true;
  request.include_history = cli.history;

  RunObserver observer(console, cli.history);
  std::expected<PendingExport, ExportError> pending = steps.export_vault(env, request, observer);
  // Only the items key goes on to the second phase; the others are wiped now.
  SecretBuffer items_key = std::move(request.keys.items_key);
  const std::array<std::uint8_t, 16> items_key_id = request.keys.items_key_id;
  request.keys = UnlockedKeys{};
  if (!pending) {
    observer.clear_progress();
    if (report_changed(console, in_place)) return ExitStatus::Failure;
    return print_export_failure(console, pending.error());
  }
  std::expected<ExportReport, ExportError> report = steps.finish_export(
      env, std::move(*pending), vault_root, std::move(items_key), items_key_id, observer);
  observer.clear_progress();
  if (report_changed(console, in_place)) return ExitStatus::Failure;
  if (!report) return print_export_failure(console, report.error());

  steps.report_device_sealed_items(env, console.err, vault_root);
  if (check) return check->report(console.err, *report) ? ExitStatus::Success : ExitStatus::Failure;
  console.out << "Exported plaintext to: " << display_text(destination) << '\n';
  console.out.flush();
  console.err << kPrefix << summary_of_counts("exported", *report) << '\n';
  if (report->not_durable) {
    console.err << kPrefix
                << "warning: the export is complete, but its folder could not be flushed to the "
                   "disk: a power loss soon could still lose it\n";
    console.err << kPrefix << cause_line(*report->not_durable) << '\n';
  }
  if (report->counts.placed_higher != 0) {
    console.err << kPrefix << "warning: " << report->counts.placed_higher
                << " note(s) were placed in a higher folder: their full paths are longer than "
                   "the file system allows\n";
  }
  if (report->counts.failed != 0) {
    console.err << kPrefix << report->counts.failed
                << " item(s) could not be decrypted; see _undecodable/ and _FAILED.txt\n";
    return ExitStatus::Failure;
  }
  return ExitStatus::Success;
}

// How many names create_temp_dir tries before it gives up.
constexpr int kTempDirNameAttempts = 8;

struct HeldTempDir {
  std::string path;
  std::shared_ptr<DirectoryHandle> held;
};

// The container's temporary directory: a fresh random name each attempt, made exclusively
// (an existing directory is never used nor removed), then held open and locked while the run
// lasts, which tells a later run that it is not a leftover. A name whose lock another process
// took in between (a later run's search for leftovers) is left to that run.
std::expected<HeldTempDir, RunFailure> create_temp_dir(Env& env) {
  std::string temp_dir;
  IoError last = IoError::of_kind(IoErrorKind::AlreadyExists);
  for (int attempt = 0; attempt < kTempDirNameAttempts; ++attempt) {
    IoResult<Uuid> id = Uuid::random_v4(env);
    if (!id) {
      return std::unexpected(RunFailure{"internal error: no random bytes for the temp dir name: " +
                                        id.error().message()});
    }
    temp_dir = path::join(env.temp_dir(), std::string(kContainerTempPrefix) + id->to_string());
    if (IoResult<void> created = env.create_dir(temp_dir, kPrivateDirMode); !created) {
      last = created.error();
      if (last.kind == IoErrorKind::AlreadyExists) continue;
      break;
    }
    IoResult<std::unique_ptr<DirectoryHandle>> opened = env.open_directory(temp_dir);
    if (!opened) {
      (void)env.remove_tree(temp_dir);
      return std::unexpected(
          RunFailure{"could not create temp dir: " + opened.error().message(),
                     IoCause{IoOperation::Inspecting, temp_dir, opened.error()}});
    }
    std::shared_ptr<DirectoryHandle> held = std::move(*opened);
    if (IoResult<void> locked = held->try_lock();
        !locked && locked.error().kind == IoErrorKind::AlreadyExists) {
      last = locked.error();
      continue;
    }
    // A file system without locks still works; a later run only cannot tell this directory
    // from a leftover, and so passes it by.
    return HeldTempDir{temp_dir, std::move(held)};
  }
  return std::unexpected(RunFailure{"could not create temp dir: " + last.message(),
                                    IoCause{IoOperation::Creating, temp_dir, last}});
}

std::string temp_dir_warning(const std::string& temp_dir, const IoError& error) {
  return "warning: temp dir cleanup failed (" + display_text(temp_dir) + "): " + error.message();
}

// What a run has created that must not outlive it, for the one way out that skips the
// steps' own clean-up: an allocation failure unwinding from anywhere below run().
struct RunLeftovers {
  // Directories whose new entries are recorded: the system temporary directory (the
  // container's extraction) and the destination's parent (the export's staging tree).
  std::vector<std::string> watched_parents;
  // Directories created directly in one of them, in the order of creation.
  std::vector<std::string> created;
};

// Records every directory created directly in a watched parent before creating it, so that a
// failed allocation of the record can never leave a directory unrecorded.
class LeftoverWatch final : public ForwardingEnv {
 public:
  LeftoverWatch(Env& inner, RunLeftovers& leftovers)
      : ForwardingEnv(inner), leftovers_(leftovers) {}

  // Records the directories made directly in `parent` from now on.
  void watch(const std::string& parent) {
    // In the form path::parent() gives for a path joined to it ("/tmp/" becomes "/tmp").
    if (std::optional<std::string> form = path::parent(path::join(parent, "x"))) {
      leftovers_.watched_parents.push_back(*form);
    }
  }

  IoResult<void> create_dir(const std::string& path, std::uint32_t mode) override {
    const std::optional<std::string> parent = path::parent(path);
    const bool watched =
        parent && std::find(leftovers_.watched_parents.begin(), leftovers_.watched_parents.end(),
                            *parent) != leftovers_.watched_parents.end();
    if (watched) leftovers_.created.push_back(path);
    IoResult<void> created = ForwardingEnv::create_dir(path, mode);
    if (watched && !created) leftovers_.created.pop_back();
    return created;
  }

 private:
  RunLeftovers& leftovers_;
};

// The run ran out of memory: everything it created beside the destination or in the
// temporary directory is removed (a tree already renamed to the destination is complete and
// stays), then one line says why the run ended.
ExitStatus out_of_memory(Env& env, Console& console, RunLeftovers& leftovers) {
  console.err << kPrefix << "out of memory\n";
  for (auto it = leftovers.created.rbegin(); it != leftovers.created.rend(); ++it) {
    IoResult<void> removed = env.remove_tree(*it);
    if (!removed && removed.error().kind != IoErrorKind::NotFound) {
      console.err << kPrefix << "warning: could not remove " << display_text(*it)
                  << ", which holds decrypted notes: " << removed.error().message() << '\n';
    }
  }
  return ExitStatus::Failure;
}

ExitStatus run_watched(std::span<const std::string> args, Env& env, Console& console,
                       RunSteps& steps, RunLeftovers& leftovers, RunOrigin origin);

}  // namespace

// The directories at `dir` and above it that do not exist, innermost first.
std::vector<std::string> missing_directories(Env& env, const std::string& dir) {
  std::vector<std::string> missing;
  for (std::optional<std::string> at = dir; at && !at->empty() && !env.lstat(*at);
       at = path::parent(*at)) {
    if (!missing.empty() && missing.back() == *at) break;  // a root is its own parent
    missing.push_back(*at);
  }
  return missing;
}

std::string absolute_out_dir(Env& env, const std::string& out_dir) {
  if (path::is_absolute(out_dir)) return out_dir;
  IoResult<std::string> cwd = env.current_dir();
  if (!cwd) return out_dir;
  return path::join(*cwd, out_dir);
}

std::expected<std::string, ExportErrorKind> settle_destination(Env& env,
                                                               const std::string& absolute) {
  const std::optional<std::string> name = path::file_name(absolute);
  const std::optional<std::string> parent = path::parent(absolute);
  if (!name || !parent || parent->empty())
    return std::unexpected(ExportErrorKind::InvalidDestination);
  // "." components (they name the same directory), trailing and doubled separators are
  // dropped from the text, which is otherwise kept as given.
  std::string settled = path::without_dot_components(absolute);
  if (env.lstat(settled)) return std::unexpected(ExportErrorKind::DestinationAlreadyExists);
  return settled;
}

namespace {

// A container refused by its checks: changed while it was read, or not a valid one.
RunFailure container_failure(const ContainerError& error) {
  if (error.kind == ContainerErrorKind::ChangedWhileRead) return changed_input().error();
  return RunFailure{
      "not a valid .vorn-backup container: " + std::string(container_error_message(error.kind)),
      error.cause};
}

}  // namespace

std::expected<ResolvedInput, RunFailure> resolve_input(Env& env, RunSteps& steps,
                                                       const std::string& vault_or_backup,
                                                       ContainerUse use) {
  if (IoResult<FileInfo> info = env.stat(vault_or_backup); info) {
    if (info->type == FileType::Directory) return ResolvedInput{vault_or_backup, std::nullopt};
    // A FIFO, socket or device is no container: refused before anything opens it (opening a
    // FIFO would wait for a writer).
    if (info->type != FileType::Regular) {
      return std::unexpected(RunFailure{display_text(vault_or_backup) +
                                        " is neither a vault directory nor a .vorn-backup file"});
    }
  }
  // An extraction hashes the members on its way through the file: one pass, not two. Nothing
  // reads the extracted tree before every member matched; any failure removes it.
  std::expected<BackupContainer, ContainerError> members = steps.open_backup_container(
      env, vault_or_backup,
      use == ContainerUse::ReadInPlace ? ContainerCheck::Members : ContainerCheck::TableOnly);
  if (!members) return std::unexpected(container_failure(members.error()));
  if (use == ContainerUse::ReadInPlace) {
    ResolvedInput in_place{vault_or_backup, std::nullopt};
    in_place.in_place = std::move(*members);
    return in_place;
  }
  std::expected<HeldTempDir, RunFailure> made = create_temp_dir(env);
  if (!made) {
    // A damaged container is said to be damaged, whether or not it could be extracted.
    if (std::expected<void, ContainerError> verified =
            verify_backup_container(env, *members, steps.cancel_token());
        !verified && (verified.error().kind == ContainerErrorKind::HashMismatch ||
                      verified.error().kind == ContainerErrorKind::ChangedWhileRead)) {
      return std::unexpected(container_failure(verified.error()));
    }
    return std::unexpected(std::move(made.error()));
  }
  const std::string& temp_dir = made->path;
  std::expected<void, ContainerError> extracted =
      steps.extract_backup_container(env, *members, temp_dir);
  // The member list and the container's file are released as soon as this step ends.
  members = BackupContainer{};
  if (!extracted) {
    RunFailure failure{"could not extract container: " +
                           std::string(container_error_message(extracted.error().kind)),
                       extracted.error().cause};
    if (extracted.error().kind == ContainerErrorKind::ChangedWhileRead ||
        extracted.error().kind == ContainerErrorKind::HashMismatch) {
      failure = container_failure(extracted.error());
    }
    if (IoResult<void> removed = env.remove_tree(temp_dir); !removed) {
      failure.warning = temp_dir_warning(temp_dir, removed.error());
    }
    return std::unexpected(std::move(failure));
  }
  return ResolvedInput{temp_dir, temp_dir, std::move(made->held)};
}

void remove_temp_dir(Env& env, Console& console, const std::string& temp_dir) {
  if (IoResult<void> removed = env.remove_tree(temp_dir); !removed) {
    console.err << kPrefix << temp_dir_warning(temp_dir, removed.error()) << '\n';
  }
}

ExitStatus run(std::span<const std::string> args, Env& env, Console& console, RunSteps& steps,
               RunOrigin origin) {
  RunLeftovers leftovers;
  try {
    return run_watched(args, env, console, steps, leftovers, origin);
  } catch (const std::bad_alloc&) {
    // Unwinding has released (and wiped) what the run held; what it made on disk goes now.
    try {
      return out_of_memory(env, console, leftovers);
    } catch (const std::bad_alloc&) {
      return ExitStatus::Failure;
    }
  }
}

namespace {

ExitStatus run_watched(std::span<const std::string> args, Env& system_env, Console& console,
                       RunSteps& steps, RunLeftovers& leftovers, RunOrigin origin) {
  leftovers.watched_parents.reserve(2);
  leftovers.created.reserve(8);
  LeftoverWatch env(system_env, leftovers);
  env.watch(system_env.temp_dir());

  // The command line.
  if (std::string not_text = check_arguments_are_text(args); !not_text.empty()) {
    console.err << kPrefix << not_text << "\n\n" << USAGE << '\n';
    return ExitStatus::Usage;
  }
  std::expected<CliArgs, std::string> parsed = parse_args(args);
  if (!parsed) {
    console.err << kPrefix << parsed.error() << "\n\n" << USAGE << '\n';
    return ExitStatus::Usage;
  }
  const CliArgs& cli = *parsed;
  if (cli.help) {
    console.out << USAGE << '\n';
    console.out.flush();
    return ExitStatus::Success;
  }
  if (cli.version) {
    console.out << version_text() << std::flush;
    return ExitStatus::Success;
  }

  // The credential, before any path is looked at.
  CredentialTries tries{origin, origin == RunOrigin::Dialogue ? kDialogueCredentialTries : 1};
  std::expected<Credential, ExitStatus> credential =
      read_credential_tried(env, console, steps, cli, tries);
  if (!credential) return credential.error();
  steps.install_signal_handlers();

  // --check: from here on the export runs into memory, below a destination never created.
  std::optional<CheckRun> check;
  if (cli.check) check.emplace(env);
  Env& export_env = check ? check->env() : env;

  // The destination, settled before any other work: absolute, with a final component.
  std::expected<std::string, ExportErrorKind> settled = settle_destination(
      export_env, absolute_out_dir(env, check ? check->destination() : cli.out_dir));
  if (!settled) {
    ExportError refused = ExportError::of(settled.error());
    // What is there is named: the path the export would have created.
    if (settled.error() == ExportErrorKind::DestinationAlreadyExists) {
      refused.cause = IoCause{IoOperation::Creating,
                              path::without_dot_components(absolute_out_dir(
                                  env, check ? check->destination() : cli.out_dir)),
                              IoError::from_errno(EEXIST)};
    }
    return print_export_failure(console, refused);
  }
  const std::string& destination = *settled;
  if (std::optional<std::string> parent = path::parent(destination); parent && !check) {
    env.watch(*parent);
  }
  if (std::optional<std::string> folder = steps.cloud_sync_folder(destination);
      folder && !cli.yes && !check) {
    console.err << kPrefix << display_text(destination) << " is under " << *folder
                << ", which syncs to the cloud.\nYour notes would be uploaded as plaintext. "
                   "Re-run with --yes to proceed anyway.\n";
    return ExitStatus::Failure;
  }
  // Nothing is ever created inside the vault: checked before the ancestors are made. (A
  // container is a file, inside which nothing can lie.)
  if (lies_inside_a_root(env, destination, std::span(&cli.vault_or_backup, 1))) {
    return print_export_failure(console, ExportError::of(ExportErrorKind::DestinationNotAllowed));
  }
  // Only the ancestors: the export itself insists that the destination does not exist.
  if (std::optional<std::string> parent = path::parent(destination); parent && !parent->empty()) {
    const std::vector<std::string> missing = missing_directories(export_env, *parent);
    IoResult<void> created = export_env.create_dir_all(*parent, kPrivateDirMode);
    IoCause cause{IoOperation::Creating, *parent, IoError{}};
    // Each folder made here is named in its parent durably, or the export could vanish with
    // it after a crash: the final flushes reach no higher than the destination's parent.
    for (auto made = missing.rbegin(); created && !check && made != missing.rend(); ++made) {
      if (const std::optional<std::string> above = path::parent(*made); above && !above->empty()) {
        created = export_env.sync_dir(*above);
        cause = IoCause{IoOperation::Syncing, *above, IoError{}};
      }
    }
    if (!created) {
      cause.error = created.error();
      print_failure_line(
          console, "could not create " + display_text(*parent) + ": " + created.error().message(),
          cause);
      return ExitStatus::Failure;
    }
  }

  // What earlier, stopped runs left beside the destination or in the temporary directory. A
  // check's destination is a stand-in: only the temporary directory is looked at, and nothing
  // is removed.
  deal_with_leftovers(env, console, steps, check ? std::nullopt : path::parent(destination),
                      env.temp_dir(),
                      check                  ? LeftoverChoice::Keep
                      : cli.remove_leftovers ? LeftoverChoice::Remove
                                             : LeftoverChoice::Ask);

  std::expected<ResolvedInput, RunFailure> input = resolve_input(
      env, steps, cli.vault_or_backup, check ? ContainerUse::ReadInPlace : ContainerUse::Extract);
  if (!input) return print_failure(console, input.error());
  // --check reads a container where it lies, through its one open file: nothing is extracted.
  std::optional<ContainerVaultEnv> in_place;
  if (input->in_place) in_place.emplace(export_env, std::move(*input->in_place));

  const ExitStatus status = unlock_and_export(
      in_place ? *in_place : export_env, console, steps, cli, std::move(*credential), tries,
      input->vault_root, destination, check ? &*check : nullptr, in_place ? &*in_place : nullptr);
  if (input->temp_dir) remove_temp_dir(env, console, *input->temp_dir);
  return status;
}

}  // namespace

}  // namespace vorn
