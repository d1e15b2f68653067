// SPDX-License-Identifier: Apache-2.0
#pragma once
// Paths are byte strings (UTF-8 on Windows). These helpers are pure text operations with the
// rules of the system built for. POSIX: the separator is '/', a path is absolute when it
// starts with '/'. Windows: backslash and '/' both separate (only the backslash after a
// verbatim prefix \\?\); a path is absolute when it has a prefix (a drive C:, a UNC
// \\server\share, a device \\.\name or a verbatim \\?\...) and a root: a separator after the
// drive, implied by the other prefixes. \a without a drive, and C:a, are relative. Joins
// put a backslash between the parts. Nothing touches the disk.

#include <optional>
#include <string>
#include <string_view>

namespace vorn::path {

bool is_absolute(std::string_view path);

// a joined with b; b wins when it is absolute. An empty a gives b unchanged.
std::string join(std::string_view a, std::string_view b);

// The last normal component: absent for "", "/", and when the path ends in "..".
// A trailing "/" or "/." is ignored ("a/b/" and "a/b/." both give "b").
std::optional<std::string> file_name(std::string_view path);

// The path without its last component: absent for "" and for a root ("/").
// A bare name gives "" (empty parent), "/a" gives "/".
std::optional<std::string> parent(std::string_view path);

// The names of `path` below `root`, joined with "/" (which no name holds on any system):
// "a/b" for root/a/b, "" for root itself (also written "root/" or "root/."); absent when the
// text of `path` does not lead through `root`, or holds a ".." (nothing is resolved).
std::optional<std::string> key_below(std::string_view root, std::string_view path);

// Whether a backslash separates parts (Windows), rather than being part of a name (POSIX).
bool backslash_separates();

// The path with its "." components and trailing separators dropped and each run of
// separators written once: "/a/./b/." and "/a//b/" give "/a/b". The prefix, the root and
// every other part keep the bytes they were written with; ".." stays (it is not lexical
// where links are). A relative path keeps a leading "." ("./a/./b" gives "./a/b").
std::string without_dot_components(std::string_view path);

// Whether `path` is `root` or lies below it, part by part with this system's separators
// (lexical: both should be canonical). The prefix (a drive or share) and root must match too.
bool is_at_or_below(std::string_view path, std::string_view root);

// Text for showing a path to the user: the bytes as UTF-8, every invalid sequence replaced
// by U+FFFD.
std::string display(std::string_view path);

}  // namespace vorn::path
