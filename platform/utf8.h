// SPDX-License-Identifier: Apache-2.0
#pragma once
// Strict UTF-8, the one definition every reader uses (credentials, the compact JSON of the
// catalog and preferences, note texts, container paths, exported names): shortest forms
// only, no surrogates (U+D800..U+DFFF), nothing above U+10FFFF.

#include <cstddef>
#include <cstdint>
#include <span>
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

// Appends `code_point` (below U+110000) in its shortest form; a surrogate is written in its
// three-byte form, which is_valid_utf8 then refuses.
void append_utf8(SecretBuffer& out, char32_t code_point);

}  // namespace vorn
