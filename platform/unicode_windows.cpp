// Unicode services on Windows (the utf8proc subset of platform/windows/utf8proc.h).
//
// Differences from utf8proc on Linux: normalisation follows the Unicode version of the
// Windows at hand; the category of a code point is known only for the classes the program
// asks about (controls, format characters, surrogates, private use, unassigned, separators,
// the emoji modifiers), every other assigned character reads as a letter, and "extends the
// grapheme" means a non-spacing character that is not a letter.

#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>

#include "platform/secret_buffer.h"
#include "platform/windows/utf8proc.h"
#include "platform/windows/wide_text.h"

namespace {

// Wipes a UTF-16 buffer when it goes: the text may be a recovery phrase.
class WipedWide {
 public:
  std::wstring text;
  WipedWide() = default;
  WipedWide(const WipedWide&) = delete;
  WipedWide& operator=(const WipedWide&) = delete;
  ~WipedWide() { vorn::secure_wipe(text.data(), text.size() * sizeof(wchar_t)); }
};

bool to_wide_wiped(const utf8proc_uint8_t* str, utf8proc_ssize_t len, WipedWide& out) {
  std::optional<std::wstring> wide = vorn::windows::to_wide(
      std::string_view(reinterpret_cast<const char*>(str), static_cast<std::size_t>(len)));
  if (!wide) return false;
  out.text = std::move(*wide);
  return true;
}

// NormalizeString of `in` into `out`; false when Windows refuses.
bool normalize(NORM_FORM form, const std::wstring& in, WipedWide& out) {
  if (in.empty()) return true;
  int estimate = NormalizeString(form, in.data(), static_cast<int>(in.size()), nullptr, 0);
  if (estimate <= 0) return false;
  for (int attempt = 0; attempt < 4; ++attempt) {
    WipedWide buffer;
    buffer.text.assign(static_cast<std::size_t>(estimate), L'\0');
    const int written = NormalizeString(form, in.data(), static_cast<int>(in.size()),
                                        buffer.text.data(), estimate);
    if (written > 0) {
      buffer.text.resize(static_cast<std::size_t>(written));
      out.text.swap(buffer.text);
      return true;
    }
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER) return false;
    estimate = -written;  // the size Windows now asks for
    if (estimate <= 0) estimate = static_cast<int>(buffer.text.size()) * 2;
  }
  return false;
}

bool in_ranges(utf8proc_int32_t cp, std::initializer_list<std::pair<utf8proc_int32_t, utf8proc_int32_t>> ranges) {
  for (const auto& [lo, hi] : ranges) {
    if (cp >= lo && cp <= hi) return true;
  }
  return false;
}

}  // namespace

utf8proc_ssize_t utf8proc_iterate(const utf8proc_uint8_t* str, utf8proc_ssize_t strlen,
                                  utf8proc_int32_t* codepoint_ref) {
  *codepoint_ref = -1;
  if (strlen <= 0) return 0;
  std::size_t len = 1;
  const utf8proc_uint8_t b = str[0];
  if (b >= 0xF0) len = 4; else if (b >= 0xE0) len = 3; else if (b >= 0xC0) len = 2;
  len = std::min(len, static_cast<std::size_t>(strlen));
  std::optional<std::wstring> wide = vorn::windows::to_wide(
      std::string_view(reinterpret_cast<const char*>(str), len));
  if (!wide || wide->empty() || (len > 1 && b < 0xC2)) return UTF8PROC_ERROR_INVALIDUTF8;
  utf8proc_int32_t cp = static_cast<std::uint16_t>((*wide)[0]);
  if (wide->size() == 2) {
    cp = 0x10000 + ((cp - 0xD800) << 10) + (static_cast<std::uint16_t>((*wide)[1]) - 0xDC00);
  } else if (wide->size() != 1) {
    return UTF8PROC_ERROR_INVALIDUTF8;  // an ASCII byte followed a truncated lead
  }
  *codepoint_ref = cp;
  return static_cast<utf8proc_ssize_t>(len);
}

