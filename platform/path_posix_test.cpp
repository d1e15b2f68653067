// SPDX-License-Identifier: Apache-2.0
#include "platform/path.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace vorn::path {
namespace {

// Runs each path function over a table of inputs and expected results under the POSIX rules, where
// '/' alone separates. A failed EXPECT_EQ does not stop the loop, so the remaining rows still run,
// and the input streamed after the check tells which row failed. The functions work on text alone,
// so the tests share no state, need no files on disk and can run in any order.
TEST(PathTest, IsAbsolute) {
  struct Case {
    std::string path;
    bool absolute;
  };
  // Only the first byte decides: "C:\x" and "\x" are relative here, because neither starts with
  // '/'.
  const Case cases[] = {
      {"", false},     {"/", true},     {"/a/b", true},   {"a", false},   {"./a", false},
      {"../a", false}, {"//net", true}, {"C:\\x", false}, {"\\x", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_absolute(c.path), c.absolute) << c.path;
}

TEST(PathTest, Join) {
  struct Case {
    std::string a, b, joined;
  };
  // join() adds the separator without looking at b, so "a" with an empty b gives "a/". A ".." is
  // appended as text and not resolved.
  const Case cases[] = {
      {"/tmp", "x", "/tmp/x"},   {"/tmp/", "x", "/tmp/x"}, {"", "x", "x"},  {"a", "/abs", "/abs"},
      {"a/b", "c/d", "a/b/c/d"}, {"/", "x", "/x"},         {"a", "", "a/"}, {"", "", ""},
      {"a", "..", "a/.."},
  };
  for (const auto& c : cases) EXPECT_EQ(join(c.a, c.b), c.joined) << c.a << " + " << c.b;
}

TEST(PathTest, FileName) {
  struct Case {
    std::string path;
    std::optional<std::string> name;
  };
  // A "." that starts a relative path is kept as a part, so file_name() has to refuse it by value;
  // the "." in "a/b/." is dropped in the split, which leaves "b" as the last part.
  const Case cases[] = {
      {"", std::nullopt},   {"/", std::nullopt},      {"a", "a"},     {"/a/b", "b"},
      {"a/b/", "b"},        {"a/b/.", "b"},           {"a/b//", "b"}, {"a/..", std::nullopt},
      {"..", std::nullopt}, {".", std::nullopt},      {"./a", "a"},   {"/exports/notes", "notes"},
      {"a/./b", "b"},       {"x.tar.gz", "x.tar.gz"},
  };
  for (const auto& c : cases) EXPECT_EQ(file_name(c.path), c.name) << c.path;
}

TEST(PathTest, Parent) {
  struct Case {
    std::string path;
    std::optional<std::string> parent;
  };
  // "." holds one part, so its parent is the empty path, while "/" holds none and has no parent.
  // "/a//b" gives "/a" because the result is put together from the parts, not cut from the text.
  const Case cases[] = {
      {"", std::nullopt}, {"/", std::nullopt}, {"//", std::nullopt},
      {"a", ""},          {"/a", "/"},         {"/a/b", "/a"},
      {"a/b", "a"},       {"a/b/", "a"},       {"a/b/.", "a"},
      {"./a", "."},       {".", ""},           {"..", ""},
      {"a/..", "a"},      {"/a//b", "/a"},     {"/exports/notes", "/exports"},
  };
  for (const auto& c : cases) EXPECT_EQ(parent(c.path), c.parent) << c.path;
}

TEST(PathTest, WithoutDotComponents) {
  struct Case {
    std::string path, plain;
  };
  // In "//a" the first part starts at offset 2, yet only the byte at offset 0 is written before
  // it, which gives "/a". "/" has no parts and comes back as it was.
  const Case cases[] = {
      {"/a/./b", "/a/b"},
      {"/a/b/.", "/a/b"},
      {"/a/b/", "/a/b"},
      {"/./a/././b/./", "/a/b"},
      {"/a//b", "/a/b"},
      {"//a", "/a"},
      {"/a/../b", "/a/../b"},
      {"./a/./b/", "./a/b"},
      {"a/.", "a"},
      {"/", "/"},
      {"", ""},
      {"/a.b/.c/..d", "/a.b/.c/..d"},
  };
  for (const auto& c : cases) EXPECT_EQ(without_dot_components(c.path), c.plain) << c.path;
}

TEST(PathTest, IsAtOrBelow) {
  struct Case {
    std::string path, root;
    bool below;
  };
  // Whole parts are compared, so "vault2" does not match "vault". The root "/" has no parts, so a
  // path that starts with '/' lies at or below it.
  const Case cases[] = {
      {"/home/me/vault/notes", "/home/me/vault", true},
      {"/home/me/vault", "/home/me/vault", true},
      {"/home/me/vault//notes/", "/home/me/vault", true},
      {"/home/me/vault2", "/home/me/vault", false},
      {"/home/me", "/home/me/vault", false},
      {"/", "/", true},
      {"/a", "/", true},
      {"home/me/vault/a", "/home/me/vault", false},  // relative is never below an absolute root
      {"/home/me/a\\b", "/home/me/a", false},        // a backslash is part of a name here
  };
  for (const auto& c : cases) EXPECT_EQ(is_at_or_below(c.path, c.root), c.below) << c.path;
}

// Which names lie below a root, by the text alone: the root in any spelling of its last
// component, never a sibling that only shares its prefix.
TEST(PathTest, KeyBelow) {
  struct Case {
    const char* root;
    const char* path;
    std::optional<std::string> key;
  };
  // For "/t/b.vorn-backup//notes/./x.vrn" the walk collects "x.vrn", then "notes", reaches the
  // root and joins the names in reverse order. With a trailing "/" the text differs from the root,
  // but its parent "/t" and its name match, so the key is empty.
  const Case cases[] = {
      {"/t/b.vorn-backup", "/t/b.vorn-backup", ""},
      {"/t/b.vorn-backup", "/t/b.vorn-backup/", ""},
      {"/t/b.vorn-backup", "/t/b.vorn-backup/.", ""},
      {"/t/b.vorn-backup", "/t/b.vorn-backup/notes/x.vrn", "notes/x.vrn"},
      {"/t/b.vorn-backup", "/t/b.vorn-backup//notes/./x.vrn", "notes/x.vrn"},
      // ".." is never resolved, so a path that holds one is not taken to lie below.
      {"/t/b.vorn-backup", "/t/b.vorn-backup/notes/../x", std::nullopt},
      {"/t/b.vorn-backup", "/t/b.vorn-backup.x/notes", std::nullopt},
      {"/t/b.vorn-backup", "/t/b", std::nullopt},
      {"/t/b.vorn-backup", "/t", std::nullopt},
      {"/t/b.vorn-backup", "/", std::nullopt},
      {"/t/b.vorn-backup", "", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(key_below(c.root, c.path), c.key) << c.path;
}

}  // namespace
}  // namespace vorn::path
