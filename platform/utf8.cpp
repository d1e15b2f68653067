// SPDX-License-Identifier: Apache-2.0
#include "platform/utf8.h"

namespace vorn {
namespace {

struct Scanned {
  char32_t code = 0;
  // Valid: the sequence's length. Invalid: the maximal ill-formed subpart, the lead byte and
  // the continuation bytes that could still have begun a valid sequence (at least 1).
  std::size_t length = 0;
  bool valid = false;
};

// One sequence by the well-formed byte table (Unicode Table 3-7): the second byte's range
// depends on the lead, which rules out overlongs, surrogates and values above U+10FFFF
// before they are decoded.
Scanned scan_at(std::string_view text, std::size_t pos) noexcept {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(pos);
  if (lead < 0x80) return {lead, 1, true};
  std::size_t length = 0;
  char32_t code = 0;
  unsigned char low = 0x80, high = 0xBF;  // the second byte's range
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, code = lead & 0x1Fu;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, code = lead & 0x0Fu;
    if (lead == 0xE0) low = 0xA0;   // no overlongs
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, code = lead & 0x07u;
    if (lead == 0xF0) low = 0x90;   // no overlongs
    if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
  } else {
    return {lead, 1, false};  // 0x80..0xC1 and 0xF5..0xFF never start a sequence
  }
  for (std::size_t k = 1; k < length; ++k) {
    const bool in_range = pos + k < text.size() && byte(pos + k) >= (k == 1 ? low : 0x80) &&
                          byte(pos + k) <= (k == 1 ? high : 0xBF);
    if (!in_range) return {lead, k, false};
    code = (code << 6) | (byte(pos + k) & 0x3Fu);
  }
  return {code, length, true};
}

}  // namespace

DecodedChar decode_utf8_at(std::string_view text, std::size_t pos) noexcept {
  const Scanned scanned = scan_at(text, pos);
  if (!scanned.valid) return DecodedChar{static_cast<unsigned char>(text[pos]), 1, false};
  return DecodedChar{scanned.code, scanned.length, true};
}

bool is_valid_utf8(std::string_view bytes) noexcept {
  for (std::size_t pos = 0; pos < bytes.size();) {
    if (static_cast<unsigned char>(bytes[pos]) < 0x80) {  // ASCII, most of any note
      ++pos;
      continue;
    }
    const Scanned scanned = scan_at(bytes, pos);
    if (!scanned.valid) return false;
    pos += scanned.length;
  }
  return true;
}

std::size_t encode_utf8(char32_t code_point, std::span<std::uint8_t, 4> out) noexcept {
  const auto c = static_cast<std::uint32_t>(code_point);
  const auto put = [&](std::size_t i, std::uint32_t bits) {
    out[i] = static_cast<std::uint8_t>(bits);
  };
  if (c < 0x80) {
    put(0, c);
    return 1;
  }
  if (c < 0x800) {
    put(0, 0xC0 | c >> 6);
    put(1, 0x80 | (c & 0x3F));
    return 2;
  }
  if (c < 0x10000) {
    put(0, 0xE0 | c >> 12);
    put(1, 0x80 | (c >> 6 & 0x3F));
    put(2, 0x80 | (c & 0x3F));
    return 3;
  }
  if (c < 0x110000) {
    put(0, 0xF0 | c >> 18);
    put(1, 0x80 | (c >> 12 & 0x3F));
    put(2, 0x80 | (c >> 6 & 0x3F));
    put(3, 0x80 | (c & 0x3F));
    return 4;
  }
  return 0;
}

void append_utf8(SecretBuffer& out, char32_t code_point) {
  std::uint8_t bytes[4];
  const std::size_t length = encode_utf8(code_point, bytes);
  out.append(std::span<const std::uint8_t>(bytes, length));
  secure_wipe(bytes, sizeof bytes);  // a character of a credential, perhaps
}

std::string replace_invalid_utf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    const Scanned scanned = scan_at(text, pos);
    if (scanned.valid) {
      out.append(text.substr(pos, scanned.length));
    } else {
      out += "\xEF\xBF\xBD";
    }
    pos += scanned.length;
  }
  return out;
}

bool is_white_space(char32_t c) noexcept {
  switch (c) {
    case 0x0009:
    case 0x000A:
    case 0x000B:
    case 0x000C:
    case 0x000D:
    case 0x0020:
    case 0x0085:
    case 0x00A0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

std::string_view trim_white_space(std::string_view text) noexcept {
  std::size_t begin = 0;
  while (begin < text.size()) {
    const DecodedChar ch = decode_utf8_at(text, begin);
    if (!ch.valid || !is_white_space(ch.code)) break;
    begin += ch.length;
  }
  // Walk forward, remembering where the last non-white character ends: a backward walk
  // would have to re-synchronise on continuation bytes.
  std::size_t end = begin;
  for (std::size_t pos = begin; pos < text.size();) {
    const DecodedChar ch = decode_utf8_at(text, pos);
    pos += ch.length;
    if (!ch.valid || !is_white_space(ch.code)) end = pos;
  }
  return text.substr(begin, end - begin);
}

}  // namespace vorn