utf8proc_ssize_t utf8proc_encode_char(utf8proc_int32_t cp, utf8proc_uint8_t* dst) {
  const auto c = static_cast<std::uint32_t>(cp);
  if (c < 0x80) {
    dst[0] = static_cast<utf8proc_uint8_t>(c);
    return 1;
  }
  if (c < 0x800) {
    dst[0] = static_cast<utf8proc_uint8_t>(0xC0 | (c >> 6));
    dst[1] = static_cast<utf8proc_uint8_t>(0x80 | (c & 0x3F));
    return 2;
  }
  if (c < 0x10000) {
    dst[0] = static_cast<utf8proc_uint8_t>(0xE0 | (c >> 12));
    dst[1] = static_cast<utf8proc_uint8_t>(0x80 | ((c >> 6) & 0x3F));
    dst[2] = static_cast<utf8proc_uint8_t>(0x80 | (c & 0x3F));
    return 3;
  }
  if (c < 0x110000) {
    dst[0] = static_cast<utf8proc_uint8_t>(0xF0 | (c >> 18));
    dst[1] = static_cast<utf8proc_uint8_t>(0x80 | ((c >> 12) & 0x3F));
    dst[2] = static_cast<utf8proc_uint8_t>(0x80 | ((c >> 6) & 0x3F));
    dst[3] = static_cast<utf8proc_uint8_t>(0x80 | (c & 0x3F));
    return 4;
  }
  return 0;
}

utf8proc_ssize_t utf8proc_decompose(const utf8proc_uint8_t* str, utf8proc_ssize_t strlen,
                                    utf8proc_int32_t* buffer, utf8proc_ssize_t bufsize,
                                    utf8proc_option_t options) {
  WipedWide wide;
  if (!to_wide_wiped(str, strlen, wide)) return UTF8PROC_ERROR_INVALIDUTF8;
  WipedWide normalized;
  const NORM_FORM form = (options & UTF8PROC_COMPAT) != 0 ? NormalizationKD : NormalizationD;
  if (!normalize(form, wide.text, normalized)) return UTF8PROC_ERROR_INVALIDUTF8;
  const std::wstring& units = normalized.text;
  utf8proc_ssize_t count = 0;
  for (std::size_t i = 0; i < units.size(); ++i, ++count) {
    utf8proc_int32_t cp = static_cast<std::uint16_t>(units[i]);
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < units.size()) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (static_cast<std::uint16_t>(units[i + 1]) - 0xDC00);
      ++i;
    }
    if (count < bufsize) buffer[count] = cp;
  }
  return count;
}

utf8proc_ssize_t utf8proc_map(const utf8proc_uint8_t* str, utf8proc_ssize_t strlen,
                              utf8proc_uint8_t** dstptr, utf8proc_option_t options) {
  *dstptr = nullptr;
  WipedWide wide;
  if (!to_wide_wiped(str, strlen, wide)) return UTF8PROC_ERROR_INVALIDUTF8;
  WipedWide normalized;
  const NORM_FORM form = (options & UTF8PROC_COMPAT) != 0 ? NormalizationKC : NormalizationC;
  if (!normalize(form, wide.text, normalized)) return UTF8PROC_ERROR_INVALIDUTF8;
  const std::string utf8 = vorn::windows::from_wide(normalized.text);
  auto* out = static_cast<utf8proc_uint8_t*>(std::malloc(utf8.size() + 1));
  if (out == nullptr) return UTF8PROC_ERROR_NOMEM;
  std::memcpy(out, utf8.data(), utf8.size());
  out[utf8.size()] = 0;
  *dstptr = out;
  return static_cast<utf8proc_ssize_t>(utf8.size());
}

