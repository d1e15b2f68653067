// SPDX-License-Identifier: Apache-2.0
// The Unicode services from Windows itself: NormalizeString, GetStringTypeW, and the Unicode
// tables of a few fixed classes (platform/unicode.h says what differs from POSIX). Text that
// may be secret (a recovery phrase) is held in UTF-16 only in SecretBuffers.

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "platform/secret_buffer.h"
#include "platform/unicode.h"
#include "platform/windows/wide_text.h"

namespace vorn::unicode {
namespace {

// UTF-16 units in a SecretBuffer (wchar_t each).
const wchar_t* units_of(const SecretBuffer& wide) {
  // A view into the buffer, valid only while `wide` is neither resized nor released.
  return reinterpret_cast<const wchar_t*>(wide.data());
}
// The buffer counts bytes and Windows counts units of two bytes: 10 bytes are 5 units. The result
// is an int because the Windows calls here take their lengths as int.
int unit_count(const SecretBuffer& wide) { return static_cast<int>(wide.size() / sizeof(wchar_t)); }

// NormalizeString of the UTF-16 text `in` into `out`; false when Windows refuses.
bool normalize(NORM_FORM form, const SecretBuffer& in, SecretBuffer& out) {
  // Cleared first and assigned only on success, so a false return leaves `out` empty.
  out.clear();
  // Empty text is answered here, since a length of 0 from NormalizeString is taken for a failure
  // below.
  if (in.empty()) return true;
  // With no destination the call only estimates the length, and the estimate can be too small;
  // hence the retries below.
  int estimate = NormalizeString(form, units_of(in), unit_count(in), nullptr, 0);
  if (estimate <= 0) return false;
  // Bounded, so that a size that keeps falling short ends in false and not in an endless loop.
  for (int attempt = 0; attempt < 4; ++attempt) {
    SecretBuffer buffer(static_cast<std::size_t>(estimate) * sizeof(wchar_t));
    const int written = NormalizeString(form, units_of(in), unit_count(in),
                                        reinterpret_cast<wchar_t*>(buffer.data()), estimate);
    if (written > 0) {
      // The estimate may also be too large; the size is cut to the units really written. The input
      // length is passed explicitly, so no terminator is counted.
      buffer.resize(static_cast<std::size_t>(written) * sizeof(wchar_t));
      out = std::move(buffer);
      return true;
    }
    // Only a short buffer is worth another try; any other error, such as malformed UTF-16, would
    // come back the same.
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER) return false;
    estimate = -written;  // the size Windows now asks for
    // Without a usable size from Windows the last one is doubled: 20 units become 40.
    if (estimate <= 0) estimate = unit_count(buffer) * 2;
  }
  return false;
}

// The UTF-8 text in the normal form `form`, as UTF-16 units.
std::optional<SecretBuffer> normalized_wide(std::string_view text, NORM_FORM form) {
  // Both the converted text and its normal form stay in SecretBuffers, as the caller may be
  // passing a recovery phrase. A failed conversion and a failed normalisation both come back as
  // absent.
  SecretBuffer wide;
  if (!windows::to_wide_secret(text, wide)) return std::nullopt;
  SecretBuffer normalized;
  if (!normalize(form, wide, normalized)) return std::nullopt;
  return normalized;
}

// Both ends of a range are included, so a single character is written as a pair of equal values.
bool in_ranges(char32_t cp, std::initializer_list<std::pair<char32_t, char32_t>> ranges) {
  for (const auto& [lo, hi] : ranges) {
    if (cp >= lo && cp <= hi) return true;
  }
  return false;
}

}  // namespace

// Goes through the same SecretBuffer path as NFKD, but the result is an ordinary string.
std::optional<std::string> nfc(std::string_view text) {
  std::optional<SecretBuffer> normalized = normalized_wide(text, NormalizationC);
  if (!normalized) return std::nullopt;
  return windows::from_wide(
      std::wstring_view(units_of(*normalized), static_cast<std::size_t>(unit_count(*normalized))));
}

std::optional<SecretBuffer> nfkd_code_points(std::string_view text) {
  std::optional<SecretBuffer> normalized = normalized_wide(text, NormalizationKD);
  if (!normalized) return std::nullopt;
  const wchar_t* units = units_of(*normalized);
  const auto count = static_cast<std::size_t>(unit_count(*normalized));
  SecretBuffer code_points;
  // One unit gives at most one code point, so this is enough room for the whole loop and the
  // buffer need not grow while it is filled.
  code_points.reserve(count * sizeof(char32_t));
  for (std::size_t i = 0; i < count; ++i) {
    char32_t cp = static_cast<std::uint16_t>(units[i]);
    // Joins a surrogate pair: 0xD83D 0xDCDD gives 0x10000 + 0xF400 + 0xDD = 0x1F4DD. The second
    // unit is taken as the low half without a test, which relies on the normalised text being
    // well-formed UTF-16.
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < count) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (static_cast<std::uint16_t>(units[i + 1]) - 0xDC00);
      ++i;
    }
    // Appends the four bytes as they lie in memory, which gives the machine's byte order.
    code_points.append(std::span(reinterpret_cast<const std::uint8_t*>(&cp), sizeof cp));
  }
  return code_points;
}

