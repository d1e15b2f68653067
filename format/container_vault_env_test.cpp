// SPDX-License-Identifier: Apache-2.0
#include "format/container_vault_env.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/path.h"
#include "tests/support/container_bytes.h"
#include "tests/support/files.h"
#include "tests/support/temp_dir.h"

namespace vorn {
namespace {

// Packs a handful of vault files into a container on disk, opens it through the system
// environment, and checks the view of it as a directory tree. One test lists, stats and reads
// below the container's path and compares the kind of each failure. The other sends modifying
// calls there, expects refusals, and then confirms that a path beside the container still reaches
// the disk. The names, sizes and contents expected in both come from kMembers, which the fixture
// writes afresh for each test.
const std::string kNote = "notes/0192f0c1-7b3a-7c4d-8e5f-a1b2c3d4e5f6.vrn";
const std::string kNote2 = "notes/0192f0c1-7b3a-7c4d-8e5f-a1b2c3d4e5f7.vrn";
const std::string kSnapshot =
    "snapshots/0192f0c1-7b3a-7c4d-8e5f-a1b2c3d4e5f6__"
    "0192f0c1-7b3a-7c4d-8e5f-a1b2c3d4e5f7.vrn";
const std::vector<test::ContainerMemberBytes> kMembers = {
    {kNote, "first note"},  {kNote2, "second"},  {kSnapshot, "snap"},
    {"vault.meta", "meta"}, {"vault.prefs", ""},
};

// A fatal assertion in SetUp keeps the test body from running, so the tests can dereference env_
// without checking it first.
class ContainerVaultEnvTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(scratch_.ok());
    container_path_ = scratch_.at("b.vorn-backup");
    ASSERT_TRUE(test::write_new_file(container_path_, test::container_bytes(kMembers)));
    auto opened =
        open_backup_container(Env::system(), container_path_, no_progress(), never_cancelled());
    ASSERT_TRUE(opened.has_value());
    env_.emplace(Env::system(), std::move(*opened));
  }
  std::string at(std::string_view relative) const { return path::join(container_path_, relative); }
  // Turns a listing into strings that compare in one step: folders gain a trailing "/", and a
  // failed listing becomes a single "<message>" entry, so a mismatch prints the error instead of
  // dereferencing an absent value. The order is kept as listed, so the comparisons check it too.
  static std::vector<std::string> names(const IoResult<std::vector<DirEntry>>& listed) {
    std::vector<std::string> out;
    if (!listed) return {"<" + listed.error().message() + ">"};
    for (const DirEntry& e : *listed) {
      out.push_back(e.name + (e.type == FileType::Directory ? "/" : ""));
    }
    return out;
  }

  // Members are destroyed in reverse order, so env_ goes before the temporary directory that holds
  // its container.
  test::TempDir scratch_{"container-vault-env"};
  std::string container_path_;
  std::optional<ContainerVaultEnv> env_;
};

