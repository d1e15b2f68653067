// SPDX-License-Identifier: Apache-2.0
// The real container stages inside the run: what the user sees for a container that fails
// its checks or its extraction, and that the temp dir never outlives the run.

#include "decrypt/container_stage.h"
#include "decrypt/run.h"
#include "decrypt/system_run_steps.h"

#include <stdlib.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <cerrno>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/container_bytes.h"
#include "tests/support/files.h"
#include "tests/support/fixed_credential_steps.h"
#include "tests/support/temp_dir.h"
#include "platform/forwarding_env.h"
#include "platform/path.h"
#include "platform/uuid.h"

namespace vorn {
namespace {

using test::ContainerMemberBytes;

const std::string kNote = "notes/0192f0c1-7b3a-7c4d-8e5f-a1b2c3d4e5f6.vrn";
// The order matters to the tests: vault.meta is the second file extracted, which the
// failing-creation case relies on, the last byte damaged below is meant to fall in vault.prefs,
// and unlocked_files is filled in this order.
const std::vector<ContainerMemberBytes> kMembers = {
    {kNote, "note blob"},
    {"vault.meta", "meta bytes"},
    {"vault.prefs", "prefs bytes"},
};

// The real OS layer with the temp dir under the test's control (its name the same in every
// run) and file creation that can be made to fail.
class TestEnv final : public ForwardingEnv {
 public:
  TestEnv() : ForwardingEnv(Env::system()) {}
  std::string temp_dir() override { return temp; }
  IoResult<void> random_bytes(std::span<std::uint8_t> out) override {
    std::fill(out.begin(), out.end(), std::uint8_t{0x5A});
    return {};
  }
  IoResult<std::unique_ptr<WritableFile>> create_exclusive(const std::string& p,
                                                           std::uint32_t mode) override {
    if (++files_created == create_fails_at) return std::unexpected(IoError::from_errno(ENOSPC));
    return inner().create_exclusive(p, mode);
  }
  std::string temp;
  int files_created = 0;
  int create_fails_at = 0;
};

class ContainerStageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(scratch_.ok());
    // A fresh directory inside the scratch area starts empty, so whatever is found there after a
    // run was left by that run.
    env_.temp = scratch_.at("tmp");
    ASSERT_TRUE(Env::system().create_dir(env_.temp, 0700).has_value());
  }

  // Every call uses the same file name and replaces the earlier container, so a test that needs
  // two containers at once must write one of them under another name.
  std::string write_container(const std::string& bytes) {
    const std::string p = scratch_.at("backup.vorn-backup");
    (void)Env::system().remove_file(p);
    EXPECT_TRUE(test::write_new_file(p, bytes));
    return p;
  }

  // The program's steps with the credential given, no signal handler, and an unlock that
  // records the vault root's files and then fails, so nothing after it matters.
  class Steps final : public test::FixedCredentialSteps {
   public:
    explicit Steps(ContainerStageTest& test) : FixedCredentialSteps("pw"), test_(test) {}
    const CancelToken& cancel_token() override { return cancel; }
    std::expected<UnlockedKeys, UnlockError> unlock(Env&, std::ostream&, CredentialKind,
                                                    const std::string& root,
                                                    const SecretBuffer&) override {
      test_.unlocked_root = root;
      for (const auto& m : kMembers) {
        test_.unlocked_files.push_back(test::read_text(path::join(root, m.path)));
      }
      return std::unexpected(UnlockError{UnlockErrorKind::InvalidMeta, {}});
    }
    CancelFlag cancel;

   private:
    ContainerStageTest& test_;
  };

  // Each call builds new steps, and so an uncancelled flag, and empties err so that it holds this
  // run's messages alone. Standard output must stay empty because no run here gets as far as an
  // export.
  ExitStatus run_on(const std::string& input) {
    Steps steps(*this);
    std::ostringstream out;
    err.str("");
    Console console{out, err};
    const std::vector<std::string> args = {input, scratch_.at("out")};
    const ExitStatus status = run(args, env_, console, steps);
    EXPECT_EQ(out.str(), "");
    return status;
  }

  test::TempDir scratch_;
  TestEnv env_;
  std::ostringstream err;
  std::string unlocked_root;
  std::vector<std::string> unlocked_files;
};

TEST_F(ContainerStageTest, AValidContainerIsTheVaultRootUntilTheRunEnds) {
  EXPECT_EQ(run_on(write_container(test::container_bytes(kMembers))), ExitStatus::Failure);
  EXPECT_EQ(err.str(), "vorn-decrypt: not a valid Vorn vault (vault.meta unreadable)\n");
  EXPECT_TRUE(unlocked_root.starts_with(path::join(env_.temp, "vorn-decrypt-container-")))
      << unlocked_root;
  EXPECT_EQ(unlocked_files, (std::vector<std::string>{"note blob", "meta bytes", "prefs bytes"}));
  EXPECT_TRUE(test::dir_names(env_.temp).empty());
}

