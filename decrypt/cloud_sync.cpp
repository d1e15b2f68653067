// SPDX-License-Identifier: Apache-2.0
#include "decrypt/cloud_sync.h"

#include "platform/path.h"

namespace vorn {

namespace {

struct CloudSyncFolder {
  std::string_view display_name;
  std::string_view path_fragment;
};

// Searched in this order; the first fragment found names the folder. The iCloud fragment
// holds a "/", so it never matches a path typed with backslashes.
constexpr CloudSyncFolder kCloudSyncFolders[] = {
    {"iCloud Drive", "Mobile Documents/com~apple~CloudDocs"},
    {"Dropbox", "Dropbox"},
    {"Google Drive", "Google Drive"},
    {"OneDrive", "OneDrive"},
};

}  // namespace

std::optional<std::string> cloud_sync_folder(std::string_view absolute_destination) {
  const std::string text = path::display(absolute_destination);
  for (const CloudSyncFolder& folder : kCloudSyncFolders) {
    if (text.find(folder.path_fragment) != std::string::npos) {
      return std::string(folder.display_name);
    }
  }
  return std::nullopt;
}

}  // namespace vorn
