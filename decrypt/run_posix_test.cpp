// SPDX-License-Identifier: Apache-2.0
#include "decrypt/run.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <new>
#include <sstream>
#include <string>
#include <vector>

#include "decrypt/args.h"
#include "platform/forwarding_env.h"
#include "platform/path.h"
#include "platform/uuid.h"
#include "tests/support/temp_dir.h"
#include "tests/support/terminal_screen.h"

namespace vorn {
namespace {

using test::screen_of;
using test::without_trailing_blanks;

// The fake unlock writes this to err before it decides its outcome. It ends in a space and no
// newline, so a failure's first line follows on the same line, while a success closes it with
// "done\n". Expected texts are therefore built as this prefix plus either the failure text or
// "done\n".
constexpr char kProgress[] = "Deriving the vault key (Argon2id, ~1-3 s)... ";

// The real OS layer inside a scratch directory, with the temp dir, the current directory,
// the random source and the temp dir removal under the test's control.
class TestEnv final : public ForwardingEnv {
 public:
  // Everything not overridden below goes to the real system layer, so the directories, links and
  // locks in these tests are real ones and only the listed calls can be steered.
  TestEnv() : ForwardingEnv(Env::system()) {}

  std::string temp_dir() override { return temp; }
  IoResult<std::string> current_dir() override {
    // A process can stand in a directory that no longer exists. With this flag absolute_out_dir
    // has nothing to join to and must hand a relative path back unchanged.
    if (cwd_fails) return std::unexpected(IoError::from_errno(ENOENT));
    return cwd;
  }
  // The modes are tried in order: failure first, then fixed bytes, then the real source. The same
  // source serves the run and the tests' own Uuid::random_v4 calls, which is how a test can work
  // out a directory name before the run draws it.
  IoResult<void> random_bytes(std::span<std::uint8_t> out) override {
    if (random_fails) return std::unexpected(IoError::from_errno(ENOSYS));
    if (random_fixed || fixed_draws > 0) {
      // This counts calls, not bytes, and drops only while positive, so random_fixed works with a
      // count of 0. With fixed_draws = 1 the first call yields the fixed bytes and takes the count
      // to 0, and the second call is random: the first name collides, the next one is free.
      if (fixed_draws > 0) --fixed_draws;
      std::fill(out.begin(), out.end(), std::uint8_t{0x5A});
      return {};
    }
    return inner().random_bytes(out);
  }
  IoResult<void> remove_tree(const std::string& p) override {
    // The call fails without touching the tree, so the directory is still on disk afterwards. A
    // test that sets this flag has to remove it through Env::system(). EACCES is what puts
    // "Permission denied" in the expected warnings.
    if (remove_tree_fails) return std::unexpected(IoError::from_errno(EACCES));
    return inner().remove_tree(p);
  }

  std::string temp;
  std::string cwd;
  bool cwd_fails = false;
  bool random_fails = false;
  bool random_fixed = false;  // the same bytes every time: a temp dir name known in advance
  int fixed_draws = 0;        // this many draws give those same bytes, the later ones are random
  bool remove_tree_fails = false;
};

// Each key is filled with a byte of its own, so handing over the wrong one shows: the finish step
// must receive thirty-two bytes of 0x33, and a mix-up with the root or group key would give 0x11
// or 0x22.
UnlockedKeys sample_keys() {
  UnlockedKeys keys;
  keys.scheme = Scheme::V0_2;
  keys.root_key = SecretBuffer(std::vector<std::uint8_t>(32, 0x11));
  keys.group_key = SecretBuffer(std::vector<std::uint8_t>(32, 0x22));
  keys.items_key = SecretBuffer(std::vector<std::uint8_t>(32, 0x33));
  // The id runs 0, 1, ... 15, so a shifted, reversed or truncated copy differs from it as well as
  // a missing one.
  for (std::size_t i = 0; i < 16; ++i) keys.items_key_id[i] = static_cast<std::uint8_t>(i);
  return keys;
}

// What the fake steps saw.
struct Seen {
  // The log keeps call order, and several tests index into it. For a run that gets that far, entry
  // 0 is the credential read, entry 1 the cloud folder test, and entry 2 the unlock for a vault
  // directory or the opening of the container for a file.
  std::vector<std::string> calls;
  std::string unlock_root;
  std::string credential_text;
  std::string request_vault_dir;
  std::vector<std::string> request_forbidden_roots;
  std::string request_destination;
  // It starts as true, the opposite of what a run is expected to send, so a false afterwards
  // proves that a request arrived. The flags below start as false for the same reason.
  bool request_has_scope = true;
  bool request_trashed = false, request_undecodable = false, request_history = false;
  bool request_root_key = false, request_group_key = false;
  std::string finish_staging;
  std::string finish_vault_dir;
  std::vector<std::uint8_t> finish_items_key;
  std::array<std::uint8_t, 16> finish_items_key_id{};
  std::string extract_target;
  // This has to be measured inside the extraction, because the directory is gone by the time the
  // run returns.
  bool extract_target_was_private_dir = false;
  bool extract_target_was_held = false;  // its lock was taken when the extraction ran
};

// Fake steps that succeed unless told otherwise; every call is logged in `seen`.
class Fakes : public RunSteps {
 public:
  Seen seen;
  std::string credential_error;  // not empty: the credential cannot be read, with this text
  // The fake reader returns this kind whatever switches it is given. A test of --recovery or
  // --identity must set the field as well as pass the switch.
  CredentialKind kind = CredentialKind::Password;
  std::string cloud_folder;  // empty: the destination is in no cloud-synced folder
  std::optional<ContainerError> open_error;
  std::optional<ContainerError> extract_error;
  std::optional<UnlockError> unlock_error;
  // This one ends the first export phase, so finish_export is never reached. finish_error lets the
  // first phase succeed and fails the second.
  std::optional<ExportError> export_error;
  std::optional<ExportError> finish_error;
  // The numbers the summary prints are all different (4 notes, 2 attachments, 3 folders, 1
  // trashed, 5 snapshots, 0 failed), so two swapped columns would change the line.
  ExportReport report{
      .counts = {.notes = 4, .folders = 3, .snapshots_found = 5, .trashed = 1, .snapshots = 5},
      .attachments = 2};
  std::string sealed_notice;
  bool pending_signal = false;  // "received" once the handlers are installed
  // Where an allocation fails (std::bad_alloc), after the step has made what it makes:
  // "extract", "export" (its staging tree made) or "finish" (the staging tree renamed).
  std::string out_of_memory_in;
  bool handlers_installed = false;
  // The first this many unlocks find the credential wrong.
  int wrong_credentials = 0;
  // The reads (1 = the first) that get a phrase that is no valid BIP-39 phrase.
  std::vector<int> typo_at_reads;
  // The read of this number (1 = the first) receives a signal while it waits; 0: none.
  int signal_at_read = 0;
  int reads = 0;

