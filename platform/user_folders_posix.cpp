// SPDX-License-Identifier: Apache-2.0
#include <cstdlib>

#include "platform/path.h"
#include "platform/user_folders.h"

namespace vorn {

UserFolders user_folders(Env& env) {
  UserFolders folders;
  // Only the environment: the program never looks up users (a static C library cannot load
  // the name-service modules that would need).
  if (const char* home = std::getenv("HOME"); home && path::is_absolute(home)) {
    folders.home = home;
  }
  std::string config;
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && path::is_absolute(xdg)) {
    config = xdg;
  } else if (!folders.home.empty()) {
    config = path::join(folders.home, ".config");
  }
  if (config.empty()) return folders;
  constexpr std::uint64_t kUserDirsCap = 64 * 1024;
  IoResult<std::vector<std::uint8_t>> text =
      env.read_file_capped(path::join(config, "user-dirs.dirs"), kUserDirsCap);
  if (!text) return folders;
  std::string documents = documents_from_user_dirs(
      std::string_view(reinterpret_cast<const char*>(text->data()), text->size()), folders.home);
  if (IoResult<FileInfo> info = env.stat(documents);
      !documents.empty() && info && info->type == FileType::Directory) {
    folders.documents = std::move(documents);
  }
  return folders;
}

}  // namespace vorn
