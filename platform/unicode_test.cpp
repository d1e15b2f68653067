// SPDX-License-Identifier: Apache-2.0
// The same answers from platform/unicode.h on every system, for the categories the program
// asks about and for UTF-8 code points.
#include "platform/unicode.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

namespace vorn::unicode {
namespace {

TEST(Unicode, CategoriesTheProgramTellsApart) {
  struct Case {
    char32_t code_point;
    Category category;
    bool extends_grapheme;
  };
  const Case cases[] = {
      {U'a', Category::Other, false},
      {0xE9, Category::Other, false},  // precomposed e with acute: a letter, not a mark
      {0x4E2D, Category::Other, false},
      {0x1F600, Category::Other, false},
      {0x301, Category::Other, true},  // combining acute accent
      {0x07, Category::Control, false},
      {0x85, Category::Control, false},
      {0xAD, Category::Format, false},
      {0x200B, Category::Format, false},
      {0xFEFF, Category::Format, false},
      {0xE0041, Category::Format, false},  // a tag character
      {0xD800, Category::Surrogate, false},
      {0xE000, Category::PrivateUse, false},
      {0x10FFFD, Category::PrivateUse, false},
      {0x378, Category::Unassigned, false},
      {0x110000, Category::Unassigned, false},
      {0x2028, Category::LineSeparator, false},
      {0x2029, Category::ParagraphSeparator, false},
      {U' ', Category::SpaceSeparator, false},
      {0xA0, Category::SpaceSeparator, false},
      {0x3000, Category::SpaceSeparator, false},
  };
  for (const Case& c : cases) {
    const CharProperties properties = properties_of(c.code_point);
    EXPECT_EQ(properties.category, c.category) << std::hex << static_cast<unsigned>(c.code_point);
    // Only a character of no listed category is asked whether it extends the one before it
    // (the systems disagree for some format characters, which are escaped anyway).
    if (c.category == Category::Other) {
      EXPECT_EQ(properties.extends_grapheme, c.extends_grapheme)
          << std::hex << static_cast<unsigned>(c.code_point);
    }
  }
  EXPECT_EQ(properties_of(0x1F3FB).category, Category::ModifierSymbol);  // a skin tone
}

TEST(Unicode, EncodeAndDecodeRoundTripEveryLength) {
  for (const char32_t code_point :
       {U'\0', U'A', char32_t{0x7F}, char32_t{0x80}, char32_t{0x7FF}, char32_t{0x800},
        char32_t{0xFFFD}, char32_t{0x10000}, char32_t{0x10FFFF}}) {
    std::array<std::uint8_t, 4> bytes{};
    const std::size_t length = encode(code_point, bytes);
    ASSERT_GT(length, 0u);
    const std::string text = "x" + std::string(reinterpret_cast<const char*>(bytes.data()), length);
    const DecodedCodePoint decoded = decode_at(text, 1);
    EXPECT_EQ(decoded.value, code_point) << std::hex << static_cast<unsigned>(code_point);
    EXPECT_EQ(decoded.length, length);
  }
  std::array<std::uint8_t, 4> bytes{};
  EXPECT_EQ(encode(0x110000, bytes), 0u);
}

TEST(Unicode, DecodeStopsAtTheEndAndAtInvalidUtf8) {
  struct Case {
    std::string text;
    const char* why;
  };
  const Case cases[] = {
      {"", "end of the text"},
      {"\x80", "a lone continuation byte"},
      {"\xC0\x80", "an overlong form"},
      {"\xED\xA0\x80", "a surrogate"},
      {"\xF4\x90\x80\x80", "above U+10FFFF"},
      {"\xE2\x82", "a truncated sequence"},
      {"\xE2\x82"
       "a",
       "a truncated sequence before ASCII"},
  };
  for (const Case& c : cases) EXPECT_EQ(decode_at(c.text, 0).length, 0u) << c.why;
}

}  // namespace
}  // namespace vorn::unicode
