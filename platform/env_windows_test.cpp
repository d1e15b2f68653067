// SPDX-License-Identifier: Apache-2.0
// The Windows Env through the real API (under Wine in our builds): exclusive creation,
// no-replace renames, file times in 100 ns units, listings of non-ASCII names, device
// names, and the raw error codes that the export classifies.

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <array>
#include <span>
#include <string>
#include <vector>

#include "platform/env.h"
#include "platform/path.h"

namespace vorn {
namespace {

// Runs the system Env against real files, with a fresh directory for each test. SetUp makes a
// randomly named root under the temp directory, at() builds paths inside it, write() and read()
// move content through the same Env, and TearDown removes the tree. Tests therefore share no files
// and can run in any order. Failures are checked by the portable kind, and in several tests also
// by the Win32 code it was derived from.
class WindowsEnvTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::array<std::uint8_t, 8> random{};
    ASSERT_TRUE(env_.random_bytes(random));
    std::string name = "vorn-env-test-";
    // Each random byte becomes one lowercase letter, which is valid in a file name: 27 % 26 is 1,
    // giving 'b'.
    for (std::uint8_t b : random) name += static_cast<char>('a' + b % 26);
    root_ = path::join(env_.temp_dir(), name);
    // create_dir refuses a name that exists, so a clash with a leftover directory stops the test
    // instead of mixing in its files.
    ASSERT_TRUE(env_.create_dir(root_, 0700)) << root_;
  }
  // The result is dropped so that a failed cleanup doesn't fail a test whose checks passed.
  void TearDown() override { (void)env_.remove_tree(root_); }

  std::string at(const std::string& name) const { return path::join(root_, name); }

  // Creation is exclusive, so a test can write each path only once. A failed ASSERT here returns
  // from this helper alone; the failure is recorded, but the test body goes on.
  void write(const std::string& path, std::string_view text) {
    auto file = env_.create_exclusive(path, 0600);
    ASSERT_TRUE(file) << path;
    ASSERT_TRUE((*file)->write_all(
        std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size())));
    ASSERT_TRUE((*file)->sync());
    ASSERT_TRUE((*file)->close());
  }

  // An error becomes text instead of stopping the test, so a comparison with the expected content
  // fails and prints the code: code 2 reads as "<error 2>".
  std::string read(const std::string& path) {
    auto bytes = env_.read_file(path);
    if (!bytes) return "<error " + std::to_string(bytes.error().code) + ">";
    return std::string(bytes->begin(), bytes->end());
  }

  Env& env_ = Env::system();
  std::string root_;
};

TEST_F(WindowsEnvTest, TempDirIsAnAbsoluteDirectory) {
  const std::string temp = env_.temp_dir();
  EXPECT_TRUE(path::is_absolute(temp)) << temp;
  auto info = env_.stat(temp);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->type, FileType::Directory);
}

TEST_F(WindowsEnvTest, CreateExclusiveRefusesAnExistingFile) {
  write(at("a.md"), "first");
  auto again = env_.create_exclusive(at("a.md"), 0600);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().kind, IoErrorKind::AlreadyExists);
  // Creating a file reports ERROR_FILE_EXISTS, while create_dir and the rename in RawErrorCodes
  // report ERROR_ALREADY_EXISTS; both have to map to the one kind, AlreadyExists.
  EXPECT_EQ(again.error().code, ERROR_FILE_EXISTS);
  // The refused create must not have truncated the file.
  EXPECT_EQ(read(at("a.md")), "first");
}

TEST_F(WindowsEnvTest, RenameNeverReplaces) {
  write(at("from.md"), "new");
  write(at("to.md"), "old");
  auto renamed = env_.rename_no_replace(at("from.md"), at("to.md"));
  ASSERT_FALSE(renamed);
  EXPECT_EQ(renamed.error().kind, IoErrorKind::AlreadyExists);
  EXPECT_EQ(read(at("to.md")), "old");
  // The source has to survive as well: a refused rename moves nothing.
  EXPECT_EQ(read(at("from.md")), "new");

  ASSERT_TRUE(env_.create_dir(at("staging"), 0700));
  write(at("staging\\x.md"), "x");
  ASSERT_TRUE(env_.rename_no_replace(at("staging"), at("final")));  // a directory, too
  EXPECT_EQ(read(at("final\\x.md")), "x");
}

