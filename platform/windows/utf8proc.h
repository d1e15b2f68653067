#pragma once
// The part of the utf8proc interface this program uses, for the Windows build, where the
// system's own Unicode services do the work: normalisation by NormalizeString, character
// properties by GetStringTypeW and the Unicode tables of a few fixed classes. The names are
// utf8proc's so that one source serves both systems; the semantics are those of the calls
// the program makes (see unicode_windows.cpp for what differs).

#include <cstddef>
#include <cstdint>

using utf8proc_int32_t = std::int32_t;
using utf8proc_uint8_t = std::uint8_t;
using utf8proc_ssize_t = std::ptrdiff_t;

enum utf8proc_option_t {
  UTF8PROC_STABLE = 1 << 1,
  UTF8PROC_COMPAT = 1 << 2,
  UTF8PROC_COMPOSE = 1 << 3,
  UTF8PROC_DECOMPOSE = 1 << 4,
};

inline constexpr utf8proc_ssize_t UTF8PROC_ERROR_NOMEM = -1;
inline constexpr utf8proc_ssize_t UTF8PROC_ERROR_INVALIDUTF8 = -3;

enum utf8proc_category_t {
  UTF8PROC_CATEGORY_CN = 0,
  UTF8PROC_CATEGORY_LO = 5,
  UTF8PROC_CATEGORY_MN = 6,
  UTF8PROC_CATEGORY_SK = 20,
  UTF8PROC_CATEGORY_ZS = 23,
  UTF8PROC_CATEGORY_ZL = 24,
  UTF8PROC_CATEGORY_ZP = 25,
  UTF8PROC_CATEGORY_CC = 26,
  UTF8PROC_CATEGORY_CF = 27,
  UTF8PROC_CATEGORY_CS = 28,
  UTF8PROC_CATEGORY_CO = 29,
};

enum utf8proc_boundclass_t {
  UTF8PROC_BOUNDCLASS_OTHER = 1,
  UTF8PROC_BOUNDCLASS_EXTEND = 3,
};

struct utf8proc_property_t {
  utf8proc_category_t category;
  utf8proc_boundclass_t boundclass;
};

// The next code point of `str` (at most `strlen` bytes) into *codepoint_ref: the number of
// bytes it takes, or a negative error for an invalid sequence.
utf8proc_ssize_t utf8proc_iterate(const utf8proc_uint8_t* str, utf8proc_ssize_t strlen,
                                  utf8proc_int32_t* codepoint_ref);
// Writes `codepoint` as UTF-8 (1 to 4 bytes) and returns the count.
utf8proc_ssize_t utf8proc_encode_char(utf8proc_int32_t codepoint, utf8proc_uint8_t* dst);
// NFD (NFKD with UTF8PROC_COMPAT) of the text as code points: the count needed, which may
// exceed bufsize (then the buffer holds nothing usable), or a negative error.
utf8proc_ssize_t utf8proc_decompose(const utf8proc_uint8_t* str, utf8proc_ssize_t strlen,
                                    utf8proc_int32_t* buffer, utf8proc_ssize_t bufsize,
                                    utf8proc_option_t options);
// NFC (NFKC with UTF8PROC_COMPAT) of the text into a malloc'd buffer (free with free): its
// length, or a negative error.
utf8proc_ssize_t utf8proc_map(const utf8proc_uint8_t* str, utf8proc_ssize_t strlen,
                              utf8proc_uint8_t** dstptr, utf8proc_option_t options);
const utf8proc_property_t* utf8proc_get_property(utf8proc_int32_t codepoint);
