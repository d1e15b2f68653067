// SPDX-License-Identifier: Apache-2.0
// The UTF-8 encoder, plain arithmetic and the same on every system.
#include "platform/unicode.h"

namespace vorn::unicode {

// Picks the shortest form by range, fills `out` from the front and returns the byte count; bytes
// past that count keep their old values. Surrogates are not singled out and take three bytes.
std::size_t encode(char32_t code_point, std::span<std::uint8_t, 4> out) {
  const auto c = static_cast<std::uint32_t>(code_point);
  if (c < 0x80) {
    out[0] = static_cast<std::uint8_t>(c);
    return 1;
  }
  // 0xE9 gives 0xC3 0xA9: 0xE9 >> 6 is 3, its low six bits 0x29.
  if (c < 0x800) {
    out[0] = static_cast<std::uint8_t>(0xC0 | (c >> 6));
    out[1] = static_cast<std::uint8_t>(0x80 | (c & 0x3F));
    return 2;
  }
  if (c < 0x10000) {
    out[0] = static_cast<std::uint8_t>(0xE0 | (c >> 12));
    out[1] = static_cast<std::uint8_t>(0x80 | ((c >> 6) & 0x3F));
    out[2] = static_cast<std::uint8_t>(0x80 | (c & 0x3F));
    return 3;
  }
  if (c < 0x110000) {
    out[0] = static_cast<std::uint8_t>(0xF0 | (c >> 18));
    out[1] = static_cast<std::uint8_t>(0x80 | ((c >> 12) & 0x3F));
    out[2] = static_cast<std::uint8_t>(0x80 | ((c >> 6) & 0x3F));
    out[3] = static_cast<std::uint8_t>(0x80 | (c & 0x3F));
    return 4;
  }
  // Past 0x10FFFF: nothing written.
  return 0;
}

}  // namespace vorn::unicode
