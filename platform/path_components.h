// SPDX-License-Identifier: Apache-2.0
#pragma once
// How a path splits into its parts, with the rules of the system built for (path_posix.cpp,
// path_windows.cpp); path.cpp builds file_name() and parent() on the split once for every
// system. Like Rust's Path::components: an optional prefix and root, then the non-empty
// parts; "." is dropped except as the first part of a relative path.

#include <string_view>
#include <vector>

namespace vorn::path::detail {

struct Components {
  std::string_view prefix;  // a drive, share or device on Windows; always empty on POSIX
  bool has_root = false;
  std::vector<std::string_view> parts;
};

Components components_of(std::string_view path);

// The separator this system writes between parts.
extern const char kSeparator;

}  // namespace vorn::path::detail
