// SPDX-License-Identifier: Apache-2.0
#include "format/atomic_write.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/temp_dir.h"
#include "platform/forwarding_env.h"
#include "platform/path.h"

namespace vorn {
namespace {

using test::bytes_of;
using test::dir_names;
using test::read_text;
using test::TempDir;
using test::write_new_file;

// --- write_file_atomic ---------------------------------------------------------------------

// A file whose write, sync or close fails after passing some bytes on.
class FaultyFile : public WritableFile {
 public:
  // A file carries at most one fault; None passes every call through to the real file.
  enum class Fault { None, WriteHalf, Sync, Close };
  FaultyFile(std::unique_ptr<WritableFile> inner, Fault fault)
      : inner_(std::move(inner)), fault_(fault) {}

  IoResult<void> write_all(std::span<const std::uint8_t> bytes) override {
    // With WriteHalf the first half really reaches the disk: of 65536 bytes 32768 are written, so
    // the clean-up has a partly filled file to remove.
    if (fault_ != Fault::WriteHalf) return inner_->write_all(bytes);
    (void)inner_->write_all(bytes.first(bytes.size() / 2));
    return std::unexpected(IoError::of_kind(IoErrorKind::WriteZero));
  }
  IoResult<void> sync() override {
    // Shows itself only if the writer flushes, which is how a test proves that it does not.
    if (fault_ == Fault::Sync) return std::unexpected(IoError::of_kind(IoErrorKind::Other));
    return inner_->sync();
  }
  IoResult<void> close() override {
    // The real file is closed before the failure is reported, so the injected fault leaks no
    // descriptor.
    if (fault_ == Fault::Close) {
      (void)inner_->close();
      return std::unexpected(IoError::of_kind(IoErrorKind::StorageFull));
    }
    return inner_->close();
  }

 private:
  // Owns the real file, which goes away with this wrapper when the writer resets its pointer.
  std::unique_ptr<WritableFile> inner_;
  Fault fault_;
};

// Records every temporary name tried and injects the faults a test asks for.
class FaultEnv : public ForwardingEnv {
 public:
  // Works on the real file system: whatever is not overridden below is forwarded to it.
  FaultEnv() : ForwardingEnv(Env::system()) {}

  IoResult<std::unique_ptr<WritableFile>> create_exclusive(const std::string& path,
                                                           std::uint32_t mode) override {
    // Recorded before any fault applies, so refused attempts count too.
    created.push_back(path);
    modes.push_back(mode);
    // The list already holds the current attempt: with fake_collisions = 2 the first two calls
    // collide and the third goes on.
    if (created.size() <= fake_collisions) {
      return std::unexpected(IoError::of_kind(IoErrorKind::AlreadyExists));
    }
    // Checked after the collisions, which lets a test combine both: some names taken, then a
    // refusal.
    if (create_error) return std::unexpected(*create_error);
    auto file = ForwardingEnv::create_exclusive(path, mode);
    if (!file) return file;
    // Every file created here is wrapped, with file_fault as it stands at this moment, so a test
    // has to set it before the write.
    return std::unique_ptr<WritableFile>(
        std::make_unique<FaultyFile>(std::move(*file), file_fault));
  }
  IoResult<void> rename_no_replace_unsynced(const std::string& from,
                                            const std::string& to) override {
    // Unsupported as the error sends the writer on to the hard link; another kind ends the write.
    if (rename_error) return std::unexpected(*rename_error);
    return ForwardingEnv::rename_no_replace_unsynced(from, to);
  }
  // The flushed rename belongs to the final rename of a tree, never to one file.
  IoResult<void> link_no_replace(const std::string& existing, const std::string& link) override {
    if (link_error) return std::unexpected(*link_error);
    return ForwardingEnv::link_no_replace(existing, link);
  }
  IoResult<void> rename_no_replace(const std::string&, const std::string&) override {
    // The writer gets here when both the unsynced rename and the link report Unsupported, so a
    // test with this Env must not set both errors to that.
    ADD_FAILURE() << "write_file_atomic used the flushed rename";
    return std::unexpected(IoError::of_kind(IoErrorKind::Other));
  }

