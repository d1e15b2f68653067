// SPDX-License-Identifier: Apache-2.0
#pragma once
// The Unicode services of the program, the same calls on every system: normalisation (NFC for
// file names, NFKD for a recovery phrase) and the character categories the quoting of
// arguments asks about. UTF-8 itself is platform/utf8.h. On POSIX they come from utf8proc
// (unicode_posix.cpp); on Windows from the system itself (unicode_windows.cpp), where normalisation
// follows the Unicode version of the Windows at hand, only the categories listed below are told
// apart (every other assigned character reads as Other), and a character extends the grapheme
// before it when it is non-spacing and not a letter.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/secret_buffer.h"
#include "platform/utf8.h"

namespace vorn::unicode {

// NFC of UTF-8 text; absent when the text is not valid UTF-8.
std::optional<std::string> nfc(std::string_view text);

// NFKD of UTF-8 text as code points (char32_t each, in the machine's byte order). The text
// may be a recovery phrase, so the result is a SecretBuffer and every intermediate copy is
// wiped. Absent when the text is not valid UTF-8.
std::optional<SecretBuffer> nfkd_code_points(std::string_view text);

// Older names for platform/utf8.h's decoder and encoder, kept for the argument quoting and
// the Windows console until they call utf8.h themselves.
struct DecodedCodePoint {
  char32_t value = 0;
  std::size_t length = 0;  // bytes taken; 0 at the end of the text or at invalid UTF-8
};
inline DecodedCodePoint decode_at(std::string_view text, std::size_t pos) {
  if (pos >= text.size()) return {};
  const DecodedChar decoded = decode_utf8_at(text, pos);
  if (!decoded.valid) return {};
  return {decoded.code, decoded.length};
}
inline std::size_t encode(char32_t code_point, std::span<std::uint8_t, 4> out) {
  return encode_utf8(code_point, out);
}

// Unicode general categories: those the program tells apart, and Other for the rest.
enum class Category {
  Control,             // Cc
  Format,              // Cf
  Surrogate,           // Cs
  PrivateUse,          // Co
  Unassigned,          // Cn
  LineSeparator,       // Zl
  ParagraphSeparator,  // Zp
  SpaceSeparator,      // Zs
  ModifierSymbol,      // Sk
  Other,
};

struct CharProperties {
  Category category = Category::Other;
  bool extends_grapheme = false;  // a combining mark: it attaches to the character before it
};

CharProperties properties_of(char32_t code_point);

}  // namespace vorn::unicode
