// SPDX-License-Identifier: Apache-2.0
#include "format/leftover_search.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "format/export_run.h"
#include "platform/path.h"
#include "tests/support/files.h"
#include "tests/support/temp_dir.h"

namespace vorn {
namespace {

namespace fs = std::filesystem;

std::string name_of(const std::optional<std::string>& path) {
  return path ? path::file_name(*path).value_or("") : "";
}

// Every name staging_path makes is recognised: pids and nonces at their extremes and drawn at
// random, and the "-2" form of a destination that has the staging name itself.
TEST(StagingName, EveryNameTheExportMakesIsRecognised) {
  std::mt19937 draw(7);
  std::vector<std::pair<std::uint32_t, std::uint32_t>> samples = {
      {0, 0}, {1, 0xffffffffu}, {0xffffffffu, 0x0000000au}, {4312, 0x9c0f3a7eu}};
  for (int i = 0; i < 200; ++i) samples.emplace_back(draw(), draw());
  for (const auto& [pid, nonce] : samples) {
    const std::string name = name_of(staging_path("/exports/notes", pid, nonce));
    EXPECT_TRUE(is_staging_name(name)) << name;
    // A destination given exactly that name gets the other form, which is recognised too.
    const std::string second = name_of(staging_path("/exports/" + name, pid, nonce));
    EXPECT_NE(second, name);
    EXPECT_TRUE(is_staging_name(second)) << second;
  }
}

TEST(StagingName, OnlyThatExactFormIsRecognised) {
  const char* const others[] = {"vorn-decrypt.staging-",
                                "vorn-decrypt.staging-12",
                                "vorn-decrypt.staging-12-",
                                "vorn-decrypt.staging-12-0123456",
                                "vorn-decrypt.staging-12-012345678",
                                "vorn-decrypt.staging-12-0123456g",
                                "vorn-decrypt.staging-12-0123ABCD",
                                "vorn-decrypt.staging--0123abcd",
                                "vorn-decrypt.staging-x1-0123abcd",
                                "vorn-decrypt.staging-12345678901-0123abcd",
                                "vorn-decrypt.staging-12-0123abcd-3",
                                "vorn-decrypt.staging-12-0123abcd-2x",
                                "vorn-decrypt.staging-12-0123abcd ",
                                "Vorn-decrypt.staging-12-0123abcd",
                                "notes.staging-12",
                                "xvorn-decrypt.staging-12-0123abcd",
                                "vorn-decrypt-container-12-0123abcd"};
  for (const char* name : others) EXPECT_FALSE(is_staging_name(name)) << name;
}

// Holds a directory's lock the way a live run does: another open of it, locked.
std::unique_ptr<DirectoryHandle> hold(const std::string& path) {
  IoResult<std::unique_ptr<DirectoryHandle>> opened = Env::system().open_directory(path);
  if (!opened) return nullptr;
  if (!(*opened)->try_lock()) return nullptr;
  return std::move(*opened);
}

// One entry per case, all in one folder, with the staging name pattern: only those an
// earlier run left, and that are ours to remove, are found.
TEST(FindLeftovers, OnlyUnlockedDirectoriesOfOursWithTheExactName) {
  test::TempDir scratch("leftover-search");
  ASSERT_TRUE(scratch.ok());
  const std::string dir = scratch.at("exports");
  const std::string elsewhere = scratch.at("elsewhere");
  fs::create_directory(dir);
  fs::create_directory(elsewhere);
  ASSERT_TRUE(test::write_new_file(elsewhere + "/keep.md", "keep"));
  auto named = [&](const char* hex) { return dir + "/vorn-decrypt.staging-7-" + hex; };

  struct Case {
    std::string what;
    std::string path;
    bool found;
  };
  std::vector<Case> cases;
  cases.push_back({"a dead owner's tree", named("00000001"), true});
  fs::create_directory(named("00000001"));
  ASSERT_TRUE(test::write_new_file(named("00000001") + "/note.md", "plain"));
  cases.push_back({"a dead owner's empty tree", named("00000002"), true});
  fs::create_directory(named("00000002"));
  cases.push_back({"a live owner's tree", named("00000003"), false});
  fs::create_directory(named("00000003"));
  const std::unique_ptr<DirectoryHandle> live = hold(named("00000003"));
  ASSERT_NE(live, nullptr);
  cases.push_back({"a name of another form", dir + "/vorn-decrypt.staging-7", false});
  fs::create_directory(dir + "/vorn-decrypt.staging-7");
  cases.push_back({"a link to a directory", named("00000004"), false});
  fs::create_directory_symlink(elsewhere, named("00000004"));
  cases.push_back({"a file", named("00000005"), false});
  ASSERT_TRUE(test::write_new_file(named("00000005"), "a file"));
  cases.push_back({"a FIFO", named("00000006"), false});
  ASSERT_EQ(::mkfifo(named("00000006").c_str(), 0600), 0);
  if (::geteuid() == 0) {
    cases.push_back({"another user's tree", named("00000007"), false});
    fs::create_directory(named("00000007"));
    ASSERT_EQ(::chown(named("00000007").c_str(), 65534, 65534), 0);
  }

  IoResult<std::vector<Leftover>> found = find_leftovers(Env::system(), dir, is_staging_name);
  ASSERT_TRUE(found.has_value()) << found.error().message();
  for (const Case& c : cases) {
    const bool listed = std::any_of(found->begin(), found->end(),
                                    [&](const Leftover& l) { return l.path == c.path; });
    EXPECT_EQ(listed, c.found) << c.what;
  }
  std::size_t expected =
      std::count_if(cases.begin(), cases.end(), [](const Case& c) { return c.found; });
  EXPECT_EQ(found->size(), expected);
  // Each is held: a live run would meet the lock, as this search met the live run's.
  for (const Leftover& leftover : *found) {
    EXPECT_EQ(hold(leftover.path), nullptr) << leftover.path;
  }
  // Nothing was touched by the search.
  EXPECT_EQ(test::slurp(named("00000001") + "/note.md"), "plain");
  EXPECT_EQ(test::slurp(elsewhere + "/keep.md"), "keep");
}

TEST(FindLeftovers, AFolderThatDoesNotExistHoldsNone) {
  test::TempDir scratch("leftover-search");
  ASSERT_TRUE(scratch.ok());
  IoResult<std::vector<Leftover>> found =
      find_leftovers(Env::system(), scratch.at("missing"), is_staging_name);
  ASSERT_TRUE(found.has_value());
  EXPECT_TRUE(found->empty());
}

// The removal goes through the held directory: links inside are removed, never followed,
// and a leftover moved away after it was found is emptied where it went, its new name kept.
TEST(RemoveLeftover, RemovesTheTreeAndNothingALinkPointsAt) {
  test::TempDir scratch("leftover-remove");
  ASSERT_TRUE(scratch.ok());
  const std::string dir = scratch.at("exports");
  const std::string outside = scratch.at("outside");
  fs::create_directories(dir);
  fs::create_directories(outside);
  ASSERT_TRUE(test::write_new_file(outside + "/keep.md", "keep"));
  const std::string left = dir + "/vorn-decrypt.staging-9-0000abcd";
  fs::create_directories(left + "/Work/Deep");
  ASSERT_TRUE(test::write_new_file(left + "/Work/Deep/Plan.md", "plain"));
  fs::create_directory_symlink(outside, left + "/Work/link");
  const std::string moved = dir + "/vorn-decrypt.staging-9-0000abce";
  fs::create_directories(moved + "/Work");
  ASSERT_TRUE(test::write_new_file(moved + "/Work/Other.md", "plain"));

  IoResult<std::vector<Leftover>> found = find_leftovers(Env::system(), dir, is_staging_name);
  ASSERT_TRUE(found.has_value());
  ASSERT_EQ(found->size(), 2u);
  fs::rename(moved, scratch.at("renamed"));
  for (const Leftover& leftover : *found) {
    EXPECT_TRUE(remove_leftover(Env::system(), leftover).has_value()) << leftover.path;
  }
  EXPECT_TRUE(test::dir_names(dir).empty());
  EXPECT_EQ(test::slurp(outside + "/keep.md"), "keep");
  EXPECT_TRUE(fs::is_directory(scratch.at("renamed")));
  EXPECT_TRUE(test::dir_names(scratch.at("renamed")).empty());
}

}  // namespace
}  // namespace vorn
