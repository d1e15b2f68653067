// SPDX-License-Identifier: Apache-2.0
#include "platform/path.h"

#include <algorithm>
#include <vector>

#include "platform/path_components.h"
#include "platform/utf8.h"

namespace vorn::path {

namespace {

// The first n parts of a split path, with its prefix and root, as this system writes them.
std::string assemble(const detail::Components& c, std::size_t n) {
  std::string out(c.prefix);
  if (c.has_root) out += detail::kSeparator;
  for (std::size_t i = 0; i < n; ++i) {
    if (i > 0) out += detail::kSeparator;
    out += c.parts[i];
  }
  return out;
}

}  // namespace

std::optional<std::string> file_name(std::string_view path) {
  const detail::Components c = detail::components_of(path);
  if (c.parts.empty()) return std::nullopt;
  std::string_view last = c.parts.back();
  if (last == "." || last == "..") return std::nullopt;
  return std::string(last);
}

std::optional<std::string> parent(std::string_view path) {
  const detail::Components c = detail::components_of(path);
  if (c.parts.empty()) return std::nullopt;  // "", a prefix or a root alone
  return assemble(c, c.parts.size() - 1);
}

std::optional<std::string> key_below(std::string_view root, std::string_view path) {
  const std::optional<std::string> root_parent = parent(root);
  const std::optional<std::string> root_name = file_name(root);
  std::vector<std::string> names;
  std::string current(path);
  // Each step drops one component, so the walk ends within the path's length. A step that
  // names root by its parent and name is root too ("root/" and "root/." included).
  while (current != root) {
    std::optional<std::string> name = file_name(current);
    std::optional<std::string> up = parent(current);
    if (!name || !up || up->size() >= current.size()) return std::nullopt;
    if (*up == root_parent && *name == root_name) break;
    names.push_back(std::move(*name));
    current = std::move(*up);
  }
  std::string key;
  for (auto it = names.rbegin(); it != names.rend(); ++it) {
    if (!key.empty()) key += '/';
    key += *it;
  }
  return key;
}

bool backslash_separates() { return detail::kSeparator == '\\'; }

std::string without_dot_components(std::string_view path) {
  const detail::Components c = detail::components_of(path);
  if (c.parts.empty()) return std::string(path);
  // The parts are views into `path`. The prefix is kept as written, then the separator
  // written after it when there is one (the root, or the one before the first part that an
  // implied root needs), and each later part follows the separator written after the one
  // before it.
  const char* const begin = path.data();
  std::string out(c.prefix);
  if (c.parts.front().data() > begin + c.prefix.size()) out += path[c.prefix.size()];
  for (std::size_t i = 0; i < c.parts.size(); ++i) {
    if (i > 0) {
      const std::string_view previous = c.parts[i - 1];
      out += begin[previous.data() - begin + static_cast<std::ptrdiff_t>(previous.size())];
    }
    out += c.parts[i];
  }
  return out;
}

bool is_at_or_below(std::string_view path, std::string_view root) {
  const detail::Components inner = detail::components_of(path);
  const detail::Components outer = detail::components_of(root);
  if (inner.prefix != outer.prefix || inner.has_root != outer.has_root) return false;
  if (inner.parts.size() < outer.parts.size()) return false;
  return std::equal(outer.parts.begin(), outer.parts.end(), inner.parts.begin());
}

std::string display(std::string_view path) { return replace_invalid_utf8(path); }

}  // namespace vorn::path