TEST_F(WindowsEnvTest, ModifiedTimeIsKeptTo100Nanoseconds) {
  write(at("t.md"), "t");
  // `stored` is the nanoseconds cut down to a multiple of 100: 123456789 becomes 123456700, and 99
  // becomes 0. Rounding to nearest would carry 999999999 into the next second, which the seconds
  // check would catch.
  struct Case {
    std::int64_t seconds;
    std::uint32_t nanoseconds, stored;
  };
  const Case cases[] = {
      {1709649000, 123456789, 123456700},
      {0, 0, 0},
      {4102444800, 999999999, 999999900},  // 2100-01-01
      {1, 99, 0},
  };
  // The cases share one file, so each must overwrite the time before it; zero seconds has to be
  // stored as a time and not taken as "leave unchanged".
  for (const Case& c : cases) {
    ASSERT_TRUE(env_.set_modified_time(at("t.md"), c.seconds, c.nanoseconds));
    auto info = env_.stat(at("t.md"));
    ASSERT_TRUE(info);
    EXPECT_EQ(info->modified_seconds, c.seconds);
    EXPECT_EQ(info->modified_nanoseconds, c.stored);
  }
}

TEST_F(WindowsEnvTest, ListsUtf8NamesAndTypes) {
  // The escaped names hold UTF-8 sequences of two, three and four bytes. The four-byte one needs a
  // surrogate pair in UTF-16, so both conversion directions are exercised.
  const std::string names[] = {"Caf\xc3\xa9.md", "\xe6\x96\x87\xe6\x9b\xb8.md",
                               "\xf0\x9f\x93\x9d notes.md", "plain.md"};
  for (const std::string& name : names) write(at(name), name);
  // Only "sub" may appear in the listing below; the nested folders show that list_dir doesn't
  // descend.
  ASSERT_TRUE(env_.create_dir_all(at("sub\\deeper\\deepest"), 0700));
  auto entries = env_.list_dir(root_);
  ASSERT_TRUE(entries);
  std::vector<std::string> listed;
  for (const DirEntry& e : *entries) {
    listed.push_back(e.name);
    EXPECT_EQ(e.type, e.name == "sub" ? FileType::Directory : FileType::Regular) << e.name;
  }
  // Both sides are sorted, so the test doesn't depend on the order in which entries are listed.
  std::sort(listed.begin(), listed.end());
  std::vector<std::string> expected(std::begin(names), std::end(names));
  expected.push_back("sub");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(listed, expected);
  for (const std::string& name : names) EXPECT_EQ(read(at(name)), name);

  ASSERT_TRUE(env_.remove_tree(at("sub")));
  EXPECT_FALSE(env_.lstat(at("sub")));
}

// A note deep in folders with long titles gives paths past Windows' 260 characters; every
// call of the export works there: folders, exclusive create, times, listing, renames, removal.
// (Not canonicalize: Wine's GetFinalPathNameByHandleW fails past 260 with ERROR_MORE_DATA.)
TEST_F(WindowsEnvTest, PathsLongerThan260CharactersWork) {
  std::string dir = root_;
  // Four levels of 100 characters plus separators add 404 to the root, while each single name
  // stays below the usual limit of 255 per component.
  for (int i = 0; i < 4; ++i) dir = path::join(dir, std::string(100, static_cast<char>('a' + i)));
  ASSERT_TRUE(env_.create_dir_all(dir, 0700)) << dir.size();
  const std::string file = path::join(dir, std::string(120, 'f') + ".md");
  ASSERT_GT(file.size(), 400u);
  write(file, "deep");
  EXPECT_EQ(read(file), "deep");
  ASSERT_TRUE(env_.set_modified_time(file, 1709649000, 0));
  auto info = env_.stat(file);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->modified_seconds, 1709649000);
  auto entries = env_.list_dir(dir);
  ASSERT_TRUE(entries);
  ASSERT_EQ(entries->size(), 1u);
  EXPECT_EQ((*entries)[0].name, std::string(120, 'f') + ".md");
  const std::string renamed = path::join(dir, std::string(120, 'g') + ".md");
  ASSERT_TRUE(env_.rename_no_replace(file, renamed));
  EXPECT_EQ(read(renamed), "deep");
  // Removal starts at the topmost of the four folders, so it has to walk the whole chain, long
  // paths included.
  ASSERT_TRUE(env_.remove_tree(path::join(root_, std::string(100, 'a'))));
  EXPECT_FALSE(env_.lstat(dir));
}

