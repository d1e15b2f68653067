// SPDX-License-Identifier: Apache-2.0
#include "format/notes/note_placement.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "format/atomic_write.h"
#include "tests/support/temp_dir.h"
#include "platform/forwarding_env.h"
#include "platform/path.h"
#include "platform/name_limits.h"

namespace vorn {
namespace {

using test::TempDir;

TEST(SettleFolderPath, Table) {
  const std::string long_component(300, 'f');
  struct Case {
    std::vector<std::string_view> components;
    std::string path;
  };
  const std::vector<Case> cases = {
      {{}, ""},
      {{"Work", "Projects"}, "Work/Projects"},
      {{"..", "x"}, "_/x"},
      {{".", ":", "a?"}, "_/_/a_"},
      {{" Work ", "CON"}, "Work/_CON"},
      // A component too long for one name is shortened, with room left for a suffix.
      {{std::string_view(long_component), "b"}, std::string(242, 'f') + "/b"},
  };
  for (const Case& c : cases) {
    UsedNames used;
    auto settled = settle_folder_path(used, c.components, 0, 0);
    ASSERT_TRUE(settled.has_value());
    EXPECT_EQ(settled->path, c.path);
    EXPECT_FALSE(settled->cut);
    EXPECT_EQ(settled->levels.size(), c.components.size() + 1);
  }
}

TEST(FolderSet, HoldsEveryAncestorComparedExactly) {
  FolderSet folders;
  add_folder_with_ancestors(folders, "");
  EXPECT_TRUE(folders.empty());
  add_folder_with_ancestors(folders, "a/b/c");
  add_folder_with_ancestors(folders, "a/b");
  add_folder_with_ancestors(folders, "A");
  add_folder_with_ancestors(folders, "_trash");
  EXPECT_EQ(folders.paths(), (std::vector<std::string>{"A", "_trash", "a", "a/b", "a/b/c"}));
  EXPECT_EQ(folders.size(), 5u);
  EXPECT_TRUE(folders.contains("a/b"));
  EXPECT_FALSE(folders.contains("a/B"));
  EXPECT_FALSE(folders.contains("b"));
}

TEST(FolderSet, DeepFolderCostsLinearMemory) {
  // "a/a/a/..." of 65,536 components: its ancestors' paths would take 4 GiB as strings.
  std::string deep = "a";
  for (int i = 1; i < 65536; ++i) deep += "/a";
  FolderSet folders;
  add_folder_with_ancestors(folders, deep);
  add_folder_with_ancestors(folders, deep);
  EXPECT_EQ(folders.size(), 65536u);
  EXPECT_TRUE(folders.contains(deep));
  EXPECT_TRUE(folders.contains(deep.substr(0, 2 * 40000 - 1)));
}

TEST(PlaceNote, CreatesFoldersAndSettlesNamesPerFolder) {
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  const std::string root = dir.at("export");
  ASSERT_TRUE(Env::system().create_dir(root, 0700));
  struct Step {
    std::string text;
    std::size_t scope_depth;
    std::string relative_path;
  };
  const std::vector<Step> steps = {
      {"---\ntitle: Plan\nfolder: Work/Projects\n---\n", 0, "Work/Projects/Plan.md"},
      {"---\ntitle: plan\nfolder: work/projects\n---\n", 0, "work/projects/plan (1).md"},
      {"---\ntitle: Plan\n---\n", 0, "Plan.md"},
      {"---\ntitle: Plan\nfolder: Work\ntrashed: 2024-05-01T08:00:00Z\n---\n", 0, "_trash/Plan.md"},
      {"---\ntitle: Plan\nfolder: Scope/Inner\n---\n", 1, "Inner/Plan.md"},
      {"---\ntitle: Plan\nfolder: Scope\n---\n", 1, "Plan (1).md"},
  };
  FolderSet folders;
  UsedNames used;
  for (const Step& step : steps) {
    const NoteHeader header = read_note_header(step.text);
    auto placed =
        place_note(Env::system(), root, root.size(), header, step.scope_depth, folders, used);
    ASSERT_TRUE(placed.has_value()) << step.text;
    EXPECT_EQ(placed->relative_path, step.relative_path);
    EXPECT_TRUE(Env::system().stat(root + "/" + placed->folder_path).has_value());
  }
  EXPECT_EQ(folders.paths(), (std::vector<std::string>{"Inner", "Work", "Work/Projects", "_trash",
                                                       "work", "work/projects"}));
  const auto perms = std::filesystem::status(root + "/Work/Projects").permissions();
  EXPECT_EQ(perms & std::filesystem::perms::all, std::filesystem::perms::owner_all);
}

// The path rule: a note keeps every level whose whole path (root, folders, and the longer of
// its name and its temporary name) fits the limit, measured with the real names; the levels
// that do not fit are left out and the note is counted as placed higher.
TEST(PlaceNote, FolderTooDeepForTheFileSystemIsCutAtTheDeepestLevelThatFits) {
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  const std::string root = dir.at("export");
  ASSERT_TRUE(Env::system().create_dir(root, 0700));
  const std::size_t limit = path::path_max_units();
  struct Case {
    std::string what;
    std::size_t root_units;  // as if the export root were this long
    std::string folder;      // the "folder:" value
    std::string title;
    std::string folder_path;  // expected
    bool placed_higher;
  };
  const std::string c100(100, 'c');
  const std::vector<Case> cases = {
      {"a short path", 100, "Clients/Acme", "Minutes", "Clients/Acme", false},
      // root + "/" + 100 + "/" + "Minutes.md" + nothing more: fits exactly with a short name,
      // whose temporary name (37) is the longer tail.
      {"exactly at the limit", limit - 1 - 100 - 1 - kTempNameMaxBytes, c100, "Minutes", c100,
       false},
      {"one unit over", limit - 1 - 100 - 1 - kTempNameMaxBytes + 1, c100, "Minutes", "", true},
      // A long title needs more room than the temporary name: the level above is used.
      // root + "/Clients" + "/" + 100 + "/" + a 200-unit name.
      {"a long title", limit - 8 - 101 - 201, "Clients/" + c100, std::string(197, 't'),
       "Clients/" + c100, false},
      {"a long title one over", limit - 8 - 101 - 201, "Clients/" + c100, std::string(198, 't'),
       "Clients", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FolderSet folders;
    UsedNames used;
    const std::string text = "---\ntitle: " + c.title + "\nfolder: " + c.folder + "\n---\n";
    auto placed =
        place_note(Env::system(), root, c.root_units, read_note_header(text), 0, folders, used);
    ASSERT_TRUE(placed.has_value());
    EXPECT_EQ(placed->folder_path.size(), c.folder_path.size());
    EXPECT_EQ(placed->folder_path, c.folder_path);
    EXPECT_EQ(placed->placed_higher, c.placed_higher);
    const std::size_t tail = std::max(path::length_in_units(placed->file_name), kTempNameMaxBytes);
    EXPECT_LE(c.root_units + 1 + path::length_in_units(placed->folder_path) + 1 + tail, limit);
    EXPECT_TRUE(Env::system().stat(root + "/" + placed->folder_path).has_value());
  }
}

// Thousands of levels, as deep as a path can reach, are made without running out of stack.
TEST(PlaceNote, FolderPathFarLongerThanAPathIsCutAtTheDeepestLevelThatFits) {
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  const std::string root = dir.at("export");
  ASSERT_TRUE(Env::system().create_dir(root, 0700));
  const std::size_t limit = path::path_max_units();
  const std::size_t root_units = 100;  // as if the export root were this long
  std::string deep = "ab";
  for (int i = 1; i < 20000; ++i) deep += "/ab";  // a 60 KB folder path
  // The deepest "ab/ab/..." that leaves room for "/" + a 37-byte temporary name below the
  // root: every level is 3 units.
  const std::size_t levels = (limit - root_units - 1 - kTempNameMaxBytes) / 3;
  std::string fitting_deep = "ab";
  for (std::size_t i = 1; i < levels; ++i) fitting_deep += "/ab";
  FolderSet folders;
  UsedNames used;
  const std::string text = "---\ntitle: Deep\nfolder: " + deep + "\n---\n";
  auto placed =
      place_note(Env::system(), root, root_units, read_note_header(text), 0, folders, used);
  ASSERT_TRUE(placed.has_value());
  EXPECT_EQ(placed->folder_path.size(), fitting_deep.size());
  EXPECT_EQ(placed->folder_path, fitting_deep);
  EXPECT_TRUE(placed->placed_higher);
  EXPECT_TRUE(Env::system().stat(root + "/" + placed->folder_path).has_value());
}

TEST(PlaceNote, FolderCreationFailureIsAnIoError) {
  class NoDirs : public ForwardingEnv {
   public:
    NoDirs() : ForwardingEnv(Env::system()) {}
    IoResult<void> create_dir_all(const std::string&, std::uint32_t) override {
      return std::unexpected(IoError::of_kind(IoErrorKind::PermissionDenied));
    }
  } env;
  FolderSet folders;
  UsedNames used;
  auto placed = place_note(env, "/nonexistent-root", 17, read_note_header("---\nfolder: a\n---\n"),
                           0, folders, used);
  ASSERT_FALSE(placed.has_value());
  EXPECT_EQ(placed.error().kind, ExportErrorKind::Io);
  EXPECT_EQ(placed.error().io, IoFailureKind::PermissionDenied);
}

}  // namespace
}  // namespace vorn