  // The defaults inject nothing; a plain FaultEnv only records names and modes.
  std::size_t fake_collisions = 0;
  std::optional<IoError> create_error;
  std::optional<IoError> rename_error;
  std::optional<IoError> link_error;
  FaultyFile::Fault file_fault = FaultyFile::Fault::None;
  std::vector<std::string> created;
  std::vector<std::uint32_t> modes;
};

// The counter n of a temporary name "[{pid}-{n}].tmp" beside the target, checking the rest.
std::uint64_t temp_counter_of(const std::string& temp, const std::string& target) {
  // Built from the target's parent, so the check also proves that the temporary file is a sibling
  // of the target.
  const std::string prefix = path::join(path::parent(target).value_or(""),
                                        "[" + std::to_string(Env::system().process_id()) + "-");
  EXPECT_TRUE(temp.starts_with(prefix)) << temp;
  EXPECT_TRUE(temp.ends_with("].tmp")) << temp;
  // 5 is the length of "].tmp". For "[12-7].tmp" with the prefix "[12-" the digits take 10 - 4 - 5
  // = 1 character, giving 7.
  return std::stoull(temp.substr(prefix.size(), temp.size() - prefix.size() - 5));
}

TEST(WriteFileAtomic, WritesTheWholeFileWithMode0600AndNoLeftovers) {
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  FaultEnv env;
  const std::string target = dir.at("Ideas.md");
  const std::string content = "---\ntitle: Ideas\n---\nbody\n";
  ASSERT_TRUE(write_file_atomic(env, target, bytes_of(content)).has_value());

  EXPECT_EQ(read_text(target), content);
  EXPECT_EQ(dir_names(dir.path()), std::vector<std::string>{"Ideas.md"});
  ASSERT_EQ(env.created.size(), 1u);
  // Called for the checks inside it; the number itself is not needed.
  temp_counter_of(env.created[0], target);
  EXPECT_EQ(env.modes[0], 0600u);
  // The mode asked for was checked above; this reads the one the finished file has after the
  // rename.
  const auto perms = std::filesystem::status(target).permissions();
  EXPECT_EQ(perms & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

TEST(WriteFileAtomic, EmptyContentGivesAnEmptyFile) {
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  // An empty span still has to create and rename a file, not skip the write.
  ASSERT_TRUE(write_file_atomic(Env::system(), dir.at("empty.md"), {}).has_value());
  EXPECT_EQ(read_text(dir.at("empty.md")), "");
}

TEST(WriteFileAtomic, NeverReplacesAnExistingTarget) {
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  const std::string target = dir.at("Plan.md");
  ASSERT_TRUE(write_new_file(target, "original"));
  FaultEnv env;
  auto written = write_file_atomic(env, target, bytes_of("replacement"));
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error().kind, IoErrorKind::AlreadyExists);
  EXPECT_EQ(read_text(target), "original");
  EXPECT_EQ(dir_names(dir.path()), std::vector<std::string>{"Plan.md"});
  // No temporary name was tried: the existing target is found before anything is created.
  EXPECT_TRUE(env.created.empty());
}

TEST(WriteFileAtomic, TargetAppearingBeforeTheRenameIsNotReplaced) {
  // Someone creates the target between the existence check and the rename.
  class RacingEnv : public FaultEnv {
   public:
    IoResult<void> rename_no_replace_unsynced(const std::string& from,
                                              const std::string& to) override {
      // By now the existence check has passed and the temporary file is written, so only the
      // rename itself can still protect this file.
      EXPECT_TRUE(write_new_file(to, "theirs"));
      return FaultEnv::rename_no_replace_unsynced(from, to);
    }
  };
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  RacingEnv env;
  auto written = write_file_atomic(env, dir.at("Plan.md"), bytes_of("ours"));
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error().kind, IoErrorKind::AlreadyExists);
  EXPECT_EQ(read_text(dir.at("Plan.md")), "theirs");
  // Our temporary file is gone as well, though the failure came at the last step.
  EXPECT_EQ(dir_names(dir.path()), std::vector<std::string>{"Plan.md"});
}

TEST(WriteFileAtomic, FailsAfterSixteenExistingTemporaryNames) {
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  const std::string target = dir.at("Ideas.md");

  // Learn where the process-wide counter stands, then occupy the next 16 names.
  FaultEnv probe;
  // One successful write is enough: with no collision it takes exactly one counter value, which
  // its temporary name reveals.
  ASSERT_TRUE(write_file_atomic(probe, dir.at("probe.md"), bytes_of("p")).has_value());
  const std::uint64_t last = temp_counter_of(probe.created.at(0), dir.at("probe.md"));
  std::vector<std::string> occupied;
  // If the probe used 40, names 41 to 56 are taken. This relies on nothing else in the process
  // drawing from the counter in between.
  for (std::uint64_t n = last + 1; n <= last + kTempNameAttempts; ++n) {
    occupied.push_back(dir.at(temp_file_name(Env::system().process_id(), n)));
    ASSERT_TRUE(write_new_file(occupied.back(), "someone else's"));
  }

  FaultEnv env;
  auto written = write_file_atomic(env, target, bytes_of("content"));
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error().kind, IoErrorKind::AlreadyExists);
  EXPECT_EQ(env.created, occupied);  // exactly 16 attempts, consecutive counter values
  for (const std::string& p : occupied) EXPECT_EQ(read_text(p), "someone else's");
  EXPECT_EQ(dir_names(dir.path()).size(), occupied.size() + 1);  // + probe.md, no target