// Fixed ranges are tested first, and Windows is asked only about what is left. The order matters:
// values past 0x10FFFF and lone surrogates must be gone before the code point is turned into
// UTF-16.
CharProperties properties_of(char32_t cp) {
  constexpr CharProperties kControl{Category::Control, false};
  constexpr CharProperties kFormat{Category::Format, false};
  constexpr CharProperties kSurrogate{Category::Surrogate, false};
  constexpr CharProperties kPrivate{Category::PrivateUse, false};
  constexpr CharProperties kUnassigned{Category::Unassigned, false};
  constexpr CharProperties kLineSep{Category::LineSeparator, false};
  constexpr CharProperties kParaSep{Category::ParagraphSeparator, false};
  constexpr CharProperties kSpace{Category::SpaceSeparator, false};
  constexpr CharProperties kModifier{Category::ModifierSymbol, true};
  constexpr CharProperties kMark{Category::Other, true};
  constexpr CharProperties kOther{Category::Other, false};

  if (cp > 0x10FFFF) return kUnassigned;
  if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) return kControl;
  if (cp >= 0xD800 && cp <= 0xDFFF) return kSurrogate;
  // The ranges of planes 15 and 16 stop at FFFD, because the last two code points of each plane
  // are noncharacters, not private use.
  if (in_ranges(cp, {{0xE000, 0xF8FF}, {0xF0000, 0xFFFFD}, {0x100000, 0x10FFFD}})) return kPrivate;
  if (cp == 0x2028) return kLineSep;
  if (cp == 0x2029) return kParaSep;
  // General category Zs and Cf (Unicode 15).
  if (in_ranges(cp, {{0x20, 0x20},
                     {0xA0, 0xA0},
                     {0x1680, 0x1680},
                     {0x2000, 0x200A},
                     {0x202F, 0x202F},
                     {0x205F, 0x205F},
                     {0x3000, 0x3000}})) {
    return kSpace;
  }
  if (in_ranges(cp, {{0xAD, 0xAD},       {0x600, 0x605},     {0x61C, 0x61C},     {0x6DD, 0x6DD},
                     {0x70F, 0x70F},     {0x890, 0x891},     {0x8E2, 0x8E2},     {0x180E, 0x180E},
                     {0x200B, 0x200F},   {0x202A, 0x202E},   {0x2060, 0x2064},   {0x2066, 0x206F},
                     {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},   {0x110BD, 0x110BD}, {0x110CD, 0x110CD},
                     {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0xE0001, 0xE0001},
                     {0xE0020, 0xE007F}})) {
    return kFormat;
  }
  // The only characters given ModifierSymbol here; they also extend, so a skin tone stays with the
  // emoji before it.
  if (cp >= 0x1F3FB && cp <= 0x1F3FF) return kModifier;  // emoji skin tones
  wchar_t units[2];
  int count = 1;
  // Beyond the BMP a pair is needed: 0x1F600 less 0x10000 is 0xF600, which splits into 0xD83D and
  // 0xDE00.
  if (cp >= 0x10000) {
    units[0] = static_cast<wchar_t>(0xD800 + ((cp - 0x10000) >> 10));
    units[1] = static_cast<wchar_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
    count = 2;
  } else {
    units[0] = static_cast<wchar_t>(cp);
  }
  // GetStringTypeW writes one WORD for each UTF-16 unit, so a pair needs two entries.
  WORD type1[2] = {0, 0};
  WORD type3[2] = {0, 0};
  if (!GetStringTypeW(CT_CTYPE1, units, count, type1) ||
      !GetStringTypeW(CT_CTYPE3, units, count, type3)) {
    // When Windows gives no answer, the character counts as an ordinary one that extends nothing.
    return kOther;
  }
  if ((type1[0] & C1_DEFINED) == 0) return kUnassigned;
  // Windows marks precomposed letters (e with acute) non-spacing too; a combining mark is
  // non-spacing and not a letter.
  if ((type3[0] & C3_NONSPACING) != 0 && (type1[0] & C1_ALPHA) == 0) return kMark;
  // U+00E9 ends here, being a letter, while U+0301 has already left as a mark.
  return kOther;
}

}  // namespace vorn::unicode
