/*
 * Table and scenario tests for turning a note's frontmatter into its place in the export. Text is
 * split into a block, single values are read from the block, and both feed a header with a file
 * name, raw folder components and a trashed flag. Placing a note then cleans the components, cuts
 * levels that would make the path too long, creates the folders and settles a free name. FolderSet
 * and UsedNames carry what earlier notes took, so results depend on the order of notes wherever a
 * test shares them.
 */
#include "format/notes/title_extract.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"
#include "platform/forwarding_env.h"
#include "platform/path.h"
#include "platform/name_limits.h"

namespace vorn {
namespace {

using test::TempDir;

// The opening line must be exactly "---" at the very start of the text, and the block ends at the
// first later line that is exactly "---". Near misses such as "--- " and "----" therefore stay
// inside the block. The block keeps its last newline but not the delimiter lines. The optional
// separates an empty block ("") from no block at all (nullopt).
TEST(SplitFrontmatter, Table) {
  struct Case {
    std::string text;
    std::optional<std::string> block;
  };
  const std::vector<Case> cases = {
      {"---\ntitle: A\n---\nbody\n", "title: A\n"},
      {"---\ntitle: A\n---", "title: A\n"},        // closing line at the end of the text
      {"---\n---\n", ""},                          // an empty block is still a block
      {"---\n---", ""},
      {"---\ntitle: A\n--- \n----\n---\nrest", "title: A\n--- \n----\n"},
      {"", std::nullopt},
      {"---", std::nullopt},
      {"---\n", std::nullopt},
      {"--- \ntitle: A\n---\n", std::nullopt},     // trailing space on the opening line
      {"\n---\ntitle: A\n---\n", std::nullopt},    // starts with a blank line
      {"---\ntitle: A\nbody\n", std::nullopt},     // never closed
      {"---\r\ntitle: A\r\n---\r\n", std::nullopt},  // CRLF
      {"---\ntitle: A\n---\r\n", std::nullopt},
      {"# Heading\n---\ntitle: A\n---\n", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(split_frontmatter(c.text), c.block) << c.text;
  }
}

// The key must start a line and match in case. The value is trimmed, loses one pair of matching
// quotes and is trimmed again, so a quoted " Plan " gives Plan. A value that ends up empty, or
// that opens a folded or literal YAML block, counts as absent.
TEST(FrontmatterValue, Table) {
  struct Case {
    std::string block;
    std::optional<std::string> value;
  };
  const std::vector<Case> cases = {
      {"title: Plan\n", "Plan"},
      {"title:Plan", "Plan"},
      {"title: \t Plan Q3 \r\n", "Plan Q3"},
      {"title: \"Plan: Q3\"\n", "Plan: Q3"},
      {"title: 'Plan'\n", "Plan"},
      {"title: \" Plan \"\n", "Plan"},
      {"title: 'it''s'\n", "it''s"},             // nothing is unescaped
      {"title: \"a\\\"b\"\n", "a\\\"b"},
      {"title: \"Plan'\n", "\"Plan'"},            // quotes that do not pair stay
      {"title: \"\n", "\""},
      {"title: Plan # draft\n", "Plan # draft"},  // no comments in plain values
      {"title: \"\"\n", std::nullopt},
      {"title: '  '\n", std::nullopt},
      {"title:\n", std::nullopt},
      {"title: >\n  folded\n", std::nullopt},
      {"title: |-\n  literal\n", std::nullopt},
      {"title: A\ntitle: B\n", "A"},
      {"title:\ntitle: B\n", std::nullopt},       // only the first matching line counts
      {"Title: A\n", std::nullopt},
      {"  title: A\n", std::nullopt},
      {"subtitle: A\n", std::nullopt},
      {"folder: x\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(frontmatter_value(c.block, "title:"), c.value) << c.block;
  }
}

// Brackets make the component boundaries visible: "a " and " b" give "[a ][ b]", so stray spaces
// show up in a comparison. An empty list gives "", while a single empty component would give "[]".
std::string joined(const std::vector<std::string_view>& parts) {
  std::string out;
  for (std::string_view p : parts) {
    out += '[';
    out += p;
    out += ']';
  }
  return out;
}

// A header is produced for every input: with no usable frontmatter or title the name falls back to
// Untitled.md. File names are already cleaned here, but folder components are only split at
// slashes, with empty pieces dropped, so ".." comes through raw and is dealt with by
// settle_folder_path. Of the trashed values, only the full timestamp sets the flag; "true", "yes"
// and a bare date do not.
TEST(ReadNoteHeader, Table) {
  struct Case {
    std::string text;
    std::string file_name;
    std::string components;  // raw components, each in brackets
    bool trashed;
  };
  const std::vector<Case> cases = {
      {"", "Untitled.md", "", false},
      {"--- \ntitle: A\n---\n", "Untitled.md", "", false},
      {"\n---\ntitle: A\n---\n", "Untitled.md", "", false},
      {"---\ntitle: A\nfolder: Work\n", "Untitled.md", "", false},
      {"---\n---\n", "Untitled.md", "", false},
      {"# Plan\nbody", "Untitled.md", "", false},
      {"---\r\ntitle: Plan\r\n---\r\n", "Untitled.md", "", false},
      {"---\ntitle: Plan\n---\n", "Plan.md", "", false},
      {"---\ntitle: \"Plan: Q3\"\n---\n", "Plan_ Q3.md", "", false},
      {"---\ntitle: Plan # draft\n---\n", "Plan # draft.md", "", false},
      {"---\ntitle: \"\"\n---\n", "Untitled.md", "", false},
      {"---\ntitle: >\n---\n", "Untitled.md", "", false},
      {"---\ntitle: ...\n---\n", "attachment.md", "", false},
      {"---\ntitle: [[x]]\n---\n", "__x__.md", "", false},
      {"---\ntitle: con\n---\n", "_con.md", "", false},
      {"---\nfolder: Work/Projects\n---\n", "Untitled.md", "[Work][Projects]", false},
      {"---\nfolder: /Work/\n---\n", "Untitled.md", "[Work]", false},
      {"---\nfolder: //a//b/\n---\n", "Untitled.md", "[a][b]", false},
      {"---\nfolder: ../x\n---\n", "Untitled.md", "[..][x]", false},
      {"---\nfolder: \"a / b\"\n---\n", "Untitled.md", "[a ][ b]", false},
      {"---\nfolder: /\n---\n", "Untitled.md", "", false},
      {"---\ntrashed: 2024-05-01T08:00:00Z\nfolder: Work\n---\n", "Untitled.md", "[Work]", true},
      {"---\ntrashed: true\n---\n", "Untitled.md", "", false},
      {"---\ntrashed: yes\n---\n", "Untitled.md", "", false},
      {"---\ntrashed: 2024-05-01\n---\n", "Untitled.md", "", false},
  };
  for (const Case& c : cases) {
    const NoteHeader header = read_note_header(c.text);
    EXPECT_EQ(header.file_name, c.file_name) << c.text;
    EXPECT_EQ(joined(header.folder_components), c.components) << c.text;
    EXPECT_EQ(header.trashed, c.trashed) << c.text;
  }
}

TEST(SettleFolderPath, Table) {
  // The cases hold string_views, so this string has to outlive the table.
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
    // A new UsedNames per row keeps a name settled in one row from affecting the next.
    UsedNames used;
    auto settled = settle_folder_path(used, c.components, 0, 0);
    ASSERT_TRUE(settled.has_value());
    EXPECT_EQ(settled->path, c.path);
    EXPECT_FALSE(settled->cut);
    // There is one level more than there are components: {"Work", "Projects"} gives 3, and the
    // empty list still gives 1.
    EXPECT_EQ(settled->levels.size(), c.components.size() + 1);
  }
}

// The empty path adds nothing, "a/b/c" adds three entries, "a/b" is already there, and "A" and
// "_trash" add one each, which makes 5. Paths are listed in byte order, so "A" comes before
// "_trash" and "_trash" before "a".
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
  // The first 40,000 components take 2 * 40000 - 1 characters, so the prefix ends on an "a" and
  // not on a slash.
  EXPECT_TRUE(folders.contains(deep.substr(0, 2 * 40000 - 1)));
}

// The steps share folders and used, so their order matters. "work/projects" keeps its own
// spelling, yet its note becomes "plan (1).md" because names are compared without case across both
// spellings of the folder. A trashed note goes to _trash whatever its folder says. A scope depth
// of 1 drops the leading "Scope", so the last note lands in the root, where Plan.md is already
// taken.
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
  // Unlike note names, folder paths are recorded exactly, so "Work" and "work" are both listed.
  EXPECT_EQ(folders.paths(), (std::vector<std::string>{"Inner", "Work", "Work/Projects", "_trash",
                                                      "work", "work/projects"}));
  // Created folders must be open to the owner only, with no group or other permissions.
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
    std::size_t root_units;         // as if the export root were this long
    std::string folder;             // the "folder:" value
    std::string title;
    std::string folder_path;        // expected
    bool placed_higher;
  };
  const std::string c100(100, 'c');
  std::string deep = "ab";
  for (int i = 1; i < 20000; ++i) deep += "/ab";  // a 60 KB folder path
  // The deepest "ab/ab/..." that leaves room for "/" + a 37-byte temporary name below a
  // root of 100 units: every level is 3 units.
  const std::size_t levels = (limit - 100 - 1 - kTempNameMaxBytes) / 3;
  std::string fitting_deep = "ab";
  for (std::size_t i = 1; i < levels; ++i) fitting_deep += "/ab";
  // In the long title rows, 197 letters plus ".md" make exactly the 200 units left. With 198 the
  // name is one unit too long, so the 100-unit folder is dropped and the note lands in "Clients".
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
      {"a long title one over", limit - 8 - 101 - 201, "Clients/" + c100,
       std::string(198, 't'), "Clients", true},
      {"60 KB of folders", 100, deep, "Deep", fitting_deep, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FolderSet folders;
    UsedNames used;
    const std::string text = "---\ntitle: " + c.title + "\nfolder: " + c.folder + "\n---\n";
    // The limit is measured from c.root_units, while the folders are really created under root.
    auto placed = place_note(Env::system(), root, c.root_units, read_note_header(text), 0,
                             folders, used);
    ASSERT_TRUE(placed.has_value());
    EXPECT_EQ(placed->folder_path.size(), c.folder_path.size());
    EXPECT_EQ(placed->folder_path, c.folder_path);
    EXPECT_EQ(placed->placed_higher, c.placed_higher);
    // Both names have to fit in the same folder, so the longer one counts: Minutes.md has 10
    // units, and the 37 of the temporary name decide.
    const std::size_t tail = std::max(path::length_in_units(placed->file_name), kTempNameMaxBytes);
    EXPECT_LE(c.root_units + 1 + path::length_in_units(placed->folder_path) + 1 + tail, limit);
    EXPECT_TRUE(Env::system().stat(root + "/" + placed->folder_path).has_value());
  }
}

// Only create_dir_all is replaced; other calls still reach the real system. The note names a
// folder so that one has to be created, and the error kind must arrive unchanged inside an Io
// export error.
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
  // 17 is the length of "/nonexistent-root".
  auto placed = place_note(env, "/nonexistent-root", 17, read_note_header("---\nfolder: a\n---\n"),
                           0, folders, used);
  ASSERT_FALSE(placed.has_value());
  EXPECT_EQ(placed.error().kind, ExportErrorKind::Io);
  EXPECT_EQ(placed.error().io, IoFailureKind::PermissionDenied);
}

}  // namespace
}  // namespace vorn
