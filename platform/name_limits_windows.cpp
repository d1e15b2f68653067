// SPDX-License-Identifier: Apache-2.0
#include "platform/name_limits.h"

namespace vorn::path {

// Every byte that is not a continuation byte starts a character (1 unit); a four-byte lead
// also needs a low surrogate. A name that is not UTF-8 names no file on Windows, so how its
// stray bytes are counted only has to be finite.
std::size_t length_in_units(std::string_view text) noexcept {
  std::size_t units = 0;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte & 0xC0) != 0x80) ++units;
    if (byte >= 0xF0) ++units;
  }
  return units;
}

// 32,767 units in the verbatim form, less its longest prefix (\\?\UNC\ for \\: 6 more units)
// and the NUL.
std::size_t path_max_units() noexcept { return 32767 - 6 - 1; }

}  // namespace vorn::path
