// SPDX-License-Identifier: Apache-2.0
#include "decrypt/sealed_notice.h"

#include <string_view>

#include "platform/path.h"

namespace vorn {

namespace {

// Walks a fixed table of vault subdirectories and prints one line for each that exists as a
// directory and holds an entry. Output follows table order, and both strings of a row go into the
// message unchanged, so editing a row changes what the user reads.
struct DeviceSealedDir {
  std::string_view directory;  // below the vault root, "/"-separated
  std::string_view description;
};

constexpr DeviceSealedDir kDeviceSealedDirs[] = {
    {"captures", "watch-dictated notes"},
    {"pending-shares/sealed", "files shared into the app while locked"},
};

}  // namespace

void report_device_sealed_items(Env& env, std::ostream& err, const std::string& vault_root) {
  for (const DeviceSealedDir& sealed : kDeviceSealedDirs) {
    const std::string dir = path::join(vault_root, sealed.directory);
    const IoResult<FileInfo> info = env.stat(dir);
    // A missing path, a failed stat and a plain file all end here, so a vault without these
    // directories prints nothing.
    if (!info || info->type != FileType::Directory) continue;
    // Only whether it holds anything: nothing is counted or read.
    const IoResult<std::vector<DirEntry>> entries = env.list_dir(dir);
    if (!entries || entries->empty()) continue;
    err << "vorn-decrypt: " << sealed.description << " in " << sealed.directory
        << "/ cannot be opened here (sealed under a device-local key); recover them from "
           "inside the app on the device that made them\n";
  }
}

}  // namespace vorn
