// SPDX-License-Identifier: Apache-2.0
// The Unicode services from utf8proc.
#include "platform/unicode.h"

#include <utf8proc.h>

#include <cstdlib>
#include <memory>

namespace vorn::unicode {
namespace {

const utf8proc_uint8_t* bytes_of(std::string_view text) {
  return reinterpret_cast<const utf8proc_uint8_t*>(text.data());
}

}  // namespace

// utf8proc_map is given the length, so `text` needs no terminating NUL and one inside it does not
// end it. Every negative result, whatever the error, comes back as absent.
std::optional<std::string> nfc(std::string_view text) {
  utf8proc_uint8_t* out = nullptr;
  const utf8proc_ssize_t length =
      utf8proc_map(bytes_of(text), static_cast<utf8proc_ssize_t>(text.size()), &out,
                   static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_COMPOSE));
  if (length < 0) return std::nullopt;
  // utf8proc allocates the result with malloc, so it is released with free; it is owned before the
  // string is built, so a throwing allocation does not leak it.
  std::unique_ptr<utf8proc_uint8_t, decltype(&std::free)> owned(out, &std::free);
  return std::string(reinterpret_cast<const char*>(out), static_cast<std::size_t>(length));
}

std::optional<SecretBuffer> nfkd_code_points(std::string_view text) {
  // utf8proc_decompose reports the size it needs when the buffer is too small; the first
  // guess fits everything but rare expansions.
  constexpr utf8proc_option_t kNfkd =
      static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_DECOMPOSE | UTF8PROC_COMPAT);
  static_assert(sizeof(utf8proc_int32_t) == sizeof(char32_t));
  const auto length = static_cast<utf8proc_ssize_t>(text.size());
  SecretBuffer code_points;
  // Counted in code points, while `length` is in bytes. Two U+FDFA are 6 bytes, so 22 slots are
  // tried; they expand to 36 code points, and the second pass gets exactly 36.
  utf8proc_ssize_t capacity = length + 16;
  utf8proc_ssize_t count = 0;
  for (;;) {
    code_points.resize(static_cast<std::size_t>(capacity) * sizeof(char32_t));
    count = utf8proc_decompose(bytes_of(text), length,
                               reinterpret_cast<utf8proc_int32_t*>(code_points.data()), capacity,
                               kNfkd);
    // Must come before the capacity test, which a negative error code would pass.
    if (count < 0) return std::nullopt;
    if (count <= capacity) break;
    capacity = count;
  }
  // Drops the unused tail, so that the buffer's size divided by four is the number of code points.
  code_points.resize(static_cast<std::size_t>(count) * sizeof(char32_t));
  return code_points;
}

// utf8proc_get_property returns an entry for any value, with category Cn beyond 0x10FFFF, so the
// pointer needs no null check.
CharProperties properties_of(char32_t code_point) {
  const utf8proc_property_t* property =
      utf8proc_get_property(static_cast<utf8proc_int32_t>(code_point));
  CharProperties out;
  switch (property->category) {
    case UTF8PROC_CATEGORY_CC:
      out.category = Category::Control;
      break;
    case UTF8PROC_CATEGORY_CF:
      out.category = Category::Format;
      break;
    case UTF8PROC_CATEGORY_CS:
      out.category = Category::Surrogate;
      break;
    case UTF8PROC_CATEGORY_CO:
      out.category = Category::PrivateUse;
      break;
    case UTF8PROC_CATEGORY_CN:
      out.category = Category::Unassigned;
      break;
    case UTF8PROC_CATEGORY_ZL:
      out.category = Category::LineSeparator;
      break;
    case UTF8PROC_CATEGORY_ZP:
      out.category = Category::ParagraphSeparator;
      break;
    case UTF8PROC_CATEGORY_ZS:
      out.category = Category::SpaceSeparator;
      break;
    case UTF8PROC_CATEGORY_SK:
      out.category = Category::ModifierSymbol;
      break;
    // Letters, marks, digits, punctuation and the remaining symbols.
    default:
      out.category = Category::Other;
      break;
  }
  // Set apart from the category: a combining accent is Other and still extends. Spacing marks and
  // the zero width joiner have boundary classes of their own and read false here.
  out.extends_grapheme = property->boundclass == UTF8PROC_BOUNDCLASS_EXTEND;
  return out;
}

}  // namespace vorn::unicode
