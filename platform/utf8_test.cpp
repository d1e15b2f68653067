// SPDX-License-Identifier: Apache-2.0
#include "platform/utf8.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace vorn {
namespace {

// Any code point in the shortest form its value allows (surrogates too, for the test).
std::string encode(char32_t c) {
  std::string out;
  const auto put = [&](unsigned v) { out.push_back(static_cast<char>(v)); };
  if (c < 0x80) {
    put(c);
  } else if (c < 0x800) {
    put(0xC0 | c >> 6), put(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    put(0xE0 | c >> 12), put(0x80 | (c >> 6 & 0x3F)), put(0x80 | (c & 0x3F));
  } else {
    put(0xF0 | c >> 18), put(0x80 | (c >> 12 & 0x3F)), put(0x80 | (c >> 6 & 0x3F)), put(0x80 | (c & 0x3F));
  }
  return out;
}

// Every code point: the scalar values decode to themselves, the surrogates are refused.
TEST(Utf8, EveryCodePoint) {
  for (char32_t c = 0; c <= 0x10FFFF; ++c) {
    const std::string bytes = "a" + encode(c);
    const bool scalar = c < 0xD800 || c > 0xDFFF;
    ASSERT_EQ(is_valid_utf8(bytes), scalar) << std::hex << static_cast<unsigned>(c);
    const DecodedChar decoded = decode_utf8_at(bytes, 1);
    ASSERT_EQ(decoded.valid, scalar) << std::hex << static_cast<unsigned>(c);
    SecretBuffer appended;
    append_utf8(appended, c);
    ASSERT_EQ(appended.view(), bytes.substr(1));
    if (scalar) {
      ASSERT_EQ(decoded.code, c);
      ASSERT_EQ(decoded.length, bytes.size() - 1);
    } else {
      ASSERT_EQ(decoded.length, 1u);  // an invalid byte is taken alone
    }
  }
}

TEST(Utf8, MalformedSequences) {
  const struct {
    std::string_view name;
    std::string_view bytes;
  } cases[] = {
      {"overlong NUL", "\xC0\x80"},
      {"overlong 2-byte lead C1", "\xC1\xBF"},
      {"overlong 3-byte", "\xE0\x9F\xBF"},
      {"overlong 4-byte", "\xF0\x8F\xBF\xBF"},
      {"above U+10FFFF", "\xF4\x90\x80\x80"},
      {"lead F5", "\xF5\x80\x80\x80"},
      {"lead FF", "\xFF"},
      {"lone continuation", "\x80"},
      {"truncated 2-byte at the end", "ab\xC3"},
      {"truncated 4-byte at the end", "\xF0\x9F\x98"},
      {"ASCII where a continuation belongs", "\xE2\x82" "A"},
      {"second lead where a continuation belongs", "\xC3\xC3\xA9"},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(is_valid_utf8(c.bytes)) << c.name;
    EXPECT_FALSE(is_valid_utf8(std::string("ok ") + std::string(c.bytes) + " ok")) << c.name << ", inside text";
  }
  EXPECT_TRUE(is_valid_utf8(std::string_view("")));
  EXPECT_TRUE(is_valid_utf8(std::string_view("\0nul is a character", 19)));
}

}  // namespace
}  // namespace vorn