  // The counter has moved past the occupied names: the next write succeeds at once.
  FaultEnv next;
  // The failed write used up its 16 numbers, so this one starts at last + 17, a free name.
  ASSERT_TRUE(write_file_atomic(next, target, bytes_of("content")).has_value());
  EXPECT_EQ(next.created.size(), 1u);
}

TEST(WriteFileAtomic, MovesOnFromACollisionToTheNextName) {
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  FaultEnv env;
  // 15 collisions leave just the last permitted attempt, which must still succeed.
  env.fake_collisions = kTempNameAttempts - 1;
  ASSERT_TRUE(write_file_atomic(env, dir.at("a.md"), bytes_of("x")).has_value());
  ASSERT_EQ(env.created.size(), static_cast<std::size_t>(kTempNameAttempts));
  // Each retry takes a fresh counter value, so neighbouring names differ by exactly one.
  for (std::size_t i = 1; i < env.created.size(); ++i) {
    EXPECT_EQ(temp_counter_of(env.created[i], dir.at("a.md")),
              temp_counter_of(env.created[i - 1], dir.at("a.md")) + 1);
  }
  EXPECT_EQ(read_text(dir.at("a.md")), "x");
}

TEST(WriteFileAtomic, EveryFailureLeavesNeitherTargetNorTemporaryFile) {
  struct Case {
    std::string what;
    // Sets the faults on a new FaultEnv before the write starts.
    std::function<void(FaultEnv&)> inject;
    IoErrorKind expected;
    // How many names must have been tried, which tells a retry from an immediate stop.
    std::size_t attempts;
  };
  const std::vector<Case> cases = {
      {"write fails part-way", [](FaultEnv& e) { e.file_fault = FaultyFile::Fault::WriteHalf; },
       IoErrorKind::WriteZero, 1},
      {"close fails", [](FaultEnv& e) { e.file_fault = FaultyFile::Fault::Close; },
       IoErrorKind::StorageFull, 1},
      {"rename fails",
       [](FaultEnv& e) { e.rename_error = IoError::of_kind(IoErrorKind::PermissionDenied); },
       IoErrorKind::PermissionDenied, 1},
      {"no-replace rename unsupported, then the hard link fails",
       [](FaultEnv& e) {
         // The rename only opens the way to the link; the caller must see the link's StorageFull,
         // not Unsupported.
         e.rename_error = IoError::of_kind(IoErrorKind::Unsupported);
         e.link_error = IoError::of_kind(IoErrorKind::StorageFull);
       },
       IoErrorKind::StorageFull, 1},
      {"creation refused",  // not a collision: no further name is tried
       [](FaultEnv& e) { e.create_error = IoError::of_kind(IoErrorKind::PermissionDenied); },
       IoErrorKind::PermissionDenied, 1},
      {"collision, then creation refused",
       [](FaultEnv& e) {
         // Two collisions and the refused third attempt make 3.
         e.fake_collisions = 2;
         e.create_error = IoError::of_kind(IoErrorKind::NotFound);
       },
       IoErrorKind::NotFound, 3},
  };
  const std::string content(64 * 1024, 'n');
  for (const Case& c : cases) {
    // A new folder for each case, so a leftover cannot be blamed on another one.
    TempDir dir;
    ASSERT_TRUE(dir.ok());
    FaultEnv env;
    c.inject(env);
    auto written = write_file_atomic(env, dir.at("Note.md"), bytes_of(content));
    ASSERT_FALSE(written.has_value()) << c.what;
    EXPECT_EQ(written.error().kind, c.expected) << c.what;
    EXPECT_EQ(env.created.size(), c.attempts) << c.what;
    // An empty folder rules out the target and the temporary file at once.
    EXPECT_TRUE(dir_names(dir.path()).empty()) << c.what;
  }
}

TEST(WriteFileAtomic, FlushesNothingItself) {
  // The tree it writes into is made durable as a whole before its final rename; a file
  // whose flush would fail is written all the same.
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  FaultEnv env;
  // A single call to sync() would turn this write into a failure.
  env.file_fault = FaultyFile::Fault::Sync;
  ASSERT_TRUE(write_file_atomic(env, dir.at("Note.md"), bytes_of("text")).has_value());
  EXPECT_EQ(read_text(dir.at("Note.md")), "text");
}

TEST(WriteFileAtomic, MissingFolderFailsWithNotFound) {
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  // The missing target passes the existence check; creating the temporary file then fails for want
  // of a folder. That is no collision, so the error comes back without another try.
  auto written = write_file_atomic(Env::system(), dir.at("absent/Note.md"), bytes_of("x"));
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error().kind, IoErrorKind::NotFound);
}

