// SPDX-License-Identifier: Apache-2.0
#pragma once
// Small UTF-8 helpers shared by the export's naming and frontmatter readers: the Unicode
// White_Space property, and trimming by it. Decoding is platform/utf8.h.

#include <cstddef>
#include <string_view>

#include "platform/utf8.h"

namespace vorn {

// The Unicode White_Space property (the same 25 code points since Unicode 6.3).
bool is_white_space(char32_t c) noexcept;

// text without its leading and trailing White_Space characters. Invalid bytes are never
// white space.
std::string_view trim_white_space(std::string_view text) noexcept;

}  // namespace vorn
