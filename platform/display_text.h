// SPDX-License-Identifier: Apache-2.0
#pragma once
// The one form in which a path or a name reaches a person's screen: cause lines, warnings,
// the destination line, the guided start's echoes. A name comes from whoever named a note or
// a folder, and a terminal acts on some characters instead of showing them (ESC starts a
// sequence that can retitle the window or clear the screen, BEL rings, U+202E reverses what
// follows). Those are shown as visible escapes; every other character keeps its bytes.

#include <string>
#include <string_view>

namespace vorn {

// path::display's text (invalid UTF-8 replaced by U+FFFD) with every character that acts on
// a terminal written as "\u{<hex>}" (lowercase hex, no leading zeros): the C0 controls
// U+0000..U+001F, DEL U+007F, the C1 controls U+0080..U+009F, and the bidirectional controls
// U+061C, U+200E, U+200F, U+202A..U+202E and U+2066..U+2069. A text without them comes back
// exactly as path::display gives it.
std::string display_text(std::string_view text);

// Whether display_text escapes `code_point`.
bool acts_on_terminal(char32_t code_point) noexcept;

}  // namespace vorn
