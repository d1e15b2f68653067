// SPDX-License-Identifier: Apache-2.0
// Saved views and colour groups: the first byte chooses which list the rest is read as.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "protocol/saved_view.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vorn;
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  if (data[0] & 1) {
    if (const auto views = read_saved_views(text)) {
      if (views->end > text.size()) __builtin_trap();
    }
  } else if (const auto groups = read_color_groups(text)) {
    if (groups->end > text.size()) __builtin_trap();
  }
  return 0;
}
