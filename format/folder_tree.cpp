// SPDX-License-Identifier: Apache-2.0
#include "format/folder_tree.h"

#include <algorithm>

namespace vorn {

// Parent 258 with component "ab" gives the bytes 02 01 00 00 61 62; the fixed-width prefix keeps
// different pairs from sharing a key.
std::string folder_child_key(std::uint32_t parent, std::string_view component) {
  std::string key(kFolderParentBytes + component.size(), '\0');
  for (std::size_t i = 0; i < kFolderParentBytes; ++i) {
    key[i] = static_cast<char>(parent >> (8 * i));
  }
  std::copy(component.begin(), component.end(), key.begin() + kFolderParentBytes);
  return key;
}

}  // namespace vorn
