// SPDX-License-Identifier: Apache-2.0
#pragma once
// Strict UTF-8, the one definition every reader uses (credentials, the compact JSON of the
// catalog and preferences, note texts, container paths, exported names): shortest forms
// only, no surrogates (U+D800..U+DFFF), nothing above U+10FFFF. Decoding, encoding,
// validation, the replacement of ill-formed bytes for display, and the White_Space property.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/secret_buffer.h"

namespace vorn {

struct DecodedChar {
  char32_t code = 0;
  std::size_t length = 0;  // bytes taken; 1 for a byte that starts no valid sequence
  bool valid = false;      // false: an invalid byte, taken alone (code is that byte)
};

// Decodes the character that starts at text[pos] (pos < text.size()).
DecodedChar decode_utf8_at(std::string_view text, std::size_t pos) noexcept;

// Whether all of `bytes` is strict UTF-8.
bool is_valid_utf8(std::string_view bytes) noexcept;
inline bool is_valid_utf8(std::span<const std::uint8_t> bytes) noexcept {
  return is_valid_utf8(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// `code_point` in its shortest form (1 to 4 bytes) at the start of `out`: the count, or 0
// above U+10FFFF. A surrogate is written in its three-byte form, which is_valid_utf8 then
// refuses.
std::size_t encode_utf8(char32_t code_point, std::span<std::uint8_t, 4> out) noexcept;

// Appends encode_utf8(code_point); nothing above U+10FFFF.
void append_utf8(SecretBuffer& out, char32_t code_point);

// `text` with each maximal ill-formed subpart (Unicode 3.9, "best practice") replaced by one
// U+FFFD, so that the same bytes always show the same way.
std::string replace_invalid_utf8(std::string_view text);

// The Unicode White_Space property (the same 25 code points since Unicode 6.3).
bool is_white_space(char32_t c) noexcept;

// `text` without its leading and trailing White_Space characters. Invalid bytes are never
// white space.
std::string_view trim_white_space(std::string_view text) noexcept;

}  // namespace vorn