  // The call is logged before any outcome is chosen, so failed and interrupted reads count too.
  // The outcomes are tried in a fixed order: signal, general failure, typo, success.
  std::expected<Credential, std::string> read_credential(Env&, Console&, bool recovery,
                                                         bool identity) override {
    seen.calls.push_back(std::string("read_credential") + (recovery ? " recovery" : "") +
                         (identity ? " identity" : ""));
    // The counter is raised before the comparison, so the first read is number 1 and a
    // signal_at_read of 0 can never match.
    if (++reads == signal_at_read) {
      // The signal is marked before the error is returned, so the run can see from the cancel
      // token why the read failed. At the second prompt the handlers are already installed, and
      // the run is expected to print "unlock cancelled" and not the text returned here.
      pending_signal = true;
      return std::unexpected(std::string("read credential: interrupted"));
    }
    if (!credential_error.empty()) return std::unexpected(credential_error);
    if (std::find(typo_at_reads.begin(), typo_at_reads.end(), reads) != typo_at_reads.end()) {
      // The error type is a bare string, so this exact text is all that sets a mistyped phrase
      // apart from a read that failed for another reason.
      return std::unexpected(std::string(kInvalidPhraseText));
    }
    Credential c;
    c.kind = kind;
    // The first read gives "correct horse", the second "try 2", the third "try 3". The text the
    // unlock receives thus shows which read it came from.
    c.text = SecretBuffer::from_text(reads == 1 ? "correct horse" : "try " + std::to_string(reads));
    return std::expected<Credential, std::string>(std::move(c));
  }
  bool confirm(Console&, std::string_view question) override {
    // A question is logged and declined. The tests that compare the whole call list have no
    // "confirm" entry in it, so a question asked on those paths would make them fail.
    seen.calls.push_back("confirm " + std::string(question));
    return false;
  }
  void install_signal_handlers() override { handlers_installed = true; }
  // The token reads the flags of this object each time it is asked, so one reference taken early
  // still notices a signal that comes later.
  const CancelToken& cancel_token() override { return signal_; }
  // The path is logged as the run passes it, which lets a test see that it is already absolute
  // when the folder check gets it.
  std::optional<std::string> cloud_sync_folder(const std::string& dest) override {
    seen.calls.push_back("cloud_sync_folder " + dest);
    return cloud_folder.empty() ? std::nullopt : std::optional<std::string>(cloud_folder);
  }
  std::expected<BackupContainer, ContainerError> open_backup_container(Env&, const std::string& p,
                                                                       ContainerCheck) override {
    seen.calls.push_back("open_backup_container " + p);
    if (open_error) return std::unexpected(*open_error);
    BackupContainer members;
    members.payload_offset = 4242;  // what extract_backup_container must be handed
    return members;
  }
  // The directory is examined first, then a file is put in it, and only then does the step fail if
  // told to. A failure therefore leaves a directory with content, which the run must remove as a
  // tree.
  std::expected<void, ContainerError> extract_backup_container(Env& env, const BackupContainer& m,
                                                               const std::string& target) override {
    seen.calls.push_back("extract_backup_container");
    EXPECT_EQ(m.payload_offset, 4242u);
    seen.extract_target = target;
    struct stat st;
    // stat runs first, so st is read only after it succeeded. The mask keeps just the permission
    // bits, which must be exactly 0700: readable by the owner and closed to group and others.
    seen.extract_target_was_private_dir =
        ::stat(target.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && (st.st_mode & 0777) == 0700;
    // A second handle on the same directory tries to take the lock. It lives in the same process
    // as the run's handle, so the check works only because the lock conflicts between handles and
    // not merely between processes.
    if (auto other = Env::system().open_directory(target)) {
      IoResult<void> locked = (*other)->try_lock();
      // Only AlreadyExists counts as held by someone else. A lock that failed for another reason,
      // or one that was granted, leaves the flag false.
      seen.extract_target_was_held = !locked && locked.error().kind == IoErrorKind::AlreadyExists;
    }
    // Something to clean up afterwards.
    auto f = env.create_exclusive(path::join(target, "vault.meta"), 0600);
    EXPECT_TRUE(f.has_value());
    // The exception leaves before resolve_input can return the directory's name to its caller, so
    // the cleanup must already be in force while the extraction runs.
    if (out_of_memory_in == "extract") throw std::bad_alloc();
    if (extract_error) return std::unexpected(*extract_error);
    return {};
  }
  std::expected<UnlockedKeys, UnlockError> unlock(Env&, std::ostream& err,
                                                  CredentialKind credential_kind,
                                                  const std::string& root,
                                                  const SecretBuffer& text) override {
    // The name logged depends on the kind alone, so the call list shows which of the three ways to
    // unlock was chosen.
    switch (credential_kind) {
      case CredentialKind::Password:
        seen.calls.push_back("unlock_with_password");
        break;
      case CredentialKind::RecoveryPhrase:
        seen.calls.push_back("unlock_with_recovery_phrase");
        break;
      case CredentialKind::IdentityPhrase:
        seen.calls.push_back("unlock_with_identity_phrase");
        break;
    }
    seen.unlock_root = root;
    seen.credential_text = std::string(text.view());
    err << kProgress;
    // The count drops with each failure: with 2, the first two unlocks fail and the third
    // succeeds. It is tested before unlock_error, which is never cleared and so fails every unlock
    // in the same way.
    if (wrong_credentials > 0) {
      --wrong_credentials;
      return std::unexpected(UnlockError{UnlockErrorKind::WrongCredential, {}, 0});
    }
    if (unlock_error) return std::unexpected(*unlock_error);
    // Only a success ends the progress line. On failure the run's own message has to continue it.
    err << "done\n";
    return sample_keys();
  }
  std::expected<PendingExport, ExportError> export_vault(Env& env, const ExportRequest& request,
                                                         ProgressObserver& observer) override {
    seen.calls.push_back("export_vault");
    // "extract" is left out because that failure belongs to the extraction. The two remaining
    // values both throw from this step, "finish" included, so finish_export is not called in
    // either.
    if (!out_of_memory_in.empty() && out_of_memory_in != "extract") {
      // A staging tree beside the destination, with a note in it, as the export makes it.
      const std::string staging =
          path::join(*path::parent(request.destination), "vorn-decrypt.staging-1");
      EXPECT_TRUE(env.create_dir(staging, 0700).has_value());
      EXPECT_TRUE(env.create_exclusive(path::join(staging, "note.md"), 0600).has_value());
      // No ExportError gets back here, so nothing tells the run the path of the staging tree. The
      // memory test still expects the directory around the destination to be empty afterwards.
      if (out_of_memory_in == "export") throw std::bad_alloc();
      // Past this rename the tree stands complete under its final name. The exception that follows
      // must not lead the run to delete it.
      EXPECT_TRUE(env.rename_no_replace(staging, request.destination).has_value());
      throw std::bad_alloc();
    }
    // This first call is drawn on a terminal as "notes 1/2 (50%, step 1 of 2)". It gives the later
    // lines something on the screen to erase.
    observer.progress(1, 2, "notes");
    // The unlock fake does not look at the token, so a signal pending since the start is first
    // acted on here, after a successful unlock.
    if (cancel_token().cancelled()) {
      // As the export does: told before it removes its staging tree.
      observer.stopping();
      observer.progress(2, 2, "notes");  // nothing is drawn once stopping
      return std::unexpected(ExportError::of(ExportErrorKind::Cancelled));
    }
    observer.progress(2, 2, "notes");  // too soon after the first to be drawn
    // The request is recorded before export_error is looked at, so its contents can be checked for
    // a failing export too.
    seen.request_vault_dir = request.vault_dir;
    seen.request_forbidden_roots = request.forbidden_roots;
    seen.request_destination = request.destination;
    seen.request_has_scope = request.folder_scope.has_value();
    seen.request_trashed = request.include_trashed;
    seen.request_undecodable = request.preserve_undecodable;
    seen.request_history = request.include_history;
    // Only the size is kept, which shows that a key was handed over without copying the secret
    // itself into the log.
    seen.request_root_key = request.keys.root_key.size() == 32;
    seen.request_group_key = request.keys.group_key.has_value();
    if (export_error) return std::unexpected(*export_error);
    PendingExport pending;
    // Nothing is created under this name. It is a marker that finish_export must receive unchanged
    // from the first phase.
    pending.staging_dir = request.destination + ".staging-1";
    pending.destination = request.destination;
    return pending;
  }
  std::expected<ExportReport, ExportError> finish_export(Env&, PendingExport pending,
                                                         const std::string& vault_dir,
                                                         SecretBuffer items_key,
                                                         const std::array<std::uint8_t, 16>& id,
                                                         ProgressObserver&) override {
    seen.calls.push_back("finish_export");
    seen.finish_staging = pending.staging_dir;
    seen.finish_vault_dir = vault_dir;
    // The buffer belongs to this call and goes away when it returns, so its bytes are copied out
    // for the comparison.
    seen.finish_items_key.assign(items_key.span().begin(), items_key.span().end());
    seen.finish_items_key_id = id;
    if (finish_error) return std::unexpected(*finish_error);
    return report;
  }
  void report_device_sealed_items(Env&, std::ostream& err, const std::string& root) override {
    seen.calls.push_back("report_device_sealed_items " + root);
    // An empty notice prints nothing, so the runs of most tests have no line between "done" and
    // the summary.
    err << sealed_notice;
  }

 private:
  // Cancelled once a pending signal meets installed handlers.
  class Signal final : public CancelToken {
   public:
    explicit Signal(const Fakes& fakes) : fakes_(fakes) {}
    bool cancelled() const noexcept override {
      // Both flags are needed. A signal that is pending from the start has no effect until the run
      // installs its handlers, which it does only after it has a credential.
      return fakes_.handlers_installed && fakes_.pending_signal;
    }

   private:
    const Fakes& fakes_;
  };
  // The token is bound to the object that holds it, so each Fakes is built in place and passed by
  // reference.
  Signal signal_{*this};
};

// An I/O failure of the container, with its cause.
ContainerError container_io_failure() {
  // The path is not the one the tests give on the command line. A cause line naming it can
  // therefore only have been built from the error.
  return ContainerError::from_io(IoOperation::Reading, "/in/backup.vorn-backup",
                                 IoError::from_errno(EIO));
}

// Each test gets its own scratch directory with an empty temp directory, an empty current
// directory, an empty vault and an empty container file. run_with passes these and a Fakes to the
// real run, and the tests compare the streams, the call log and what is left on disk.
class RunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(scratch_dir_.ok());
    // The temp directory is kept apart from the current one, so that whatever temp_entries finds
    // was put there by the run or by the test itself.
    env_.temp = path::join(scratch_, "tmp");
    ASSERT_TRUE(Env::system().create_dir(env_.temp, 0700).has_value());
    env_.cwd = path::join(scratch_, "cwd");
    ASSERT_TRUE(Env::system().create_dir(env_.cwd, 0700).has_value());
    vault_ = path::join(scratch_, "vault");
    // An empty directory will do: being a directory is enough for the run to take it as the vault
    // root, and the fake steps never read it.
    ASSERT_TRUE(Env::system().create_dir(vault_, 0700).has_value());
    container_ = path::join(scratch_, "backup.vorn-backup");
    // The file has no content. It only has to be a regular file, since opening and checking it is
    // faked.
    auto f = Env::system().create_exclusive(container_, 0600);
    ASSERT_TRUE(f.has_value());
  }