TEST_F(ContainerStageTest, FailuresAreReportedAndLeaveNoTempDir) {
  std::string damaged = test::container_bytes(kMembers);
  damaged.back() ^= 1;
  const std::string temp_dir =
      path::join(env_.temp, "vorn-decrypt-container-" + Uuid::random_v4(env_)->to_string());
  const std::string missing = scratch_.at("missing.vorn-backup");
  // The system's own words for a missing file ("No such file or directory" on Linux).
  const IoResult<std::vector<std::uint8_t>> not_found = Env::system().read_file(missing);
  ASSERT_FALSE(not_found.has_value());
  const struct {
    const char* what;
    std::string input;
    int create_fails_at;
    std::string err;
  } cases[] = {
      {"missing input", missing, 0,
       "vorn-decrypt: not a valid .vorn-backup container: backup container io failure\n"
       "vorn-decrypt: cause: reading " +
           missing + ": " + not_found.error().message() + "\n"},
      {"a damaged last member", write_container(damaged), 0,
       "vorn-decrypt: not a valid .vorn-backup container: backup container member hash "
       "mismatch (file is damaged)\n"},
      {"the second member cannot be written", scratch_.at("good.vorn-backup"), 2,
       "vorn-decrypt: could not extract container: backup container io failure\n"
       "vorn-decrypt: cause: creating " +
           path::join(temp_dir, "vault.meta") + ": No space left on device\n"},
      // Checked while it is extracted, a damaged member still reads as damage when a file
      // before it could not be written.
      {"a damaged last member after a file not written", write_container(damaged), 1,
       "vorn-decrypt: not a valid .vorn-backup container: backup container member hash "
       "mismatch (file is damaged)\n"},
  };
  ASSERT_TRUE(
      test::write_new_file(scratch_.at("good.vorn-backup"), test::container_bytes(kMembers)));
  for (const auto& c : cases) {
    env_.files_created = 0;
    env_.create_fails_at = c.create_fails_at;
    unlocked_root.clear();
    EXPECT_EQ(run_on(c.input), ExitStatus::Failure) << c.what;
    EXPECT_EQ(err.str(), c.err) << c.what;
    EXPECT_TRUE(unlocked_root.empty()) << c.what;
    EXPECT_TRUE(test::dir_names(env_.temp).empty()) << c.what;
  }
}

// Without a temporary directory to extract into, a damaged container is still said to be
// damaged; a sound one is said to have no temporary directory.
TEST_F(ContainerStageTest, ADamagedContainerIsDamagedEvenWithoutATempDir) {
  std::string damaged = test::container_bytes(kMembers);
  damaged.back() ^= 1;
  env_.temp = scratch_.at("missing-tmp");
  EXPECT_EQ(run_on(write_container(damaged)), ExitStatus::Failure);
  EXPECT_EQ(err.str(),
            "vorn-decrypt: not a valid .vorn-backup container: backup container member hash "
            "mismatch (file is damaged)\n");
  EXPECT_EQ(run_on(write_container(test::container_bytes(kMembers))), ExitStatus::Failure);
  EXPECT_TRUE(err.str().starts_with("vorn-decrypt: could not create temp dir: ")) << err.str();
  EXPECT_TRUE(unlocked_root.empty());
}

// The program's container steps ask the run's token: once cancelled, both stop.
TEST_F(ContainerStageTest, ACancelledRunStopsTheReader) {
  const std::string p = write_container(test::container_bytes(kMembers));
  Steps steps(*this);
  auto opened = steps.open_backup_container(env_, p, ContainerCheck::Members);
  ASSERT_TRUE(opened.has_value());
  steps.cancel.cancel();
  auto reopened = steps.open_backup_container(env_, p, ContainerCheck::Members);
  ASSERT_FALSE(reopened.has_value());
  EXPECT_EQ(container_error_message(reopened.error().kind), "backup container operation cancelled");

  const std::string target = scratch_.at("target");
  ASSERT_TRUE(Env::system().create_dir(target, 0700).has_value());
  auto extracted = steps.extract_backup_container(env_, *opened, target);
  ASSERT_FALSE(extracted.has_value());
  EXPECT_EQ(container_error_message(extracted.error().kind),
            "backup container operation cancelled");
}

