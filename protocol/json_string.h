// SPDX-License-Identifier: Apache-2.0
#pragma once
// The JSON string, the one decoder both JSON readers use (the compact dialect of the catalog
// and the preferences, and the general reader of the nested settings values):
//
//   '"' bytes '"'; escapes \" \/ \\ \b \f \n \r \t and \uXXXX (either case, written as 1 to 3
//   bytes of UTF-8; D800-DFFF is rejected, so a surrogate pair is too and characters beyond
//   the BMP come raw); any other escape is rejected; every other byte, control characters
//   included, is taken unchanged; the decoded bytes must be strict UTF-8.

#include <cstddef>
#include <string_view>

#include "platform/secret_buffer.h"

namespace vorn {

// Decodes the string whose opening quote is text[at], appending its bytes to `out` when
// given. True: `at` is just past the closing quote. False: not a string of this grammar,
// `at` is somewhere inside it and `out` holds part of it.
bool decode_json_string(std::string_view text, std::size_t& at, SecretBuffer* out);

}  // namespace vorn
