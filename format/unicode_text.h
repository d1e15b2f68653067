#pragma once
// Small UTF-8 helpers shared by the export's naming and frontmatter readers: decoding one
// character, the Unicode White_Space property, and trimming by it.

#include <cstddef>
#include <string_view>

namespace vorn {

struct DecodedChar {
  char32_t code = 0;
  std::size_t length = 0;  // bytes taken; 1 for a byte that starts no valid sequence
  bool valid = false;      // false: an invalid byte, taken alone (code is that byte)
};

// Decodes the character that starts at text[pos] (pos < text.size()). Overlong forms,
// surrogates and values above U+10FFFF are invalid.
DecodedChar decode_utf8_at(std::string_view text, std::size_t pos) noexcept;

// The Unicode White_Space property (the same 25 code points since Unicode 6.3).
bool is_white_space(char32_t c) noexcept;

// text without its leading and trailing White_Space characters. Invalid bytes are never
// white space.
std::string_view trim_white_space(std::string_view text) noexcept;

}  // namespace vorn