const utf8proc_property_t* utf8proc_get_property(utf8proc_int32_t cp) {
  static const utf8proc_property_t kControl{UTF8PROC_CATEGORY_CC, UTF8PROC_BOUNDCLASS_OTHER};
  static const utf8proc_property_t kFormat{UTF8PROC_CATEGORY_CF, UTF8PROC_BOUNDCLASS_OTHER};
  static const utf8proc_property_t kSurrogate{UTF8PROC_CATEGORY_CS, UTF8PROC_BOUNDCLASS_OTHER};
  static const utf8proc_property_t kPrivate{UTF8PROC_CATEGORY_CO, UTF8PROC_BOUNDCLASS_OTHER};
  static const utf8proc_property_t kUnassigned{UTF8PROC_CATEGORY_CN, UTF8PROC_BOUNDCLASS_OTHER};
  static const utf8proc_property_t kLineSep{UTF8PROC_CATEGORY_ZL, UTF8PROC_BOUNDCLASS_OTHER};
  static const utf8proc_property_t kParaSep{UTF8PROC_CATEGORY_ZP, UTF8PROC_BOUNDCLASS_OTHER};
  static const utf8proc_property_t kSpace{UTF8PROC_CATEGORY_ZS, UTF8PROC_BOUNDCLASS_OTHER};
  static const utf8proc_property_t kModifier{UTF8PROC_CATEGORY_SK, UTF8PROC_BOUNDCLASS_EXTEND};
  static const utf8proc_property_t kMark{UTF8PROC_CATEGORY_MN, UTF8PROC_BOUNDCLASS_EXTEND};
  static const utf8proc_property_t kOther{UTF8PROC_CATEGORY_LO, UTF8PROC_BOUNDCLASS_OTHER};

  if (cp < 0 || cp > 0x10FFFF) return &kUnassigned;
  if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) return &kControl;
  if (cp >= 0xD800 && cp <= 0xDFFF) return &kSurrogate;
  if (in_ranges(cp, {{0xE000, 0xF8FF}, {0xF0000, 0xFFFFD}, {0x100000, 0x10FFFD}})) return &kPrivate;
  if (cp == 0x2028) return &kLineSep;
  if (cp == 0x2029) return &kParaSep;
  // General category Zs and Cf (Unicode 15).
  if (in_ranges(cp, {{0x20, 0x20}, {0xA0, 0xA0}, {0x1680, 0x1680}, {0x2000, 0x200A},
                     {0x202F, 0x202F}, {0x205F, 0x205F}, {0x3000, 0x3000}})) {
    return &kSpace;
  }
  if (in_ranges(cp, {{0xAD, 0xAD}, {0x600, 0x605}, {0x61C, 0x61C}, {0x6DD, 0x6DD},
                     {0x70F, 0x70F}, {0x890, 0x891}, {0x8E2, 0x8E2}, {0x180E, 0x180E},
                     {0x200B, 0x200F}, {0x202A, 0x202E}, {0x2060, 0x2064}, {0x2066, 0x206F},
                     {0xFEFF, 0xFEFF}, {0xFFF9, 0xFFFB}, {0x110BD, 0x110BD}, {0x110CD, 0x110CD},
                     {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A},
                     {0xE0001, 0xE0001}, {0xE0020, 0xE007F}})) {
    return &kFormat;
  }
  if (cp >= 0x1F3FB && cp <= 0x1F3FF) return &kModifier;  // emoji skin tones
  wchar_t units[2];
  int count = 1;
  if (cp >= 0x10000) {
    units[0] = static_cast<wchar_t>(0xD800 + ((cp - 0x10000) >> 10));
    units[1] = static_cast<wchar_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
    count = 2;
  } else {
    units[0] = static_cast<wchar_t>(cp);
  }
  WORD type1[2] = {0, 0};
  WORD type3[2] = {0, 0};
  if (!GetStringTypeW(CT_CTYPE1, units, count, type1) ||
      !GetStringTypeW(CT_CTYPE3, units, count, type3)) {
    return &kOther;
  }
  if ((type1[0] & C1_DEFINED) == 0) return &kUnassigned;
  // Windows marks precomposed letters (e with acute) non-spacing too; a combining mark is
  // non-spacing and not a letter.
  if ((type3[0] & C3_NONSPACING) != 0 && (type1[0] & C1_ALPHA) == 0) return &kMark;
  return &kOther;
}
