// SPDX-License-Identifier: Apache-2.0
#include "protocol/json_string.h"

#include <cstdint>

#include "platform/coding.h"
#include "platform/utf8.h"

namespace vorn {

// Scans a quoted string once from left to right, alternating between raw runs and escapes. A raw
// run is checked and appended in one piece when a backslash or the closing quote ends it, while an
// escape is decoded and appended on its own. With a null `out` the same checks run and nothing is
// stored, so the result does not depend on `out`.
bool decode_json_string(std::string_view text, std::size_t& at, SecretBuffer* out) {
  if (at >= text.size() || text[at] != '"') return false;
  ++at;
  // Raw runs are checked for UTF-8 one by one: an escape always yields whole characters, so
  // the decoded string is valid exactly when every raw run is.
  std::size_t run_start = at;
  const auto close_run = [&]() {
    const std::string_view run = text.substr(run_start, at - run_start);
    if (!is_valid_utf8(run)) return false;
    if (out != nullptr) out->append(run);
    return true;
  };
  while (at < text.size()) {
    const char c = text[at];
    if (c == '"') {
      if (!close_run()) return false;
      ++at;
      return true;
    }
    if (c != '\\') {
      ++at;
      continue;
    }
    if (!close_run()) return false;
    if (at + 1 >= text.size()) return false;
    const char escape = text[at + 1];
    at += 2;
    char simple = 0;
    switch (escape) {
      case '"':
        simple = '"';
        break;
      case '/':
        simple = '/';
        break;
      case '\\':
        simple = '\\';
        break;
      case 'b':
        simple = '\b';
        break;
      case 'f':
        simple = '\f';
        break;
      case 'n':
        simple = '\n';
        break;
      case 'r':
        simple = '\r';
        break;
      case 't':
        simple = '\t';
        break;
      case 'u': {
        // `at` is at most text.size() here, so the subtraction cannot wrap.
        if (text.size() - at < 4) return false;
        std::uint32_t code_point = 0;
        for (std::size_t k = 0; k < 4; ++k) {
          const int digit = hex_digit_value(text[at + k]);
          if (digit < 0) return false;
          code_point = code_point << 4 | static_cast<std::uint32_t>(digit);
        }
        if (code_point >= 0xD800 && code_point <= 0xDFFF) return false;
        at += 4;
        if (out != nullptr) append_utf8(*out, code_point);
        // The next raw run starts after the four digits; `continue` then skips the single-byte
        // append below the switch.
        run_start = at;
        continue;
      }
      default:
        return false;
    }
    if (out != nullptr) out->push_back(static_cast<std::uint8_t>(simple));
    run_start = at;
  }
  return false;  // no closing quote
}

}  // namespace vorn
