// SPDX-License-Identifier: Apache-2.0
#include "platform/path.h"

#include <algorithm>
#include <vector>

#include "platform/path_components.h"

namespace vorn::path {

namespace {

void append_replacement(std::string& out) { out += "\xEF\xBF\xBD"; }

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

std::string display(std::string_view path) {
  std::string out;
  out.reserve(path.size());
  const auto* s = reinterpret_cast<const unsigned char*>(path.data());
  const std::size_t n = path.size();
  std::size_t i = 0;
  while (i < n) {
    const unsigned char b = s[i];
    if (b < 0x80) {
      out += static_cast<char>(b);
      ++i;
      continue;
    }
    // The sequence length and the allowed range of the second byte (Unicode Table 3-7);
    // anything outside is replaced, one U+FFFD per maximal ill-formed subpart.
    std::size_t len = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) {
      len = 2;
    } else if (b == 0xE0) {
      len = 3; lo = 0xA0;  // no overlongs
    } else if (b == 0xED) {
      len = 3; hi = 0x9F;  // no surrogates
    } else if (b >= 0xE1 && b <= 0xEF) {
      len = 3;
    } else if (b == 0xF0) {
      len = 4; lo = 0x90;  // no overlongs
    } else if (b >= 0xF1 && b <= 0xF3) {
      len = 4;
    } else if (b == 0xF4) {
      len = 4; hi = 0x8F;  // nothing above U+10FFFF
    } else {
      append_replacement(out);  // 0x80..0xC1 and 0xF5..0xFF never start a sequence
      ++i;
      continue;
    }
    std::size_t j = i + 1;
    bool ok = true;
    for (std::size_t k = 1; k < len; ++k, ++j) {
      const unsigned char lo_k = k == 1 ? lo : 0x80;
      const unsigned char hi_k = k == 1 ? hi : 0xBF;
      if (j >= n || s[j] < lo_k || s[j] > hi_k) {
        ok = false;
        break;
      }
    }
    if (ok) {
      out.append(path.substr(i, len));
    } else {
      append_replacement(out);
    }
    i = j;
  }
  return out;
}

}  // namespace vorn::path
