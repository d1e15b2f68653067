// SPDX-License-Identifier: Apache-2.0
#include "platform/uuid.h"

#include "platform/coding.h"

namespace vorn {

namespace {

// Turns the text forms of a UUID into 16 bytes and back, and makes random version 4 ids.
// Uuid::parse picks the form by length alone, takes off braces or the prefix, and passes the rest
// to the hyphenated parser that parse_canonical also uses, there with lowercase digits required. A
// parser returns its id only after the whole text has passed, so a failure never yields a partly
// filled one.
int hex_value(char c, bool lowercase_only) {
  return lowercase_only ? lowercase_hex_digit_value(c) : hex_digit_value(c);
}

// Offsets in the 36-character text, after 8, 12, 16 and 20 digits.
bool is_hyphen_position(std::size_t i) { return i == 8 || i == 13 || i == 18 || i == 23; }

std::optional<Uuid> parse_hyphenated(std::string_view text, bool lowercase_only) {
  if (text.size() != 36) return std::nullopt;
  Uuid id;
  std::size_t out = 0;
  for (std::size_t i = 0; i < 36;) {
    if (is_hyphen_position(i)) {
      if (text[i] != '-') return std::nullopt;
      ++i;
      continue;
    }
    const int hi = hex_value(text[i], lowercase_only);
    // i + 1 stays inside its group: the groups have 8, 4, 4, 4 and 12 digits, all even, so the
    // last pair starts at 34.
    const int lo = hex_value(text[i + 1], lowercase_only);
    if (hi < 0 || lo < 0) return std::nullopt;
    id.bytes[out++] = static_cast<std::uint8_t>(hi << 4 | lo);
    i += 2;
  }
  return id;
}

std::optional<Uuid> parse_simple(std::string_view text) {
  if (text.size() != 32) return std::nullopt;
  Uuid id;
  for (std::size_t i = 0; i < 16; ++i) {
    const int hi = hex_value(text[2 * i], false);
    const int lo = hex_value(text[2 * i + 1], false);
    if (hi < 0 || lo < 0) return std::nullopt;
    id.bytes[i] = static_cast<std::uint8_t>(hi << 4 | lo);
  }
  return id;
}

}  // namespace

std::string Uuid::to_string() const {
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < 16; ++i) {
    // These count bytes, not characters: four bytes are the first eight digits.
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += hex_digit(bytes[i] >> 4);
    out += hex_digit(bytes[i]);
  }
  return out;
}

std::optional<Uuid> Uuid::parse_canonical(std::string_view text) {
  return parse_hyphenated(text, true);
}

std::optional<Uuid> Uuid::parse(std::string_view text) {
  switch (text.size()) {
    case 32:
      return parse_simple(text);
    case 36:
      return parse_hyphenated(text, false);
    case 38:
      if (text.front() != '{' || text.back() != '}') return std::nullopt;
      return parse_hyphenated(text.substr(1, 36), false);
    case 45:
      if (!text.starts_with("urn:uuid:")) return std::nullopt;
      // The prefix is 9 characters, which leaves 36; it is matched in lowercase only.
      return parse_hyphenated(text.substr(9), false);
    default:
      return std::nullopt;
  }
}

IoResult<Uuid> Uuid::random_v4(Env& env) {
  Uuid id;
  if (auto r = env.random_bytes(id.bytes); !r) return std::unexpected(r.error());
  // The version goes into the high half of byte 6 and the variant into the top two bits of byte 8:
  // FF becomes 4F and BF. The other 122 bits stay random.
  id.bytes[6] = static_cast<std::uint8_t>((id.bytes[6] & 0x0F) | 0x40);
  id.bytes[8] = static_cast<std::uint8_t>((id.bytes[8] & 0x3F) | 0x80);
  return id;
}

}  // namespace vorn
