// SPDX-License-Identifier: Apache-2.0
#include "platform/display_text.h"

#include <cstdio>

#include "platform/path.h"
#include "platform/utf8.h"

namespace vorn {

// Makes text fit to show on a terminal: path::display cleans it first, then each decoded character
// is either copied byte for byte or, when the predicate picks it, written as an escape.
bool acts_on_terminal(char32_t code_point) noexcept {
  if (code_point < 0x20 || code_point == 0x7F) return true;   // C0, DEL
  if (code_point >= 0x80 && code_point <= 0x9F) return true;  // C1
  switch (code_point) {                                       // Bidi_Control
    case 0x061C:
    case 0x200E:
    case 0x200F:
    case 0x202A:
    case 0x202B:
    case 0x202C:
    case 0x202D:
    case 0x202E:
    case 0x2066:
    case 0x2067:
    case 0x2068:
    case 0x2069:
      return true;
    default:
      return false;
  }
}

std::string display_text(std::string_view text) {
  const std::string shown = path::display(text);
  std::string out;
  out.reserve(shown.size());
  std::size_t pos = 0;
  while (pos < shown.size()) {
    const DecodedChar decoded = decode_utf8_at(shown, pos);
    if (decoded.valid && acts_on_terminal(decoded.code)) {
      char buffer[16];
      std::snprintf(buffer, sizeof buffer, "\\u{%x}", static_cast<unsigned>(decoded.code));
      out += buffer;
    } else {
      out.append(shown, pos, decoded.length);
    }
    pos += decoded.length;
  }
  return out;
}

}  // namespace vorn