  // The defaults describe a piped command line. Progress drawing needs err_is_terminal, and
  // repeated prompts need the Dialogue origin.
  ExitStatus run_with(const std::vector<std::string>& args, RunSteps& steps,
                      bool err_is_terminal = false, LineRedraw redraw = LineRedraw::Escapes,
                      RunOrigin origin = RunOrigin::CommandLine) {
    // Both streams are emptied first, so after several runs in one test they hold the output of
    // the last one only.
    out_.str("");
    err_.str("");
    Console console{out_, err_, err_is_terminal, redraw};
    return run(args, env_, console, steps, origin);
  }
  // lstat does not follow links, so a dangling link counts as existing.
  bool exists(const std::string& p) { return Env::system().lstat(p).has_value(); }
  std::vector<std::string> temp_entries() {
    std::vector<std::string> names;
    const auto entries = Env::system().list_dir(env_.temp);
    EXPECT_TRUE(entries.has_value());
    // A listing that failed would return no names and look like a clean directory. The expectation
    // above reports it, and the test goes on.
    if (entries) {
      for (const auto& e : *entries) names.push_back(e.name);
    }
    return names;
  }
  // This is the expected line, built from the same report the fake returns. snapshots_found is not
  // part of it: the snapshot column shows counts.snapshots.
  std::string summary(const ExportReport& r) {
    const ExportCounts& c = r.counts;
    return "vorn-decrypt: exported " + std::to_string(c.notes) + " note(s), " +
           std::to_string(r.attachments) + " attachment(s), " + std::to_string(c.folders) +
           " folder(s), " + std::to_string(c.trashed) + " trashed, " + std::to_string(c.snapshots) +
           " snapshot(s), " + std::to_string(c.failed) + " failed\n";
  }

