// SPDX-License-Identifier: Apache-2.0
// The Windows rules of platform/path.h (file_name(), parent() and display() are shared, in
// path.cpp).

#include <string>

#include "platform/path.h"
#include "platform/path_components.h"

namespace vorn::path {

namespace {

bool is_separator(char c, bool verbatim) { return c == '\\' || (!verbatim && c == '/'); }

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

struct Prefix {
  std::size_t length = 0;      // bytes of the prefix text; 0 when there is none
  bool verbatim = false;       // \\?\...: only the backslash separates
  bool implicit_root = false;  // every prefix but a bare drive implies a root
  bool is_drive = false;       // C:
};

// The end of the component starting at `from`.
std::size_t component_end(std::string_view path, std::size_t from, bool verbatim) {
  std::size_t i = from;
  while (i < path.size() && !is_separator(path[i], verbatim)) ++i;
  return i;
}

Prefix prefix_of(std::string_view path) {
  Prefix p;
  if (path.size() >= 2 && is_ascii_letter(path[0]) && path[1] == ':') {
    p.length = 2;
    p.is_drive = true;
    return p;
  }
  if (path.size() < 2 || !is_separator(path[0], false) || !is_separator(path[1], false)) return p;
  p.implicit_root = true;
  if (path.size() >= 4 && path[0] == '\\' && path[1] == '\\' && path[2] == '?' && path[3] == '\\') {
    p.verbatim = true;
    const std::string_view rest = path.substr(4);
    if (rest.starts_with("UNC\\")) {  // \\?\UNC\server\share
      std::size_t end = component_end(path, 8, true);
      if (end < path.size()) end = component_end(path, end + 1, true);
      p.length = end;
    } else if (rest.size() >= 2 && is_ascii_letter(rest[0]) && rest[1] == ':') {
      p.length = 6;  // \\?\C:
    } else {
      p.length = component_end(path, 4, true);
    }
    return p;
  }
  if (path.size() >= 4 && path[2] == '.' && is_separator(path[3], false)) {  // \\.\device
    p.length = component_end(path, 4, false);
    return p;
  }
  // \\server\share
  std::size_t end = component_end(path, 2, false);
  if (end < path.size()) end = component_end(path, end + 1, false);
  p.length = end;
  return p;
}

}  // namespace

namespace detail {

const char kSeparator = '\\';

Components components_of(std::string_view path) {
  Components c;
  const Prefix prefix = prefix_of(path);
  c.prefix = path.substr(0, prefix.length);
  const bool verbatim = prefix.verbatim;
  std::size_t i = prefix.length;
  const bool explicit_root = i < path.size() && is_separator(path[i], verbatim);
  c.has_root = prefix.implicit_root || explicit_root;
  bool first = true;
  while (i <= path.size()) {
    std::size_t end = component_end(path, i, verbatim);
    std::string_view part = path.substr(i, end - i);
    if (!part.empty()) {
      if (part != "." || (first && !c.has_root && prefix.length == 0)) c.parts.push_back(part);
    }
    first = false;
    i = end + 1;
  }
  return c;
}

}  // namespace detail

bool is_absolute(std::string_view path) {
  const Prefix p = prefix_of(path);
  if (p.length == 0) return false;
  if (p.implicit_root) return true;
  return p.length < path.size() && is_separator(path[p.length], false);
}

std::string join(std::string_view a, std::string_view b) {
  if (a.empty() || is_absolute(b) || prefix_of(b).length > 0) return std::string(b);
  const Prefix pa = prefix_of(a);
  if (!b.empty() && is_separator(b.front(), false)) {
    // Rooted without a drive: on the drive (or share) of a.
    return std::string(a.substr(0, pa.length)) + std::string(b);
  }
  std::string out(a);
  const bool bare_drive = pa.is_drive && pa.length == a.size();  // C: + x is C:x
  if (!bare_drive && !is_separator(out.back(), pa.verbatim)) out += '\\';
  out += b;
  return out;
}

}  // namespace vorn::path
