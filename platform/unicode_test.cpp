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

}  // namespace
}  // namespace vorn::unicode