  TestEnv env_;
  test::TempDir scratch_dir_{"run-test"};
  // The reference is bound to a path owned by scratch_dir_, so that member must stay declared
  // before this one. Members are initialised in order of declaration.
  const std::string& scratch_ = scratch_dir_.path();
  std::string vault_, container_;
  std::ostringstream out_, err_;
};

// A rejected command line gets its reason, an empty line and the usage text, all on err. Requested
// help puts the usage alone on out.
const std::string kUsageAfterRejection = "\n\n" + std::string(USAGE) + "\n";

// Arguments are judged from left to right. "-h" in front wins although --recovery and --identity
// conflict behind it, whereas "--bogus -h" is rejected because the unknown option comes first.
TEST_F(RunTest, CommandLineOutcomes) {
  struct Case {
    std::vector<std::string> args;
    std::string out, err;
    ExitStatus status;
  };
  // In the last case the byte 0xFF can occur nowhere in UTF-8. The message shows it as the
  // replacement character (EF BF BD), so the output stays valid text, and counts arguments from 1.
  const Case cases[] = {
      {{},
       "",
       "vorn-decrypt: expected <vault-or-backup> and <out-dir>, got 0 argument(s)" +
           kUsageAfterRejection,
       ExitStatus::Usage},
      {{"a", "b", "c"},
       "",
       "vorn-decrypt: expected <vault-or-backup> and <out-dir>, got 3 argument(s)" +
           kUsageAfterRejection,
       ExitStatus::Usage},
      {{"-h", "a", "b", "--recovery", "--identity"},
       std::string(USAGE) + "\n",
       "",
       ExitStatus::Success},
      {{"--help"}, std::string(USAGE) + "\n", "", ExitStatus::Success},
      {{"--bogus", "-h"},
       "",
       "vorn-decrypt: unknown option \"--bogus\"" + kUsageAfterRejection,
       ExitStatus::Usage},
      {{"--recovery", "--identity", "v", "o"},
       "",
       "vorn-decrypt: --recovery and --identity are different credentials; pass one" +
           kUsageAfterRejection,
       ExitStatus::Usage},
      {{"v", "o\xFF"},
       "",
       "vorn-decrypt: argument 2 is not valid UTF-8 text: \"o\xEF\xBF\xBD\"" + kUsageAfterRejection,
       ExitStatus::Usage},
  };
  for (const auto& c : cases) {
    Fakes fakes;
    EXPECT_EQ(run_with(c.args, fakes), c.status) << ::testing::PrintToString(c.args);
    EXPECT_EQ(out_.str(), c.out) << ::testing::PrintToString(c.args);
    EXPECT_EQ(err_.str(), c.err) << ::testing::PrintToString(c.args);
    EXPECT_TRUE(fakes.seen.calls.empty()) << "no credential is asked for";
  }
}

TEST_F(RunTest, CredentialFailureStopsBeforeAnyPathIsLookedAt) {
  Fakes fakes;
  fakes.credential_error = "read credential from stdin: stream did not contain valid UTF-8";
  // Neither path can be used as it stands, and this one has two ancestors the run would create.
  // The single error line and the absence of "missing" show that the credential is read before
  // either path is touched.
  const std::string out = path::join(scratch_, "missing/parent/notes");
  EXPECT_EQ(run_with({"/does/not/exist", out}, fakes), ExitStatus::Failure);
  EXPECT_EQ(out_.str(), "");
  EXPECT_EQ(err_.str(),
            "vorn-decrypt: read credential from stdin: stream did not contain valid UTF-8\n");
  EXPECT_EQ(fakes.seen.calls, std::vector<std::string>{"read_credential"});
  EXPECT_FALSE(exists(path::join(scratch_, "missing")));
}

TEST_F(RunTest, SuccessfulExportOfAVaultDirectory) {
  Fakes fakes;
  fakes.sealed_notice =
      "vorn-decrypt: watch-dictated notes in captures/ cannot be opened here (sealed under a "
      "device-local key); recover them from inside the app on the device that made them\n";
  // A relative <out-dir> is joined to the current directory; its ancestors are created,
  // the destination itself is not.
  const std::string dest = path::join(env_.cwd, "exports/2024/notes");
  // Only --history is given. The request must still ask for trashed items and for undecodable ones
  // to be preserved, so those two are on without a switch.
  EXPECT_EQ(run_with({"--history", vault_, "exports/2024/notes"}, fakes), ExitStatus::Success);
  EXPECT_EQ(out_.str(), "Exported plaintext to: " + dest + "\n");
  // The order matters: the notice about sealed items comes before the summary, which ends the
  // output. The destination goes to out, apart from these messages.
  EXPECT_EQ(err_.str(), std::string(kProgress) + "done\n" + fakes.sealed_notice +
                            "vorn-decrypt: exported 4 note(s), 2 attachment(s), 3 folder(s), "
                            "1 trashed, 5 snapshot(s), 0 failed\n");
  // The complete sequence for a vault directory. No container step appears, and the cloud folder
  // test comes before the costly unlock.
  const std::vector<std::string> expected_calls = {
      "read_credential",      "cloud_sync_folder " + dest,
      "unlock_with_password", "export_vault",
      "finish_export",        "report_device_sealed_items " + vault_};
  EXPECT_EQ(fakes.seen.calls, expected_calls);
  EXPECT_TRUE(exists(path::join(env_.cwd, "exports/2024")));
  // The fake export never creates the destination. If it existed here, the run would have made it
  // itself, and the no-replace rename that brings the export to its final name would then fail.
  EXPECT_FALSE(exists(dest));

  const Seen& s = fakes.seen;
  EXPECT_EQ(s.unlock_root, vault_);
  EXPECT_EQ(s.credential_text, "correct horse");
  EXPECT_EQ(s.request_vault_dir, vault_);
  // The vault itself is passed as a forbidden root, so the export step can refuse to write
  // decrypted notes into it.
  EXPECT_EQ(s.request_forbidden_roots, std::vector<std::string>{vault_});
  EXPECT_EQ(s.request_destination, dest);
  EXPECT_FALSE(s.request_has_scope);
  EXPECT_TRUE(s.request_trashed);
  EXPECT_TRUE(s.request_undecodable);
  EXPECT_TRUE(s.request_history);
  EXPECT_TRUE(s.request_root_key);
  EXPECT_TRUE(s.request_group_key);
  // The staging path from the first phase, the vault path and the items key with its id all reach
  // the second phase unchanged.
  EXPECT_EQ(s.finish_staging, dest + ".staging-1");
  EXPECT_EQ(s.finish_vault_dir, vault_);
  EXPECT_EQ(s.finish_items_key, std::vector<std::uint8_t>(32, 0x33));
  EXPECT_EQ(s.finish_items_key_id, sample_keys().items_key_id);
  EXPECT_TRUE(temp_entries().empty());
}

TEST_F(RunTest, ProgressIsDrawnOnATerminalOnlyAndLeavesThePipedLines) {
  const std::string drawing = "vorn-decrypt: notes 1/2 (50%, step 1 of 2)";
  struct Case {
    LineRedraw redraw;
    std::string drawn_then_erased;
  };
  // Both ways return to column one with "\r". With escapes, "\x1b[K" then clears to the end of the
  // line. With spaces, the drawing is overwritten by exactly as many blanks as it has characters,
  // followed by another "\r" so that the next line starts at the left edge.
  const Case cases[] = {
      {LineRedraw::Escapes, "\r" + drawing + "\x1b[K\r\x1b[K"},
      // A console that would show an escape sequence as text.
      {LineRedraw::Spaces, "\r" + drawing + "\r" + std::string(drawing.size(), ' ') + "\r"},
  };
  for (const Case& c : cases) {
    // A failing second phase is tried as well, because the drawing has to be gone before an error
    // line just as before the summary.
    for (bool finish_fails : {false, true}) {
      SCOPED_TRACE(testing::Message() << static_cast<int>(c.redraw) << " " << finish_fails);
      Fakes fakes;
      if (finish_fails) fakes.finish_error = ExportError::of(ExportErrorKind::AttachmentMissing);
      // The piped run comes first and serves as the reference. The same fakes and destination can
      // be used again, since nothing was created there.
      run_with({vault_, path::join(scratch_, "out")}, fakes, false, c.redraw);
      const std::string piped = err_.str();
      EXPECT_EQ(piped.find('\r'), std::string::npos);
      run_with({vault_, path::join(scratch_, "out")}, fakes, true, c.redraw);
      const std::string terminal = err_.str();
      // One drawing (the second call came within the redraw interval), erased before the
      // next line.
      EXPECT_NE(terminal.find(c.drawn_then_erased), std::string::npos) << terminal;
      EXPECT_EQ(terminal.find("notes 2/2"), std::string::npos);
      // The terminal's bytes are played onto a screen and compared with the piped text: after the
      // run, the drawing must have left no trace. Blanks at line ends are dropped because the
      // spaces method leaves some.
      EXPECT_EQ(without_trailing_blanks(screen_of(terminal)), piped);
      if (c.redraw == LineRedraw::Spaces) {
        EXPECT_EQ(terminal.find('\x1b'), std::string::npos);
      }
    }
  }
}

TEST_F(RunTest, ASignalAfterTheCredentialCancelsTheExport) {
  Fakes fakes;
  // The signal is set before the run starts, yet the credential is read and the vault unlocked. It
  // counts only once the handlers are in place, and the export is the first fake step to ask.
  fakes.pending_signal = true;
  const std::string dest = path::join(scratch_, "out");
  EXPECT_EQ(run_with({vault_, dest}, fakes), ExitStatus::Failure);
  EXPECT_EQ(out_.str(), "");
  EXPECT_EQ(err_.str(),
            std::string(kProgress) + "done\nvorn-decrypt: export failed: export cancelled\n");
  // After the cancelled export there is neither a finish_export nor a report on sealed items.
  const std::vector<std::string> expected_calls = {"read_credential", "cloud_sync_folder " + dest,
                                                   "unlock_with_password", "export_vault"};
  EXPECT_EQ(fakes.seen.calls, expected_calls);
  EXPECT_TRUE(fakes.handlers_installed);

  // On a terminal, the progress line gives way at once to one line that says what the run
  // does now, whichever way the line is drawn; a pipe got none of it.
  for (const LineRedraw redraw : {LineRedraw::Escapes, LineRedraw::Spaces}) {
    SCOPED_TRACE(static_cast<int>(redraw));
    Fakes on_terminal;
    on_terminal.pending_signal = true;
    EXPECT_EQ(run_with({vault_, dest}, on_terminal, true, redraw), ExitStatus::Failure);
    EXPECT_EQ(without_trailing_blanks(screen_of(err_.str())),
              std::string(kProgress) +
                  "done\nvorn-decrypt: stopping: removing the partial export...\n"
                  "vorn-decrypt: export failed: export cancelled\n");
    // The raw bytes still contain the drawing, although the screen no longer shows it. Without
    // this check the screen comparison would also pass if nothing had been drawn.
    EXPECT_NE(err_.str().find("notes 1/2"), std::string::npos) << err_.str();
  }

  // No handler is installed when the credential could not be read.
  Fakes no_credential;
  no_credential.credential_error = "no credential";
  EXPECT_EQ(run_with({vault_, dest}, no_credential), ExitStatus::Failure);
  // With the default handling still in force, a signal at the first prompt ends the program at
  // once. At that point nothing has been made that would need removing.
  EXPECT_FALSE(no_credential.handlers_installed);
}

TEST_F(RunTest, FailedItemsMakeTheStatusOne) {
  Fakes fakes;
  // The export itself is complete, so its path is still printed on out. The status alone turns to
  // 1, for scripts that look no further.
  fakes.report = ExportReport{.counts = {.notes = 7, .folders = 1, .failed = 3}};
  const std::string dest = path::join(scratch_, "out");
  EXPECT_EQ(run_with({vault_, dest}, fakes), ExitStatus::Failure);
  EXPECT_EQ(out_.str(), "Exported plaintext to: " + dest + "\n");
  EXPECT_EQ(err_.str(), std::string(kProgress) + "done\n" + summary(fakes.report) +
                            "vorn-decrypt: 3 item(s) could not be decrypted; see _undecodable/ "
                            "and _FAILED.txt\n");
}

// Notes placed higher than their folder are counted in one warning line after the summary;
// with none, nothing is added.
TEST_F(RunTest, NotesPlacedHigherAreCountedInOneWarningLine) {
  for (const std::uint32_t placed_higher : {0u, 3u}) {
    Fakes fakes;
    fakes.report =
        ExportReport{.counts = {.notes = 7, .folders = 1, .placed_higher = placed_higher}};
    const std::string dest = path::join(scratch_, "out-" + std::to_string(placed_higher));
    // The status stays 0 for 3 notes as for none: a note in a higher folder has been exported and
    // is no failed item.
    EXPECT_EQ(run_with({vault_, dest}, fakes), ExitStatus::Success);
    const std::string warning =
        placed_higher == 0 ? ""
                           : "vorn-decrypt: warning: 3 note(s) were placed in a higher folder: "
                             "their full paths are longer than the file system allows\n";
    EXPECT_EQ(err_.str(), std::string(kProgress) + "done\n" + summary(fakes.report) + warning);
  }
}

TEST_F(RunTest, TheCredentialKindChoosesTheUnlock) {
  struct Case {
    std::vector<std::string> switches;
    CredentialKind kind;
    std::string read_call, unlock_call;
  };
  const Case cases[] = {
      {{}, CredentialKind::Password, "read_credential", "unlock_with_password"},
      {{"--recovery"},
       CredentialKind::RecoveryPhrase,
       "read_credential recovery",
       "unlock_with_recovery_phrase"},
      {{"--identity"},
       CredentialKind::IdentityPhrase,
       "read_credential identity",
       "unlock_with_identity_phrase"},
  };
  for (const auto& c : cases) {
    Fakes fakes;
    fakes.kind = c.kind;
    std::vector<std::string> args = c.switches;
    args.push_back(vault_);
    args.push_back(path::join(scratch_, "out-" + c.unlock_call));
    EXPECT_EQ(run_with(args, fakes), ExitStatus::Success);
    // This stops the test when the list is shorter than three, since the next lines index into it.
    ASSERT_GE(fakes.seen.calls.size(), 3u);
    EXPECT_EQ(fakes.seen.calls[0], c.read_call);
    // For a vault directory, entry 1 is the cloud folder test, so the unlock is entry 2.
    EXPECT_EQ(fakes.seen.calls[2], c.unlock_call);
  }
}

TEST_F(RunTest, UnlockFailures) {
  const std::string wrong =
      "vorn-decrypt: wrong password/phrase, or the vault is damaged\n"
      "  A vault created from an identity opens with the master password or --identity, not "
      "with a vault recovery phrase.\n";
  const std::string unknown_tail =
      "), expected VOV1, NTV5, NTV6, NTV7 or NTV8\n"
      "  A newer Vorn wrote this vault. Upgrade vorn-decrypt to a release that knows that "
      "generation, or open the vault in the app that wrote it.\n";
  // The four magic bytes are shown as text and then in hex. A byte that is not visible ASCII
  // becomes a dot, the space included: 00 41 20 C3 reads ".A.. (004120c3", while "NTV9" reads
  // "NTV9 (4e545639".
  const std::string unknown_head =
      "vorn-decrypt: this vault.meta is a generation this build does not know\n  found magic ";
  struct Case {
    UnlockError error;
    std::string lines;
  };
  // The memory figure arrives in KiB and is shown in the largest unit that divides it evenly.
  // 262144 / 1024 gives 256 MiB, 4194304 / 1024 / 1024 gives 4 GiB, and 8193 is no multiple of
  // 1024, so it stays in KiB.
  const Case cases[] = {
      {{UnlockErrorKind::WrongCredential, {}}, wrong},
      {{UnlockErrorKind::InvalidMeta, {}},
       "vorn-decrypt: not a valid Vorn vault (vault.meta unreadable)\n"},
      {{UnlockErrorKind::UnknownGeneration, {'N', 'T', 'V', '9'}},
       unknown_head + "NTV9 (4e545639" + unknown_tail},
      {{UnlockErrorKind::UnknownGeneration, {0x00, 0x41, 0x20, 0xC3}},
       unknown_head + ".A.. (004120c3" + unknown_tail},
      {{UnlockErrorKind::NoIdentityWrap, {}},
       "vorn-decrypt: this vault has no identity wrap, so the identity phrase is not a "
       "credential for it\n"
       "  Open it with the master password. Since NTV8 the password is the only vault "
       "credential; the identity phrase names you and opens nothing on disk.\n"},
      // The derivation's memory could not be had: said as such, never as a wrong password.
      {{UnlockErrorKind::OutOfMemory, {}, 262144},
       "vorn-decrypt: the key derivation needs 256 MiB of memory, which could not be had\n"},
      {{UnlockErrorKind::OutOfMemory, {}, 4194304},
       "vorn-decrypt: the key derivation needs 4 GiB of memory, which could not be had\n"},
      {{UnlockErrorKind::OutOfMemory, {}, 8193},
       "vorn-decrypt: the key derivation needs 8193 KiB of memory, which could not be had\n"},
  };
  for (const auto& c : cases) {
    Fakes fakes;
    fakes.unlock_error = c.error;
    EXPECT_EQ(run_with({vault_, path::join(scratch_, "out")}, fakes), ExitStatus::Failure);
    EXPECT_EQ(out_.str(), "");
    // The message continues the progress line the unlock left open.
    EXPECT_EQ(err_.str(), kProgress + c.lines);
    // The unlock is the last step called. A failure there starts no export and reports no sealed
    // items.
    EXPECT_EQ(fakes.seen.calls.back(), "unlock_with_password");
  }
}

// In the dialogue a wrong credential, or a phrase with a typo, is asked for again, up to
// three tries in all, and only the unlock runs again (the container is extracted once); the
// hints speak of the dialogue's answers. A command line keeps its single try and its hint
// about --identity. Ctrl-C at a later prompt ends the run, which removes the extracted
// container.
TEST_F(RunTest, TheDialogueTakesAWrongCredentialThreeTimesInAll) {
  const std::string wrong = "vorn-decrypt: wrong password/phrase, or the vault is damaged\n";
  const std::string typo = "vorn-decrypt: " + std::string(kInvalidPhraseText) + "\n";
  // The number is what remains of the three tries: 3 - 1 = 2 after the first failure, then 3 - 2 =
  // 1 with the singular "try". After the third failure no such line appears.
  const std::string again2 = "  Type it again (2 tries left), or press Ctrl-C to stop.\n";
  const std::string again1 = "  Type it again (1 try left), or press Ctrl-C to stop.\n";
  // This hint stands only after the last wrong try. It names the numbered answers of the dialogue,
  // since somebody who was guided through the questions never typed a switch.
  const std::string last =
      "  A vault created from an identity opens with the master password (answer 1) or the "
      "identity phrase (answer 3), not with a vault recovery phrase.\n";
  const std::string command_line =
      "  A vault created from an identity opens with the master password or --identity, not "
      "with a vault recovery phrase.\n";
  const std::string p = kProgress;
  const std::string done = p + "done\n";
  struct Case {
    std::string name;
    RunOrigin origin;
    std::vector<int> typo_at_reads;
    int wrong_credentials;
    int signal_at_read;
    ExitStatus status;
    // A read that ends in a typo or a signal never reaches the unlock, which is why reads can
    // exceed unlocks. The container is extracted at most once, however many unlocks follow.
    int reads, unlocks, extracts;
    std::string err;  // before the summary of a success
  };
  // Typos and wrong credentials draw on the same three tries. In "a typo, then wrong, then right",
  // read 1 fails with 2 left, read 2 gives "try 2", which the unlock rejects with 1 left, and read
  // 3 gives "try 3", which opens the vault: 3 reads, 2 unlocks. With three typos the container is
  // never extracted, because that waits for a first readable credential.
  const Case cases[] = {
      {"right at once", RunOrigin::Dialogue, {}, 0, 0, ExitStatus::Success, 1, 1, 1, done},
      {"wrong, then right",
       RunOrigin::Dialogue,
       {},
       1,
       0,
       ExitStatus::Success,
       2,
       2,
       1,
       p + wrong + again2 + done},
      {"wrong twice, then right",
       RunOrigin::Dialogue,
       {},
       2,
       0,
       ExitStatus::Success,
       3,
       3,
       1,
       p + wrong + again2 + p + wrong + again1 + done},
      {"wrong three times",
       RunOrigin::Dialogue,
       {},
       3,
       0,
       ExitStatus::Failure,
       3,
       3,
       1,
       p + wrong + again2 + p + wrong + again1 + p + wrong + last},
      {"a typo, then wrong, then right",
       RunOrigin::Dialogue,
       {1},
       1,
       0,
       ExitStatus::Success,
       3,
       2,
       1,
       typo + again2 + p + wrong + again1 + done},
      {"a typo three times",
       RunOrigin::Dialogue,
       {1, 2, 3},
       0,
       0,
       ExitStatus::Failure,
       3,
       0,
       0,
       typo + again2 + typo + again1 + typo},
      {"wrong, then a typo, then right",
       RunOrigin::Dialogue,
       {2},
       1,
       0,
       ExitStatus::Success,
       3,
       2,
       1,
       p + wrong + again2 + typo + again1 + done},
      {"Ctrl-C at the second prompt",
       RunOrigin::Dialogue,
       {},
       1,
       2,
       ExitStatus::Failure,
       2,
       1,
       1,
       p + wrong + again2 + "vorn-decrypt: unlock cancelled\n"},
      {"a command line tries once",
       RunOrigin::CommandLine,
       {},
       1,
       0,
       ExitStatus::Failure,
       1,
       1,
       1,
       p + wrong + command_line},
      {"a command line's typo ends it",
       RunOrigin::CommandLine,
       {1},
       0,
       0,
       ExitStatus::Failure,
       1,
       0,
       0,
       typo},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fakes fakes;
    fakes.typo_at_reads = c.typo_at_reads;
    fakes.wrong_credentials = c.wrong_credentials;
    fakes.signal_at_read = c.signal_at_read;
    const std::string dest = path::join(scratch_, "out");
    // The container is used rather than the vault, so that the number of extractions and the
    // removal of the temp dir can be checked in each case.
    EXPECT_EQ(run_with({container_, dest}, fakes, false, LineRedraw::Escapes, c.origin), c.status);
    EXPECT_EQ(err_.str(),
              c.err + (c.status == ExitStatus::Success ? summary(fakes.report) : std::string()));
    const auto count = [&](std::string_view call) {
      return std::count(fakes.seen.calls.begin(), fakes.seen.calls.end(), call);
    };
    EXPECT_EQ(count("read_credential"), c.reads);
    EXPECT_EQ(count("unlock_with_password"), c.unlocks);
    EXPECT_EQ(count("extract_backup_container"), c.extracts);
    // The last credential read is the one the unlock saw.
    if (c.status == ExitStatus::Success) {
      EXPECT_EQ(fakes.seen.credential_text,
                c.reads == 1 ? "correct horse" : "try " + std::to_string(c.reads));
    }
    // This holds for all outcomes, also where the input was never extracted.
    EXPECT_TRUE(temp_entries().empty());
    (void)Env::system().remove_tree(dest);
  }
}

// Only a wrong credential is asked for again: any other unlock failure ends the dialogue's
// run as it ends a command line's.
TEST_F(RunTest, TheDialogueAsksAgainOnlyAfterAWrongCredential) {
  for (const UnlockErrorKind kind : {UnlockErrorKind::InvalidMeta, UnlockErrorKind::NoIdentityWrap,
                                     UnlockErrorKind::OutOfMemory}) {
    Fakes fakes;
    // The memory figure matters to the OutOfMemory kind only. The other two kinds print fixed
    // text.
    fakes.unlock_error = UnlockError{kind, {}, 262144};
    EXPECT_EQ(run_with({vault_, path::join(scratch_, "out")}, fakes, false, LineRedraw::Escapes,
                       RunOrigin::Dialogue),
              ExitStatus::Failure);
    EXPECT_EQ(std::count(fakes.seen.calls.begin(), fakes.seen.calls.end(), "read_credential"), 1);
    EXPECT_EQ(err_.str().find("Type it again"), std::string::npos) << err_.str();
  }
}

// A signal during the key derivation: one line continuing the progress text (never the
// wrong-password message), no export, and the extracted temp dir removed before the run
// returns (the program then ends by the signal).
TEST_F(RunTest, ASignalDuringTheUnlockCancelsItAndRemovesTheTempDir) {
  Fakes fakes;
  // The fake unlock does not watch the token itself, so the test sets both halves of the event:
  // the pending signal and the Cancelled result that a real derivation would return for it.
  fakes.pending_signal = true;
  fakes.unlock_error = UnlockError{UnlockErrorKind::Cancelled, {}, 0};
  const std::string dest = path::join(scratch_, "out");
  EXPECT_EQ(run_with({container_, dest}, fakes), ExitStatus::Failure);
  EXPECT_EQ(out_.str(), "");
  EXPECT_EQ(err_.str(), std::string(kProgress) + "vorn-decrypt: unlock cancelled\n");
  ASSERT_FALSE(fakes.seen.calls.empty());
  EXPECT_EQ(fakes.seen.calls.back(), "unlock_with_password");
  // A recorded target proves that the extraction took place. The missing directory below is
  // therefore one that was removed and not one that was never made.
  EXPECT_FALSE(fakes.seen.extract_target.empty());
  EXPECT_FALSE(exists(fakes.seen.extract_target));
  EXPECT_TRUE(temp_entries().empty());
  EXPECT_FALSE(exists(dest));
}

TEST_F(RunTest, ExportFailures) {
  struct Case {
    bool in_finish;
    ExportError error;
    std::string text;
  };
  // The Io case carries no operation or path, only a failure kind. It prints the general text
  // without a cause line.
  const Case cases[] = {
      {false, ExportError::of(ExportErrorKind::DestinationAlreadyExists),
       "destination already exists"},
      {false, ExportError::of(ExportErrorKind::NoVault), "no vault found at that path"},
      {true, ExportError{ExportErrorKind::Io, IoFailureKind::NoSpace}, "an IO error occurred"},
      {true, ExportError::of(ExportErrorKind::AttachmentCorrupt),
       "a referenced attachment could not be decrypted"},
  };
  for (const auto& c : cases) {
    Fakes fakes;
    (c.in_finish ? fakes.finish_error : fakes.export_error) = c.error;
    EXPECT_EQ(run_with({vault_, path::join(scratch_, "out")}, fakes), ExitStatus::Failure);
    EXPECT_EQ(out_.str(), "");
    EXPECT_EQ(err_.str(),
              std::string(kProgress) + "done\nvorn-decrypt: export failed: " + c.text + "\n");
    // The last logged step shows where the run stopped. After a failure in either phase the sealed
    // items are not reported.
    EXPECT_EQ(fakes.seen.calls.back(), c.in_finish ? "finish_export" : "export_vault");
  }
}

// An export's I/O failure is followed by its cause (operation, path, the system's text), in
// either phase, before any warning; a failure no system call made has no cause line.
TEST_F(RunTest, AnExportIoFailureIsFollowedByItsCause) {
  const std::string staging = path::join(scratch_, "vorn-decrypt.staging-9");
  struct Case {
    bool in_finish;
    IoOperation operation;
    std::string path;
    int code;
    std::string cause;
  };
  // The cause line is put together from the operation's verb, the path and the system's text for
  // the error number, for example "writing", the note's path and "No space left on device" for
  // ENOSPC.
  const Case cases[] = {
      {false, IoOperation::Creating, staging, EEXIST, "creating " + staging + ": File exists"},
      {false, IoOperation::Writing, staging + "/Work/Plan.md", ENOSPC,
       "writing " + staging + "/Work/Plan.md: No space left on device"},
      {false, IoOperation::Reading, vault_ + "/notes/x.vrn", EACCES,
       "reading " + vault_ + "/notes/x.vrn: Permission denied"},
      {false, IoOperation::Listing, vault_ + "/snapshots", EIO,
       "listing " + vault_ + "/snapshots: Input/output error"},
      {true, IoOperation::Syncing, staging, EIO, "syncing " + staging + ": Input/output error"},
      {true, IoOperation::Renaming, staging, EXDEV,
       "renaming " + staging + ": Invalid cross-device link"},
  };
  for (const auto& c : cases) {
    Fakes fakes;
    ExportError error = ExportError::from_io(c.operation, c.path, IoError::from_errno(c.code));
    error.left_behind = staging;
    // EBUSY differs from the error numbers in the table, so the failed removal cannot be mistaken
    // for the failure that ended the export. The expected order is the failure, its cause, then
    // the warning.
    error.left_behind_error = IoError::from_errno(EBUSY);
    (c.in_finish ? fakes.finish_error : fakes.export_error) = error;
    EXPECT_EQ(run_with({vault_, path::join(scratch_, "out")}, fakes), ExitStatus::Failure);
    EXPECT_EQ(err_.str(), std::string(kProgress) +
                              "done\nvorn-decrypt: export failed: an IO error occurred\n"
                              "vorn-decrypt: cause: " +
                              c.cause +
                              "\n"
                              "vorn-decrypt: warning: could not remove " +
                              staging + ", which holds decrypted notes: Device or resource busy\n")
        << c.cause;
  }
}

// A failed export that could not remove its staging tree says where the decrypted notes are.
TEST_F(RunTest, AStagingTreeLeftBehindIsNamed) {
  for (const bool in_finish : {false, true}) {
    Fakes fakes;
    // A cancellation is not an I/O failure, so the warning follows the failure line directly, with
    // no cause between them.
    ExportError error = ExportError::of(ExportErrorKind::Cancelled);
    error.left_behind = path::join(scratch_, "out.staging-77");
    error.left_behind_error = IoError::from_errno(EACCES);
    (in_finish ? fakes.finish_error : fakes.export_error) = error;
    EXPECT_EQ(run_with({vault_, path::join(scratch_, "out")}, fakes), ExitStatus::Failure);
    EXPECT_EQ(err_.str(), std::string(kProgress) +
                              "done\nvorn-decrypt: export failed: export cancelled\n"
                              "vorn-decrypt: warning: could not remove " +
                              error.left_behind +
                              ", which holds decrypted notes: Permission denied\n");
  }
}

// The destination is settled before the input is looked at: "." components and trailing or
// doubled separators dropped, a final ".." or a root refused, something already there refused, and
// one inside the vault refused before any directory is made.
TEST_F(RunTest, TheDestinationIsSettledBeforeAnyWork) {
  ASSERT_TRUE(Env::system().create_dir(path::join(scratch_, "taken"), 0700).has_value());
  // A check that follows links would find nothing behind this one and take the name as free. The
  // run must look at the link itself.
  ASSERT_EQ(::symlink("nowhere", path::join(scratch_, "dangling").c_str()), 0);
  // A path through this link does not look like the vault's path as text. The refusal depends on
  // following the part of the path that exists, even when the rest, as in "to-vault/new/out", has
  // yet to be made.
  ASSERT_EQ(::symlink(vault_.c_str(), path::join(scratch_, "to-vault").c_str()), 0);
  // Its name begins with that of the vault. A bare text prefix would count "vault2/out" as inside
  // it, so the comparison has to respect whole path components.
  ASSERT_TRUE(Env::system().create_dir(path::join(scratch_, "vault2"), 0700).has_value());
  struct Case {
    std::string given;       // relative to the current directory, the scratch directory
    std::string settled;     // relative to it; "" when refused
    std::string refusal;     // the export's text, when refused
    std::string found = "";  // relative: what is there already, named by the cause line
  };
  // A final ".." is refused and not resolved: "out/.." leaves no name to create. A "." is simply
  // dropped wherever it stands, since it cannot change the directory meant, so "./o/././x//./"
  // becomes "o/x".
  const Case cases[] = {
      {"out", "out", ""},
      {"out/.", "out", ""},
      {"out/", "out", ""},
      {"out/./", "out", ""},
      {"o/./x", "o/x", ""},  // "." names the same directory, so it is dropped inside too
      {"o//x/.", "o/x", ""},
      {"./o/x/", "o/x", ""},
      {"./o/././x//./", "o/x", ""},
      {"vault2/out", "vault2/out", ""},  // beside the vault, not in it
      {"out/..", "", "destination is invalid"},
      {"/", "", "destination is invalid"},
      {"taken", "", "destination already exists", "taken"},
      {"taken/.", "", "destination already exists", "taken"},
      {"dangling", "", "destination already exists", "dangling"},
      {"vault/out", "", "destination is inside the vault"},
      {"vault/notes/deeper/out", "", "destination is inside the vault"},
      {"to-vault/new/out", "", "destination is inside the vault"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.given);
    Fakes fakes;
    // The scratch directory becomes the current one, so the relative names in the table meet the
    // directories and links made above.
    env_.cwd = scratch_;
    const ExitStatus status = run_with({vault_, c.given}, fakes);
    if (c.settled.empty()) {
      EXPECT_EQ(status, ExitStatus::Failure);
      EXPECT_EQ(out_.str(), "");
      const std::string cause = c.found.empty()
                                    ? std::string()
                                    : "vorn-decrypt: cause: creating " +
                                          path::join(scratch_, c.found) + ": File exists\n";
      EXPECT_EQ(err_.str(), "vorn-decrypt: export failed: " + c.refusal + "\n" + cause);
      // Nothing after the credential but the cloud-sync guard, a text test.
      ASSERT_LE(fakes.seen.calls.size(), 2u);
      EXPECT_EQ(fakes.seen.calls.front(), "read_credential");
      // Some refusals may come before the cloud folder test and others after it, so the last call
      // may be either. No step that touches the input is allowed.
      EXPECT_TRUE(fakes.seen.calls.back().starts_with("read_credential") ||
                  fakes.seen.calls.back().starts_with("cloud_sync_folder "));
    } else {
      const std::string settled = path::join(scratch_, c.settled);
      EXPECT_EQ(status, ExitStatus::Success) << err_.str();
      EXPECT_EQ(fakes.seen.request_destination, settled);
      EXPECT_EQ(out_.str(), "Exported plaintext to: " + settled + "\n");
      (void)Env::system().remove_tree(path::join(scratch_, "o"));  // the ancestors made
    }
    // Nothing was made inside the vault.
    const auto in_vault = Env::system().list_dir(vault_);
    ASSERT_TRUE(in_vault.has_value());
    // A refusal that came only after the ancestors were created would leave "notes" or "new"
    // behind in the vault.
    EXPECT_TRUE(in_vault->empty());
  }
}

// A FIFO, socket or device is refused before anything opens it (a FIFO's open would wait);
// a path that does not exist still goes to the container reader, which names its failure.
TEST_F(RunTest, AnInputThatIsNeitherADirectoryNorAFileIsRefusedAtOnce) {
  const std::string fifo = path::join(scratch_, "pipe");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // The kind of file is judged behind the link, so a link to a pipe is refused like the pipe
  // itself. The message keeps the path as it was given.
  const std::string fifo_link = path::join(scratch_, "link-to-pipe");
  ASSERT_EQ(::symlink(fifo.c_str(), fifo_link.c_str()), 0);
  for (const std::string& input : {fifo, fifo_link, std::string("/dev/null")}) {
    Fakes fakes;
    EXPECT_EQ(run_with({input, path::join(scratch_, "out")}, fakes), ExitStatus::Failure);
    EXPECT_EQ(err_.str(),
              "vorn-decrypt: " + input + " is neither a vault directory nor a .vorn-backup file\n");
    EXPECT_EQ(fakes.seen.calls.size(), 2u) << "credential and guard only";
  }
  Fakes fakes;
  fakes.open_error = container_io_failure();
  // Nothing exists at this path, so it cannot be refused for its kind. It goes on to
  // open_backup_container, whose error supplies the whole text, including the path in the cause
  // line.
  const std::string missing = path::join(scratch_, "missing");
  EXPECT_EQ(run_with({missing, path::join(scratch_, "out")}, fakes), ExitStatus::Failure);
  EXPECT_EQ(err_.str(),
            "vorn-decrypt: not a valid .vorn-backup container: backup container io "
            "failure\nvorn-decrypt: cause: reading /in/backup.vorn-backup: "
            "Input/output error\n");
}

TEST_F(RunTest, CloudSyncedDestinationIsRefusedWithoutYes) {
  Fakes fakes;
  fakes.cloud_folder = "Dropbox";
  const std::string dest = path::join(scratch_, "Dropbox/notes/out");
  EXPECT_EQ(run_with({vault_, dest}, fakes), ExitStatus::Failure);
  EXPECT_EQ(out_.str(), "");
  EXPECT_EQ(err_.str(), "vorn-decrypt: " + dest +
                            " is under Dropbox, which syncs to the cloud.\nYour notes would be "
                            "uploaded as plaintext. Re-run with --yes to proceed anyway.\n");
  // The refusal comes before the destination's ancestors are created, so not even an empty folder
  // appears in the synced tree.
  EXPECT_FALSE(exists(path::join(scratch_, "Dropbox")));

  Fakes confirmed;
  confirmed.cloud_folder = "Dropbox";
  // With --yes the same destination is accepted, and no notice about the cloud folder remains in
  // the output.
  EXPECT_EQ(run_with({"--yes", vault_, dest}, confirmed), ExitStatus::Success);
  EXPECT_EQ(err_.str(), std::string(kProgress) + "done\n" + summary(confirmed.report));
}

TEST_F(RunTest, DestinationPreparationFailureNamesThePath) {
  auto f = Env::system().create_exclusive(path::join(scratch_, "file"), 0600);
  ASSERT_TRUE(f.has_value());
  Fakes fakes;
  // A regular file stands where a directory is needed, so creating "sub" below it fails with "Not
  // a directory". The message names the parent to be created, not the destination.
  const std::string parent = path::join(scratch_, "file/sub");
  EXPECT_EQ(run_with({vault_, path::join(parent, "out")}, fakes), ExitStatus::Failure);
  // The line holds the path and the reason: no cause line repeats them.
  EXPECT_EQ(err_.str(), "vorn-decrypt: could not create " + parent + ": Not a directory\n");
  EXPECT_EQ(fakes.seen.calls.size(), 2u);  // credential and guard only
}

TEST_F(RunTest, ContainerIsExtractedIntoAPrivateTempDirThatIsRemoved) {
  Fakes fakes;
  const std::string dest = path::join(scratch_, "out");
  EXPECT_EQ(run_with({container_, dest}, fakes), ExitStatus::Success);
  const Seen& s = fakes.seen;
  const std::string prefix = path::join(env_.temp, "vorn-decrypt-container-");
  ASSERT_TRUE(s.extract_target.starts_with(prefix)) << s.extract_target;
  // What follows the prefix must parse as a canonical UUID, and the next check asks for version 4,
  // the random kind. Two runs therefore hardly ever choose the same name.
  const auto id = Uuid::parse_canonical(s.extract_target.substr(prefix.size()));
  ASSERT_TRUE(id.has_value()) << s.extract_target;
  EXPECT_EQ(id->version(), 4);
  EXPECT_TRUE(s.extract_target_was_private_dir);
  // From here on the extracted directory takes the place of the vault in every step: it is
  // unlocked, exported, forbidden as a destination and searched for sealed items. The container's
  // own path is used only to open it.
  EXPECT_EQ(s.unlock_root, s.extract_target);
  EXPECT_EQ(s.request_vault_dir, s.extract_target);
  EXPECT_EQ(s.request_forbidden_roots, std::vector<std::string>{s.extract_target});
  EXPECT_EQ(s.calls.back(), "report_device_sealed_items " + s.extract_target);
  // Entry 2 is where a directory's run would unlock. A container is opened after the credential
  // and the cloud folder test, and before any key is derived.
  EXPECT_EQ(s.calls[2], "open_backup_container " + container_);
  EXPECT_TRUE(temp_entries().empty());
  EXPECT_EQ(err_.str(), std::string(kProgress) + "done\n" + summary(fakes.report));
}

// A vault.meta that could not be read says why after the fixed line: permission denied is
// no damage.
TEST_F(RunTest, AnUnreadableVaultMetaIsFollowedByTheReadsCause) {
  Fakes fakes;
  UnlockError unreadable{.kind = UnlockErrorKind::InvalidMeta};
  // The fixed line alone cannot tell a damaged file from one that may not be read. With a cause
  // present a second line follows; UnlockFailures covers the same kind without one.
  unreadable.cause =
      IoCause{IoOperation::Reading, vault_ + "/vault.meta", IoError::from_errno(EACCES)};
  fakes.unlock_error = unreadable;
  EXPECT_EQ(run_with({vault_, path::join(scratch_, "out")}, fakes), ExitStatus::Failure);
  EXPECT_TRUE(
      err_.str().ends_with("vorn-decrypt: not a valid Vorn vault (vault.meta unreadable)\n"
                           "vorn-decrypt: cause: reading " +
                           vault_ + "/vault.meta: Permission denied\n"))
      << err_.str();
}

TEST_F(RunTest, TempDirIsRemovedOnEveryPathAfterExtraction) {
  struct Case {
    const char* what;
    std::optional<UnlockError> unlock_error;
    std::optional<ExportError> export_error;
    std::optional<ExportError> finish_error;
    ExitStatus status;
  };
  // One case for each way to leave the run once the container is extracted: at the unlock, in
  // either export phase, and at the normal end.
  const Case cases[] = {
      {"wrong password",
       UnlockError{UnlockErrorKind::WrongCredential, {}},
       {},
       {},
       ExitStatus::Failure},
      {"export fails",
       {},
       ExportError::of(ExportErrorKind::InvalidDestination),
       {},
       ExitStatus::Failure},
      {"finish fails",
       {},
       {},
       ExportError::of(ExportErrorKind::AttachmentMissing),
       ExitStatus::Failure},
      {"success", {}, {}, {}, ExitStatus::Success},
  };
  for (const auto& c : cases) {
    Fakes fakes;
    fakes.unlock_error = c.unlock_error;
    fakes.export_error = c.export_error;
    fakes.finish_error = c.finish_error;
    EXPECT_EQ(run_with({container_, path::join(scratch_, "out")}, fakes), c.status) << c.what;
    // An empty temp directory alone would prove nothing if no extraction had happened, so the
    // recorded target is checked first.
    EXPECT_FALSE(fakes.seen.extract_target.empty()) << c.what;
    EXPECT_TRUE(temp_entries().empty()) << c.what;
  }
}

// An allocation failure anywhere below the run ends it with one line and status 1, after the
// temp dir and the staging tree are removed; a tree already renamed to the destination is
// whole and stays.
TEST_F(RunTest, RunningOutOfMemoryRemovesWhatTheRunMade) {
  struct Case {
    std::string where;
    bool container;
    bool destination_stays;
  };
  // "extract" runs out of memory before the unlock, "export" while a staging tree exists, with and
  // without a temp dir beside it, and "finish" once that tree has its final name. Only in the last
  // case may anything remain.
  const Case cases[] = {
      {"extract", true, false},
      {"export", false, false},
      {"export", true, false},
      {"finish", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.where + (c.container ? " from a container" : " from a vault"));
    Fakes fakes;
    fakes.out_of_memory_in = c.where;
    // Each case has a parent directory of its own for the destination, so listing it afterwards
    // shows exactly what that run left there.
    const std::string exports =
        path::join(scratch_, "exports-" + c.where + (c.container ? "-c" : ""));
    ASSERT_TRUE(Env::system().create_dir(exports, 0700).has_value());
    const std::string dest = path::join(exports, "out");
    EXPECT_EQ(run_with({c.container ? container_ : vault_, dest}, fakes), ExitStatus::Failure);
    // Only the end is compared, since the progress text comes before it when the failure follows
    // the unlock.
    EXPECT_TRUE(err_.str().ends_with("vorn-decrypt: out of memory\n")) << err_.str();
    EXPECT_EQ(out_.str(), "");
    EXPECT_TRUE(temp_entries().empty());
    std::vector<std::string> left;
    const IoResult<std::vector<DirEntry>> entries = Env::system().list_dir(exports);
    ASSERT_TRUE(entries.has_value());
    for (const auto& e : *entries) left.push_back(e.name);
    EXPECT_EQ(left,
              c.destination_stays ? std::vector<std::string>{"out"} : std::vector<std::string>{});
  }
}

TEST_F(RunTest, ContainerFailures) {
  struct Case {
    const char* what;
    std::optional<ContainerError> open_error, extract_error;
    bool temp_missing, random_fails;
    std::string err;
    ExitStatus status;
  };
  // With fixed bytes the name drawn here is the one the run will draw, so the expected cause line
  // can contain the full path.
  env_.random_fixed = true;
  const std::string missing_temp_dir =
      path::join(path::join(scratch_, "no-such-tmp"),
                 "vorn-decrypt-container-" + Uuid::random_v4(env_)->to_string());
  // The random case fails while the name is still being made. No directory was attempted, so there
  // is no path to give and the system's text stands in the message itself.
  const Case cases[] = {
      {"open",
       container_io_failure(),
       {},
       false,
       false,
       "vorn-decrypt: not a valid .vorn-backup container: backup container io failure\n"
       "vorn-decrypt: cause: reading /in/backup.vorn-backup: Input/output error\n",
       ExitStatus::Failure},
      {"extract",
       {},
       container_io_failure(),
       false,
       false,
       "vorn-decrypt: could not extract container: backup container io failure\n"
       "vorn-decrypt: cause: reading /in/backup.vorn-backup: Input/output error\n",
       ExitStatus::Failure},
      {"temp dir",
       {},
       {},
       true,
       false,
       "vorn-decrypt: could not create temp dir: No such file or directory\n"
       "vorn-decrypt: cause: creating " +
           missing_temp_dir + ": No such file or directory\n",
       ExitStatus::Failure},
      {"random",
       {},
       {},
       false,
       true,
       "vorn-decrypt: internal error: no random bytes for the temp dir name: Function not "
       "implemented\n",
       ExitStatus::Failure},
  };
  const std::string real_temp = env_.temp;
  for (const auto& c : cases) {
    Fakes fakes;
    fakes.open_error = c.open_error;
    fakes.extract_error = c.extract_error;
    env_.temp = c.temp_missing ? path::join(scratch_, "no-such-tmp") : real_temp;
    env_.random_fails = c.random_fails;
    EXPECT_EQ(run_with({container_, path::join(scratch_, "out")}, fakes), c.status) << c.what;
    EXPECT_EQ(out_.str(), "") << c.what;
    EXPECT_EQ(err_.str(), c.err) << c.what;
    env_.temp = real_temp;
    EXPECT_TRUE(temp_entries().empty()) << c.what;
    // rfind with position 0 matches only at the start of the text, so npos means that the last
    // call was no unlock.
    EXPECT_EQ(fakes.seen.calls.back().rfind("unlock", 0), std::string::npos) << c.what;
  }
}

// The temp dir's name is drawn afresh when it is taken: an existing directory of that name
// (an earlier run's, whose pid and name may come again) is never used nor removed. The run
// holds the one it made locked while it lasts, which tells a later run it is no leftover.
TEST_F(RunTest, TempDirIsANewDirectoryHeldWhileTheRunLasts) {
  env_.random_fixed = true;
  // The name is drawn in fixed mode, which is then switched off. The directory below thus bears
  // the name that the next fixed draw will give again.
  const std::string taken =
      path::join(env_.temp, "vorn-decrypt-container-" + Uuid::random_v4(env_)->to_string());
  env_.random_fixed = false;
  ASSERT_TRUE(Env::system().create_dir(taken, 0700).has_value());
  // The file marks the directory as another run's. As long as it is there, the run has neither
  // emptied nor replaced the directory.
  ASSERT_TRUE(Env::system().create_exclusive(path::join(taken, "theirs"), 0600).has_value());

  // Each run names it as an earlier run's and leaves it: it is asked for by no one.
  const std::string named =
      "vorn-decrypt: warning: an earlier run was stopped and left decrypted notes at " + taken +
      "\nvorn-decrypt: left in place; --remove-leftovers removes it\n";

  // The first name is taken: the next one is used.
  env_.fixed_draws = 1;
  Fakes fakes;
  EXPECT_EQ(run_with({container_, path::join(scratch_, "out")}, fakes), ExitStatus::Success)
      << err_.str();
  EXPECT_TRUE(err_.str().starts_with(named)) << err_.str();
  EXPECT_NE(fakes.seen.extract_target, taken);
  EXPECT_EQ(path::parent(fakes.seen.extract_target), env_.temp);
  EXPECT_TRUE(fakes.seen.extract_target_was_private_dir);
  EXPECT_TRUE(fakes.seen.extract_target_was_held);
  // The run's own directory is gone and the older one is still there.
  EXPECT_EQ(temp_entries(), std::vector<std::string>{*path::file_name(taken)});
  EXPECT_TRUE(Env::system().lstat(path::join(taken, "theirs")).has_value());

  // Every name taken: the run ends before the unlock, and the existing directory stays.
  env_.random_fixed = true;
  Fakes again;
  EXPECT_EQ(run_with({container_, path::join(scratch_, "out2")}, again), ExitStatus::Failure);
  EXPECT_EQ(err_.str(), named +
                            "vorn-decrypt: could not create temp dir: File exists\n"
                            "vorn-decrypt: cause: creating " +
                            taken + ": File exists\n");
  EXPECT_TRUE(Env::system().lstat(path::join(taken, "theirs")).has_value());
  EXPECT_EQ(again.seen.calls.back().rfind("unlock", 0), std::string::npos);
}

TEST_F(RunTest, TempDirCleanupFailureOnlyWarns) {
  struct Case {
    ExportReport report;
    std::optional<UnlockError> unlock_error;
    ExitStatus status;
  };
  // The status comes from the export or the unlock alone: a clean export stays 0 although the
  // directory remains, and the other two cases are 1 for their own reasons.
  const Case cases[] = {
      {ExportReport{.counts = {.notes = 1}}, {}, ExitStatus::Success},
      {ExportReport{.counts = {.notes = 1, .failed = 2}}, {}, ExitStatus::Failure},
      {ExportReport{}, UnlockError{UnlockErrorKind::InvalidMeta, {}}, ExitStatus::Failure},
  };
  for (const auto& c : cases) {
    Fakes fakes;
    fakes.report = c.report;
    fakes.unlock_error = c.unlock_error;
    env_.remove_tree_fails = true;
    EXPECT_EQ(run_with({container_, path::join(scratch_, "out")}, fakes), c.status);
    env_.remove_tree_fails = false;
    const std::string warning = "vorn-decrypt: warning: temp dir cleanup failed (" +
                                fakes.seen.extract_target + "): Permission denied\n";
    // The warning is the last line in every case, so the result of the export is not pushed behind
    // it.
    ASSERT_TRUE(err_.str().ends_with(warning)) << err_.str();
    if (!c.unlock_error) {
      std::string expected = std::string(kProgress) + "done\n" + summary(c.report);
      if (c.report.counts.failed) {
        expected +=
            "vorn-decrypt: 2 item(s) could not be decrypted; see _undecodable/ and "
            "_FAILED.txt\n";
      }
      EXPECT_EQ(err_.str(), expected + warning);
    }
    (void)Env::system().remove_tree(fakes.seen.extract_target);
  }
}

// A failed extraction whose temporary directory cannot be removed names it too.
TEST_F(RunTest, AFailedExtractionNamesATempDirItCannotRemove) {
  const std::optional<ContainerError> extract_error = container_io_failure();
  Fakes fakes;
  fakes.extract_error = extract_error;
  env_.remove_tree_fails = true;
  // The extraction fails inside resolve_input, before the caller has a directory to clean up. The
  // removal and its warning must therefore come with the failure, printed after the cause.
  EXPECT_EQ(run_with({container_, path::join(scratch_, "out")}, fakes), ExitStatus::Failure);
  env_.remove_tree_fails = false;
  EXPECT_EQ(err_.str(),
            "vorn-decrypt: could not extract container: backup container io "
            "failure\nvorn-decrypt: cause: reading /in/backup.vorn-backup: "
            "Input/output error\nvorn-decrypt: warning: temp dir cleanup failed (" +
                fakes.seen.extract_target + "): Permission denied\n");
  (void)Env::system().remove_tree(fakes.seen.extract_target);
}

TEST_F(RunTest, AbsoluteOutDir) {
  struct Case {
    std::string out_dir;
    bool cwd_fails;
    std::string expected;
  };
  // Joining is done on the text alone: "./a/../b" becomes "/home/u/./a/../b", and an empty name
  // gives "/home/u/". A path that starts with "/" does not need the current directory, so "/abs"
  // is unchanged even when that lookup fails.
  const Case cases[] = {
      {"/abs/out", false, "/abs/out"}, {"/abs/../x/./y", false, "/abs/../x/./y"},
      {"rel", false, "/home/u/rel"},   {"./a/../b", false, "/home/u/./a/../b"},
      {"", false, "/home/u/"},         {"rel", true, "rel"},
      {"/abs", true, "/abs"},
  };
  for (const auto& c : cases) {
    env_.cwd = "/home/u";
    env_.cwd_fails = c.cwd_fails;
    EXPECT_EQ(absolute_out_dir(env_, c.out_dir), c.expected) << c.out_dir;
  }
}

TEST_F(RunTest, ResolveInputKeepsADirectoryAsGiven) {
  Fakes fakes;
  // The odd ending must survive, because the root is kept as typed and later messages and paths
  // are built from it.
  const std::string given = vault_ + "/./";
  auto resolved = resolve_input(env_, fakes, given);
  ASSERT_TRUE(resolved.has_value());
  EXPECT_EQ(resolved->vault_root, given);
  EXPECT_FALSE(resolved->temp_dir.has_value());
  // Telling a directory from a file needs only the Env. No step is called, and no temp dir is
  // made.
  EXPECT_TRUE(fakes.seen.calls.empty());
  // A link to a directory is followed.
  const std::string link = path::join(scratch_, "vault-link");
  ASSERT_EQ(::symlink(vault_.c_str(), link.c_str()), 0);
  resolved = resolve_input(env_, fakes, link);
  ASSERT_TRUE(resolved.has_value());
  // The link is followed to find out that it leads to a directory, but the root keeps the link's
  // own path and not its target.
  EXPECT_EQ(resolved->vault_root, link);
}

}  // namespace
}  // namespace vorn
