// SPDX-License-Identifier: Apache-2.0
#include "platform/display_text.h"

#include <gtest/gtest.h>

#include <string>

namespace vorn {
namespace {

std::string utf8(char32_t cp) {
  std::string out;
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
  return out;
}

// Whether `text` holds a byte or a sequence that a terminal acts on: a C0 control, DEL, a C1
// control (U+0080..U+009F, bytes C2 80..C2 9F) or a bidirectional control.
bool has_terminal_actor(const std::string& text) {
  static const char* const kBidi[] = {"\xD8\x9C",     "\xE2\x80\x8E", "\xE2\x80\x8F",
                                      "\xE2\x80\xAA", "\xE2\x80\xAB", "\xE2\x80\xAC",
                                      "\xE2\x80\xAD", "\xE2\x80\xAE", "\xE2\x81\xA6",
                                      "\xE2\x81\xA7", "\xE2\x81\xA8", "\xE2\x81\xA9"};
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b < 0x20 || b == 0x7F) return true;
    if (b == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
      return true;
    }
  }
  for (const char* bidi : kBidi) {
    if (text.find(bidi) != std::string::npos) return true;
  }
  return false;
}

// Every code point from U+0000 to U+10FFFF (surrogates aside) between two letters: the output
// never holds a character a terminal acts on, and a character is either kept as it is or
// shown as its escape.
TEST(DisplayText, NoCodePointReachesTheTerminalRaw) {
  for (char32_t cp = 0; cp <= 0x10FFFF; ++cp) {
    if (cp >= 0xD800 && cp <= 0xDFFF) continue;
    const std::string in = "a" + utf8(cp) + "b";
    const std::string out = display_text(in);
    ASSERT_FALSE(has_terminal_actor(out)) << std::hex << static_cast<unsigned>(cp);
    char escape[24];
    std::snprintf(escape, sizeof escape, "a\\u{%x}b", static_cast<unsigned>(cp));
    ASSERT_TRUE(out == in || out == escape) << std::hex << static_cast<unsigned>(cp) << " " << out;
    ASSERT_EQ(out != in, acts_on_terminal(cp)) << std::hex << static_cast<unsigned>(cp);
  }
}

TEST(DisplayText, Table) {
  struct Case {
    std::string name, in, out;
  };
  const Case cases[] = {
      {"plain path", "/home/me/Notes/Plan.md", "/home/me/Notes/Plan.md"},
      {"backslashes stay", "C:\\Users\\me\\out", "C:\\Users\\me\\out"},
      {"window title", "a\x1b]0;owned\x07.md", "a\\u{1b}]0;owned\\u{7}.md"},
      {"screen clear", "\x1b[2J\x1b[H", "\\u{1b}[2J\\u{1b}[H"},
      {"line breaks", "one\ntwo\rthree", "one\\u{a}two\\u{d}three"},
      {"nul and del", std::string("x\0y\x7f", 4), "x\\u{0}y\\u{7f}"},
      {"c1 csi",
       "a\xC2\x9B"
       "2Jb",
       "a\\u{9b}2Jb"},
      {"right-to-left override", "evil\xE2\x80\xAEgpj.md", "evil\\u{202e}gpj.md"},
      {"isolates", "\xE2\x81\xA6x\xE2\x81\xA9", "\\u{2066}x\\u{2069}"},
      {"invalid byte, then escape", "\xFF\x1b", "\xEF\xBF\xBD\\u{1b}"},
      {"accents and emoji stay", "caf\xC3\xA9 \xF0\x9F\x98\x80", "caf\xC3\xA9 \xF0\x9F\x98\x80"},
  };
  for (const Case& c : cases) EXPECT_EQ(display_text(c.in), c.out) << c.name;
}

}  // namespace
}  // namespace vorn