// The program's steps with a change made to the container once it has been verified (none:
// no change), and an unlock that reads every member through the Env it is handed (the
// extracted copy, or the container read in place) and then fails.
class ChangingSteps final : public test::FixedCredentialSteps {
 public:
  explicit ChangingSteps(std::optional<test::FileChange> change)
      : FixedCredentialSteps("pw"), change_(change) {}
  const CancelToken& cancel_token() override { return never_cancelled(); }
  std::expected<BackupContainer, ContainerError> open_backup_container(
      Env& env, const std::string& p, ContainerCheck check) override {
    auto opened = SystemRunSteps::open_backup_container(env, p, check);
    // The last byte: the last member's.
    if (opened && change_) changed = test::change_file(p, *change_, opened->opened_as.size - 1);
    return opened;
  }
  std::expected<UnlockedKeys, UnlockError> unlock(Env& env, std::ostream&, CredentialKind,
                                                  const std::string& root,
                                                  const SecretBuffer&) override {
    unlocked_root = root;
    for (const auto& m : kMembers) {
      auto bytes = env.read_file(path::join(root, m.path));
      read.push_back(bytes ? std::string(bytes->begin(), bytes->end()) : "<unreadable>");
    }
    return std::unexpected(UnlockError{UnlockErrorKind::InvalidMeta, {}});
  }
  bool changed = false;
  std::string unlocked_root;
  std::vector<std::string> read;

 private:
  std::optional<test::FileChange> change_;
};

// --check reads a container where it lies: the members are read through its one open file
// and nothing at all is made in the temporary directory.
TEST_F(ContainerStageTest, ACheckReadsAContainerInPlace) {
  const std::string p = write_container(test::container_bytes(kMembers));
  std::error_code failed;
  const auto before = std::filesystem::last_write_time(env_.temp, failed);
  ASSERT_FALSE(failed);
  ChangingSteps steps(std::nullopt);
  std::ostringstream out;
  Console console{out, err};
  const std::vector<std::string> args = {"--check", p};
  EXPECT_EQ(run(args, env_, console, steps), ExitStatus::Failure);
  EXPECT_EQ(err.str(), "vorn-decrypt: not a valid Vorn vault (vault.meta unreadable)\n");
  EXPECT_EQ(steps.unlocked_root, p);
  EXPECT_EQ(steps.read, (std::vector<std::string>{"note blob", "meta bytes", "prefs bytes"}));
  // Not even an entry made and removed again: the directory's time has not moved.
  EXPECT_TRUE(test::dir_names(env_.temp).empty());
  EXPECT_EQ(std::filesystem::last_write_time(env_.temp, failed), before);
}

// Every way the container can change once it is opened, in an export (which extracts it,
// hashing each member on the one read of it) and in a check (which verified every member
// before and reads them in place): one line says so, whatever the step that meets it, nothing
// stays in the temporary directory, and an export never reaches the unlock. A byte rewritten
// with the time kept is, for an export's only read of it, a damaged member.
TEST_F(ContainerStageTest, AContainerChangedDuringTheRunIsSaidToHaveChanged) {
  for (const bool check : {false, true}) {
    for (const test::FileChange change : test::kAllFileChanges) {
      SCOPED_TRACE(std::string(check ? "check, " : "export, ") +
                   std::string(test::file_change_name(change)));
      const std::string p = write_container(test::container_bytes(kMembers));
      ChangingSteps steps(change);
      std::ostringstream out;
      err.str("");
      Console console{out, err};
      const std::vector<std::string> args = check ? std::vector<std::string>{"--check", p}
                                                  : std::vector<std::string>{p, scratch_.at("out")};
      EXPECT_EQ(run(args, env_, console, steps), ExitStatus::Failure);
#ifdef _WIN32
      // Windows may refuse to rename over a file held open: then nothing changed.
      if (change == test::FileChange::ReplaceByRename && !steps.changed) continue;
#endif
      ASSERT_TRUE(steps.changed);
      const std::string changed = "vorn-decrypt: the backup changed while it was being read\n";
      // An export reads each byte once: a byte rewritten with the size and time kept can only
      // read as damage, unless the system's own record of the file moved (Windows' does).
      const std::string damaged =
          "vorn-decrypt: not a valid .vorn-backup container: backup container member hash "
          "mismatch (file is damaged)\n";
      if (!check && change == test::FileChange::RewriteByteKeepingTime) {
        EXPECT_TRUE(err.str() == damaged || err.str() == changed) << err.str();
      } else {
        EXPECT_EQ(err.str(), changed);
      }
      EXPECT_EQ(out.str(), "");
      EXPECT_TRUE(test::dir_names(env_.temp).empty());
      if (!check) {
        EXPECT_TRUE(steps.unlocked_root.empty()) << steps.unlocked_root;
      }
    }
  }
}

}  // namespace
}  // namespace vorn