// --- rename_no_replace ---------------------------------------------------------------------

TEST(RenameNoReplace, MovesFilesAndDirectoriesButNeverOntoSomething) {
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  Env& env = Env::system();
  ASSERT_TRUE(write_new_file(dir.at("file"), "f"));
  ASSERT_TRUE(write_new_file(dir.at("taken"), "t"));
  ASSERT_TRUE(env.create_dir(dir.at("staging"), kExportDirMode));
  ASSERT_TRUE(write_new_file(dir.at("staging/inside.md"), "i"));
  // Left empty on purpose: a plain POSIX rename would replace an empty directory, so only a
  // refusing rename passes the check below.
  ASSERT_TRUE(env.create_dir(dir.at("existing"), kExportDirMode));

  EXPECT_EQ(rename_no_replace(env, dir.at("file"), dir.at("taken")).error().kind,
            IoErrorKind::AlreadyExists);
  EXPECT_EQ(rename_no_replace(env, dir.at("staging"), dir.at("existing")).error().kind,
            IoErrorKind::AlreadyExists);
  // The refused rename left the content at its target untouched.
  EXPECT_EQ(read_text(dir.at("taken")), "t");

  EXPECT_TRUE(rename_no_replace(env, dir.at("file"), dir.at("moved")).has_value());
  EXPECT_TRUE(rename_no_replace(env, dir.at("staging"), dir.at("export")).has_value());
  EXPECT_EQ(read_text(dir.at("moved")), "f");
  EXPECT_EQ(read_text(dir.at("export/inside.md")), "i");
  // The full list also shows that the old names "file" and "staging" are gone.
  EXPECT_EQ(dir_names(dir.path()),
            (std::vector<std::string>{"existing", "export", "moved", "taken"}));
}

}  // namespace
}  // namespace vorn
