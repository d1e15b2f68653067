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
