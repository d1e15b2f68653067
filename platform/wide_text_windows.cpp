// SPDX-License-Identifier: Apache-2.0
#include "platform/windows/wide_text.h"

#include <algorithm>
#include <cstdint>
#include <span>

#include "platform/utf8.h"

namespace vorn::windows {

namespace {

// Decodes strict UTF-8 and hands each UTF-16 unit to `put`; false at the first invalid byte.
template <class Put>
bool decode_to_utf16(std::string_view text, Put&& put) {
  // Units are handed over as they are decoded, so on false the caller already holds those that
  // came before the invalid byte.
  for (std::size_t pos = 0; pos < text.size();) {
    const DecodedChar decoded = decode_utf8_at(text, pos);
    if (!decoded.valid) return false;
    if (decoded.code >= 0x10000) {
      // A surrogate pair: U+1F600 has the offset F600, whose upper ten bits (3D) give D83D and
      // lower ten (200) give DE00.
      const char32_t offset = decoded.code - 0x10000;
      put(static_cast<wchar_t>(0xD800 + (offset >> 10)));
      put(static_cast<wchar_t>(0xDC00 + (offset & 0x3FF)));
    } else {
      put(static_cast<wchar_t>(decoded.code));
    }
    pos += decoded.length;
  }
  return true;
}

}  // namespace

std::optional<std::wstring> to_wide(std::string_view text) {
  std::wstring out;
  // The byte count is an upper bound for the units: one to three bytes make one unit, four bytes
  // make two.
  out.reserve(text.size());
  if (!decode_to_utf16(text, [&out](wchar_t unit) { out += unit; })) return std::nullopt;
  return out;
}

bool to_wide_secret(std::string_view text, SecretBuffer& out) {
  out.clear();
  out.reserve(text.size() * sizeof(wchar_t));
  // On false, `out` keeps the units decoded so far, whereas to_wide drops them; the caller must
  // not use the contents then.
  return decode_to_utf16(text, [&out](wchar_t unit) {
    out.append(std::span(reinterpret_cast<const std::uint8_t*>(&unit), sizeof unit));
  });
}

namespace {

bool is_separator(wchar_t c) { return c == L'\\' || c == L'/'; }

// The part of a fully qualified path before its first component: "C:\" (3) or
// "\\server\share\" up to the share's end; 0 for any other path (relative, rooted,
// drive-relative, or already a device or verbatim path).
std::size_t qualified_prefix(std::wstring_view p) {
  if (p.size() >= 3 && ((p[0] >= L'A' && p[0] <= L'Z') || (p[0] >= L'a' && p[0] <= L'z')) &&
      p[1] == L':' && is_separator(p[2])) {
    return 3;
  }
  // Five characters are the least that can hold a server and a share, as in "\\a\b". A third
  // character of "?" or "." marks a verbatim or device path.
  if (p.size() >= 5 && is_separator(p[0]) && is_separator(p[1]) && p[2] != L'?' && p[2] != L'.' &&
      !is_separator(p[2])) {
    const std::size_t server_end = p.find_first_of(L"\\/", 2);
    if (server_end == std::wstring_view::npos || server_end + 1 >= p.size() ||
        is_separator(p[server_end + 1])) {
      return 0;
    }
    const std::size_t share_end = p.find_first_of(L"\\/", server_end + 1);
    // The separator after the share is not counted: "\\server\share\x" gives 14.
    return share_end == std::wstring_view::npos ? p.size() : share_end;
  }
  return 0;
}

}  // namespace

std::optional<std::wstring> to_api_path(std::string_view path) {
  std::optional<std::wstring> wide = to_wide(path);
  // Invalid UTF-8 leaves here as nullopt. The length is counted in UTF-16 units, before any prefix
  // is added.
  if (!wide || wide->size() < kLongPathFrom) return wide;
  // A view into `wide`, which must stay unchanged while the path is rebuilt in `out`.
  const std::wstring_view p = *wide;
  const std::size_t prefix = qualified_prefix(p);
  if (prefix == 0) return wide;
  // With a nonzero prefix the path starts with either a drive letter or two separators, so the
  // first character decides.
  const bool unc = is_separator(p[0]);
  std::wstring out = unc ? L"\\\\?\\UNC\\" : L"\\\\?\\";
  // The prefix: "C:\" or "server\share".
  for (std::size_t i = unc ? 2 : 0; i < prefix; ++i) out += is_separator(p[i]) ? L'\\' : p[i];
  std::size_t i = prefix;
  while (i < p.size()) {
    while (i < p.size() && is_separator(p[i])) ++i;
    // Only separators were left, so a trailing one is dropped.
    if (i == p.size()) break;
    const std::size_t end = std::min(p.find_first_of(L"\\/", i), p.size());
    const std::wstring_view component = p.substr(i, end - i);
    if (component == L"." || component == L"..") return wide;  // Windows must resolve these
    // A drive prefix already ends in a backslash, but "server\share" does not.
    if (out.back() != L'\\') out += L'\\';
    out += component;
    i = end;
  }
  return out;
}

std::string from_wide(std::wstring_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    std::uint32_t cp = static_cast<std::uint16_t>(text[i]);
    // A high surrogate at the end, or without a low one after it, keeps its own value. The result
    // is then not strict UTF-8, and to_wide would refuse to turn it back.
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < text.size()) {
      const std::uint32_t low = static_cast<std::uint16_t>(text[i + 1]);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        // D83D DE00 gives 10000 + F400 + 200 = 1F600; the extra step of i then skips the low half.
        cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        ++i;
      }
    }
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {  // a lone surrogate lands here too, as ED A0..BF xx
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }
  return out;
}

}  // namespace vorn::windows
