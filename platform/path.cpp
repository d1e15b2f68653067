#include "platform/path.h"

#include <vector>

namespace vorn::path {

namespace {

void append_replacement(std::string& out) { out += "\xEF\xBF\xBD"; }

}  // namespace

#ifndef _WIN32  // the Windows rules are in path_rules_windows.cpp

namespace {

// The components of a path with POSIX rules, like Rust's Path::components: an optional
// root, then the non-empty parts; "." is dropped except as the first part of a relative path.
struct Components {
  bool has_root = false;
  std::vector<std::string_view> parts;
};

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

std::string assemble(bool has_root, const std::vector<std::string_view>& parts, std::size_t n) {
  std::string out = has_root ? "/" : "";
  for (std::size_t i = 0; i < n; ++i) {
    if (i > 0) out += '/';
    out += parts[i];
  }
  return out;
}

}  // namespace

bool is_absolute(std::string_view path) { return !path.empty() && path.front() == '/'; }

std::string join(std::string_view a, std::string_view b) {
  if (a.empty() || is_absolute(b)) return std::string(b);
  std::string out(a);
  if (out.back() != '/') out += '/';
  out += b;
  return out;
}

std::optional<std::string> file_name(std::string_view path) {
  Components c = components_of(path);
  if (c.parts.empty()) return std::nullopt;
  std::string_view last = c.parts.back();
  if (last == "." || last == "..") return std::nullopt;
  return std::string(last);
}

std::optional<std::string> parent(std::string_view path) {
  Components c = components_of(path);
  if (c.parts.empty()) return std::nullopt;  // "" or a root
  return assemble(c.has_root, c.parts, c.parts.size() - 1);
}

#endif  // _WIN32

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