// The members are the files of a vault below the container's path, their folders its
// directories, and nothing else is there.
TEST_F(ContainerVaultEnvTest, TheMembersAreAVaultDirectory) {
  ContainerVaultEnv& env = *env_;
  EXPECT_EQ(names(env.list_dir(container_path_)),
            (std::vector<std::string>{"notes/", "snapshots/", "vault.meta", "vault.prefs"}));
  EXPECT_EQ(
      names(env.list_dir(at("notes"))),
      (std::vector<std::string>{path::file_name(kNote).value(), path::file_name(kNote2).value()}));
  // No member lies under "attachments", so that folder does not exist at all, whereas "vault.meta"
  // exists but cannot be listed: the two failures must differ in kind.
  EXPECT_FALSE(env.list_dir(at("attachments")).has_value());
  EXPECT_EQ(env.list_dir(at("attachments")).error().kind, IoErrorKind::NotFound);
  EXPECT_EQ(env.list_dir(at("vault.meta")).error().kind, IoErrorKind::NotADirectory);

  EXPECT_EQ(env.stat(container_path_)->type, FileType::Directory);
  EXPECT_EQ(env.lstat(at("snapshots"))->type, FileType::Directory);
  EXPECT_EQ(env.stat(at(kNote))->type, FileType::Regular);
  EXPECT_EQ(env.stat(at(kNote))->size, 10u);
  // "note" is a prefix of "notes", and "vault" of every top file: neither is a folder.
  for (const char* missing : {"note", "vault", "notes/x", "vault.meta/x", "captures"}) {
    EXPECT_EQ(env.stat(at(missing)).error().kind, IoErrorKind::NotFound) << missing;
  }

  EXPECT_EQ(test::read_text(at(kNote)), "<unreadable>");  // nothing of it is on disk
  const auto note = env.read_entry_capped(at(kNote), 100);
  ASSERT_TRUE(note.has_value());
  EXPECT_EQ(std::string(note->begin(), note->end()), "first note");
  // The cap is inclusive: "first note" is 10 bytes, so 9 is refused, while the empty "vault.prefs"
  // passes with a cap of 0.
  EXPECT_EQ(env.read_file_capped(at(kNote), 9).error().kind, IoErrorKind::FileTooLarge);
  EXPECT_TRUE(env.read_file_capped(at("vault.prefs"), 0)->empty());
  // The same folder gives different errors by call: the capped read reports that it is not a
  // regular file, the plain read that it is a directory.
  EXPECT_EQ(env.read_file_capped(at("notes"), 100).error().kind, IoErrorKind::NotARegularFile);
  EXPECT_EQ(env.read_file(at("notes")).error().kind, IoErrorKind::IsADirectory);
  auto stream = env.open_entry_sequential(at(kSnapshot));
  ASSERT_TRUE(stream.has_value());
  std::vector<std::uint8_t> chunk(16);
  // The 16-byte chunk is larger than the member, so the read returns only the 4 bytes of "snap". A
  // failed read counts as 0 and fails the comparison.
  EXPECT_EQ((*stream)->read(chunk).value_or(0), 4u);

  // The temporary directory may itself be reached through a symbolic link, so the expected path is
  // built on the system's canonical form of the container path.
  const auto canonical = Env::system().canonicalize(container_path_);
  ASSERT_TRUE(canonical.has_value());
  EXPECT_EQ(env.canonicalize(at(kNote)).value_or(""),
            path::join(path::join(*canonical, "notes"), path::file_name(kNote).value()));
  EXPECT_FALSE(env.changed());
}

// Nothing below the container's path can be changed; beside it, calls reach the disk.
TEST_F(ContainerVaultEnvTest, NothingBelowItCanBeChanged) {
  ContainerVaultEnv& env = *env_;
  const std::string note = at(kNote);
  const std::string elsewhere = scratch_.at("elsewhere");
  // The calls run while this array is initialized, before any result is checked. Either end of a
  // move is enough for a refusal: "rename out" has only its source below the container, "rename
  // in" only its target.
  const struct {
    const char* call;
    IoResult<void> result;
  } refused[] = {
      {"remove_file", env.remove_file(note)},
      {"create_dir", env.create_dir(at("memories"), 0700)},
      {"create_dir_all", env.create_dir_all(at("a/b"), 0700)},
      {"remove_tree", env.remove_tree(at("notes"))},
      {"rename out", env.rename_no_replace(note, elsewhere)},
      {"rename in", env.rename_no_replace_unsynced(container_path_ + ".x", at("vault.x"))},
      {"link", env.link_no_replace(note, elsewhere)},
      {"rename replacing", env.rename_replacing(note, elsewhere)},
      {"sync_tree", env.sync_tree(container_path_)},
      {"set time", env.set_modified_time(note, 0, 0)},
  };
  const auto created = env.create_exclusive(at("notes/new"), 0600);
  ASSERT_FALSE(created.has_value());
  EXPECT_EQ(created.error().kind, IoErrorKind::PermissionDenied);
  for (const auto& r : refused) {
    ASSERT_FALSE(r.result.has_value()) << r.call;
    EXPECT_EQ(r.result.error().kind, IoErrorKind::PermissionDenied) << r.call;
  }
  EXPECT_FALSE(env.open_directory(at("notes")).has_value());
  // The container is still the sole entry, so no refused rename or link produced "elsewhere". This
  // has to come before the create_dir below, which adds that very entry.
  EXPECT_EQ(test::dir_names(scratch_.path()), std::vector<std::string>{"b.vorn-backup"});
  EXPECT_TRUE(env.create_dir(elsewhere, 0700).has_value());
  EXPECT_EQ(env.stat(elsewhere)->type, FileType::Directory);
}

}  // namespace
}  // namespace vorn
