// SPDX-License-Identifier: Apache-2.0
#include "decrypt/version.h"

#include "vorn/build_info.h"

namespace vorn {

// Appends the commit line only for a commit that is neither empty nor `unknown`; the overload
// without arguments passes in the constants of the build.
std::string version_text(std::string_view version, std::string_view source_commit) {
  std::string text = "vorn-decrypt ";
  text += version;
  text += '\n';
  if (!source_commit.empty() && source_commit != "unknown") {
    text += "commit ";
    text += source_commit;
    text += '\n';
  }
  return text;
}

std::string version_text() { return version_text(kVersion, kSourceCommit); }

}  // namespace vorn
