// SPDX-License-Identifier: Apache-2.0
// The Windows rules of platform/path.h: drives, UNC shares, device and verbatim prefixes.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/path.h"

namespace vorn::path {
namespace {

// Runs the path functions over tables of Windows paths and compares whole strings, so the kind of
// slash in a result counts as much as its parts. parent() writes backslashes of its own, while
// without_dot_components() keeps the separators of its input. The paths are only text: no drive or
// share named here has to exist.
TEST(WindowsPath, IsAbsolute) {
  struct Case {
    std::string path;
    bool absolute;
  };
  // A drive needs a separator right after it, so "C:x" is relative, while the other prefixes imply
  // a root, so "\\server\share" is absolute with nothing behind it. "\x" has a root but no prefix,
  // and that is not enough.
  const Case cases[] = {
      {"C:\\", true},
      {"C:\\x\\y", true},
      {"c:/x", true},
      {"C:", false},
      {"C:x", false},
      {"\\x", false},
      {"/x", false},
      {"x\\y", false},
      {"", false},
      {"\\\\server\\share", true},
      {"\\\\server\\share\\x", true},
      {"//server/share/x", true},
      {"\\\\?\\C:\\x", true},
      {"\\\\?\\UNC\\server\\share\\x", true},
      {"\\\\?\\Volume{1}\\x", true},
      {"\\\\.\\COM1", true},
      {"\\\\.\\pipe\\name", true},
      {"1:\\x", false},
      {"\xc3\x84:\\x", false},  // only ASCII letters are drives
  };
  for (const auto& c : cases) EXPECT_EQ(is_absolute(c.path), c.absolute) << c.path;
}

TEST(WindowsPath, Join) {
  struct Case {
    std::string a, b, joined;
  };
  // A backslash is added only where a does not already end in a separator, and slashes inside a
  // and b stay as written. None is added after a bare "C:", because "C:\x" would start at the
  // drive's root instead of its current directory.
  const Case cases[] = {
      {"C:\\out", "notes", "C:\\out\\notes"},
      {"C:\\out\\", "notes", "C:\\out\\notes"},
      {"C:/out/", "notes", "C:/out/notes"},
      {"C:\\out", "D:\\x", "D:\\x"},  // absolute wins
      {"C:\\out", "D:x", "D:x"},      // another drive's relative path too
      {"C:\\out", "\\x", "C:\\x"},    // rooted: on the same drive
      {"\\\\srv\\share\\a", "\\x", "\\\\srv\\share\\x"},
      {"C:", "x", "C:x"},  // drive-relative stays so
      {"", "x", "x"},
      {"\\\\?\\C:\\out", "notes", "\\\\?\\C:\\out\\notes"},
      {"a", "pending-shares/sealed", "a\\pending-shares/sealed"},
  };
  for (const auto& c : cases) EXPECT_EQ(join(c.a, c.b), c.joined) << c.a << " + " << c.b;
}

TEST(WindowsPath, FileNameAndParent) {
  struct Case {
    std::string path;
    std::optional<std::string> name;
    std::optional<std::string> parent;
  };
  // The parent of "\\srv\share\out" ends in a backslash because the share implies a root, which is
  // written after the prefix. "C:a" has no root, so its parent is "C:" alone. "C:/a/b" gives
  // "C:\a" since the path is rebuilt with this system's separator.
  const Case cases[] = {
      {"C:\\", std::nullopt, std::nullopt},
      {"C:", std::nullopt, std::nullopt},
      {"C:\\a", "a", "C:\\"},
      {"C:\\a\\b\\", "b", "C:\\a"},
      {"C:/a/b", "b", "C:\\a"},
      {"C:a", "a", "C:"},
      {"\\\\srv\\share", std::nullopt, std::nullopt},
      {"\\\\srv\\share\\out", "out", "\\\\srv\\share\\"},
      {"\\\\?\\C:\\out\\notes", "notes", "\\\\?\\C:\\out"},
      {"\\\\?\\C:\\a/b", "a/b", "\\\\?\\C:\\"},  // verbatim: '/' is part of the name
      {"a\\b", "b", "a"},
      {"a", "a", ""},
      {"a\\..", std::nullopt, "a"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(file_name(c.path), c.name) << c.path;
    EXPECT_EQ(parent(c.path), c.parent) << c.path;
  }
}

TEST(WindowsPath, WithoutDotComponentsKeepsTheSeparatorsAsWritten) {
  struct Case {
    std::string path, plain;
  };
  // The separator kept between two parts is the one right after the earlier part: in "C:\a/./b"
  // that is the '/' after "a", so the result is "C:\a/b".
  const Case cases[] = {
      {"C:\\a\\.\\b\\.", "C:\\a\\b"},
      {"C:/a/./b/", "C:/a/b"},
      {"C:\\a/./b", "C:\\a/b"},
      {"\\\\srv\\share\\.\\out", "\\\\srv\\share\\out"},
      {"C:\\", "C:\\"},
  };
  for (const auto& c : cases) EXPECT_EQ(without_dot_components(c.path), c.plain) << c.path;
}

// The check that keeps an export out of the vault: parts split at either separator, the drive
// or share compared too.
TEST(WindowsPath, IsAtOrBelowSplitsAtEitherSeparator) {
  struct Case {
    std::string path, root;
    bool below;
  };
  // The share belongs to the prefix, so "\\srv\other" against "\\srv\share" fails before the parts
  // are compared.
  const Case cases[] = {
      {"C:\\Users\\me\\vault\\notes", "C:\\Users\\me\\vault", true},
      {"C:\\Users\\me\\vault", "C:\\Users\\me\\vault", true},
      {"C:\\Users\\me\\vault/notes/x", "C:\\Users\\me\\vault", true},
      {"C:\\Users\\me\\vault2", "C:\\Users\\me\\vault", false},
      {"C:\\Users\\me", "C:\\Users\\me\\vault", false},
      {"D:\\Users\\me\\vault\\notes", "C:\\Users\\me\\vault", false},
      {"\\\\srv\\share\\vault\\a", "\\\\srv\\share\\vault", true},
      {"\\\\srv\\other\\vault\\a", "\\\\srv\\share\\vault", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_at_or_below(c.path, c.root), c.below) << c.path;
}

}  // namespace
}  // namespace vorn::path
