// SPDX-License-Identifier: Apache-2.0
// The POSIX rules of platform/path.h: '/' separates, a leading '/' is the root.

#include <string>

#include "platform/path.h"
#include "platform/path_components.h"

namespace vorn::path {

namespace detail {

const char kSeparator = '/';

Components components_of(std::string_view path) {
  Components c;
  c.has_root = !path.empty() && path.front() == '/';
  std::size_t i = 0;
  bool first = true;
  while (i <= path.size()) {
    std::size_t end = path.find('/', i);
    if (end == std::string_view::npos) end = path.size();
    std::string_view part = path.substr(i, end - i);
    if (!part.empty()) {
      if (part != "." || (first && !c.has_root)) c.parts.push_back(part);
    }
    // Only the very first part of the text (offset 0) may be a leading ".".
    first = false;
    i = end + 1;
  }
  return c;
}

}  // namespace detail

bool is_absolute(std::string_view path) { return !path.empty() && path.front() == '/'; }

std::string join(std::string_view a, std::string_view b) {
  if (a.empty() || is_absolute(b)) return std::string(b);
  std::string out(a);
  if (out.back() != '/') out += '/';
  out += b;
  return out;
}

}  // namespace vorn::path
