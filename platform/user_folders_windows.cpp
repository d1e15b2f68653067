// SPDX-License-Identifier: Apache-2.0
#include <windows.h>
#include <shlobj.h>

#include "platform/user_folders.h"
#include "platform/windows/wide_text.h"

namespace vorn {
namespace {

// A shell folder by its CSIDL, as the shell resolves it (a redirected Documents included).
std::string shell_folder(int csidl) {
  wchar_t buffer[MAX_PATH + 1] = {};
  if (SHGetFolderPathW(nullptr, csidl, nullptr, SHGFP_TYPE_CURRENT, buffer) != S_OK) return {};
  return windows::from_wide(buffer);
}

}  // namespace

UserFolders user_folders(Env& env) {
  UserFolders folders;
  folders.home = shell_folder(CSIDL_PROFILE);
  std::string documents = shell_folder(CSIDL_PERSONAL);
  if (IoResult<FileInfo> info = env.stat(documents); !documents.empty() &&
                                                     documents != folders.home && info &&
                                                     info->type == FileType::Directory) {
    folders.documents = std::move(documents);
  }
  return folders;
}

}  // namespace vorn
