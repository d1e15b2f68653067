// SPDX-License-Identifier: Apache-2.0
#include "format/unicode_text.h"

namespace vorn {

bool is_white_space(char32_t c) noexcept {
  switch (c) {
    case 0x0009: case 0x000A: case 0x000B: case 0x000C: case 0x000D:
    case 0x0020: case 0x0085: case 0x00A0: case 0x1680:
    case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

std::string_view trim_white_space(std::string_view text) noexcept {
  std::size_t begin = 0;
  while (begin < text.size()) {
    const DecodedChar ch = decode_utf8_at(text, begin);
    if (!ch.valid || !is_white_space(ch.code)) break;
    begin += ch.length;
  }
  // Walk forward, remembering where the last non-white character ends: a backward walk
  // would have to re-synchronise on continuation bytes.
  std::size_t end = begin;
  for (std::size_t pos = begin; pos < text.size();) {
    const DecodedChar ch = decode_utf8_at(text, pos);
    pos += ch.length;
    if (!ch.valid || !is_white_space(ch.code)) end = pos;
  }
  return text.substr(begin, end - begin);
}

}  // namespace vorn
