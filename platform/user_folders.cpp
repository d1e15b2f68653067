// SPDX-License-Identifier: Apache-2.0
#include "platform/user_folders.h"

#include "platform/path.h"

namespace vorn {

std::string documents_from_user_dirs(std::string_view text, const std::string& home) {
  constexpr std::string_view kKey = "XDG_DOCUMENTS_DIR=\"";
  std::string found;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (!line.starts_with(kKey) || line.size() < kKey.size() + 1 || line.back() != '"') continue;
    std::string_view value = line.substr(kKey.size(), line.size() - kKey.size() - 1);
    // The file's own rule: a path relative to $HOME, or an absolute one; nothing else is
    // expanded, and the last assignment wins as in the shell.
    if (value.starts_with("$HOME")) {
      value.remove_prefix(5);
      if (home.empty() || (!value.empty() && value.front() != '/')) continue;
      found = home + std::string(value);
    } else if (value.starts_with('/')) {
      found = std::string(value);
    }
  }
  while (found.size() > 1 && found.back() == '/') found.pop_back();
  // "$HOME/" means the desktop has no documents folder of its own.
  if (found == home || found + "/" == home) return {};
  return found;
}

}  // namespace vorn