// The codes the export classifies (NotFound, PermissionDenied) arrive raw from the API.
TEST_F(WindowsEnvTest, RawErrorCodes) {
  write(at("file.md"), "x");
  ASSERT_TRUE(env_.create_dir(at("dir"), 0700));
  struct Case {
    const char* what;
    IoResult<void> result;
    DWORD code;
    IoErrorKind kind;
  };
  // Reduces a result of any value type to IoResult<void>, keeping the error, so that different
  // calls fit in one table.
  auto ignore_value = [](auto r) -> IoResult<void> {
    if (!r) return std::unexpected(r.error());
    return {};
  };
  // The calls run in order while the table is built, before any check. All are meant to fail, so
  // "file.md" and "dir" stay in place for the later rows. A missing file and a missing parent
  // folder give different codes but the same kind.
  const Case cases[] = {
      {"missing file", ignore_value(env_.read_file(at("missing.md"))), ERROR_FILE_NOT_FOUND,
       IoErrorKind::NotFound},
      {"missing folder", ignore_value(env_.read_file(at("missing\\x.md"))), ERROR_PATH_NOT_FOUND,
       IoErrorKind::NotFound},
      {"directory exists", env_.create_dir(at("dir"), 0700), ERROR_ALREADY_EXISTS,
       IoErrorKind::AlreadyExists},
      {"delete a directory as a file", env_.remove_file(at("dir")), ERROR_ACCESS_DENIED,
       IoErrorKind::PermissionDenied},
      {"rename onto a directory", env_.rename_no_replace(at("file.md"), at("dir")),
       ERROR_ALREADY_EXISTS, IoErrorKind::AlreadyExists},
  };
  for (const Case& c : cases) {
    ASSERT_FALSE(c.result) << c.what;
    EXPECT_EQ(static_cast<DWORD>(c.result.error().code), c.code) << c.what;
    EXPECT_EQ(c.result.error().kind, c.kind) << c.what;
    EXPECT_FALSE(c.result.error().message().empty()) << c.what;
  }
}

// A reserved device name is a device in any folder: reading it as a vault file is refused
// rather than waited on, and it is never taken for a regular file.
TEST_F(WindowsEnvTest, DeviceNamesAreNotFiles) {
  for (const char* name : {"NUL", "nul.txt", "CON"}) {
    auto read = env_.read_file_capped(at(name), 1024);
    if (read) {
      ADD_FAILURE() << name << " read as a file";
      continue;
    }
    // Any other error kind passes; FileTooLarge would mean the name was judged by its size, as a
    // file is.
    EXPECT_NE(read.error().kind, IoErrorKind::FileTooLarge) << name;
  }
  auto info = env_.stat(at("NUL"));
  // stat may fail or succeed here; only the answer Regular is ruled out.
  if (info) {
    EXPECT_NE(info->type, FileType::Regular);
  }
}

TEST_F(WindowsEnvTest, ReadCappedRefusesDirectoriesAndLargeFiles) {
  ASSERT_TRUE(env_.create_dir(at("dir"), 0700));
  auto dir = env_.read_file_capped(at("dir"), 1024);
  ASSERT_FALSE(dir);
  EXPECT_EQ(dir.error().kind, IoErrorKind::NotARegularFile);
  write(at("big"), "0123456789");
  // The cap is inclusive: ten bytes are refused at 9 and accepted at 10.
  auto big = env_.read_file_capped(at("big"), 9);
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error().kind, IoErrorKind::FileTooLarge);
  auto exact = env_.read_file_capped(at("big"), 10);
  ASSERT_TRUE(exact);
  EXPECT_EQ(exact->size(), 10u);
}

TEST_F(WindowsEnvTest, CanonicalPathsCompareByComponents) {
  ASSERT_TRUE(env_.create_dir_all(at("vault\\inner"), 0700));
  auto outer = env_.canonicalize(at("vault"));
  auto inner = env_.canonicalize(at("vault\\.\\inner"));
  ASSERT_TRUE(outer);
  ASSERT_TRUE(inner);
  // Exact equality shows that the "." component is gone, the separator is a forward slash and the
  // outer path has no trailing one.
  EXPECT_EQ(*inner, *outer + "/inner");
  EXPECT_EQ(outer->find('\\'), std::string::npos) << *outer;
  // An extended-length prefix left in place would keep the result from matching ordinary paths.
  EXPECT_FALSE(outer->starts_with("//?/")) << *outer;
}

}  // namespace
}  // namespace vorn
