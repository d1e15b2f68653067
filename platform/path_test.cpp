// SPDX-License-Identifier: Apache-2.0
// display() is the same text operation on every system.
#include "platform/path.h"

#include <gtest/gtest.h>

#include <string>

namespace vorn::path {
namespace {

// Checks that display() returns well-formed UTF-8 unchanged and puts U+FFFD where the bytes are
// not valid. A failure is labelled with the case's name, since the input may hold bytes that do
// not print.
TEST(PathTest, DisplayReplacesInvalidUtf8) {
  const std::string fffd = "\xEF\xBF\xBD";
  struct Case {
    std::string name, in, out;
  };
  // The number of replacements depends on how far the bytes could still begin a valid sequence. E2
  // 82 could, so the pair gives one U+FFFD; E0 must be followed by A0 to BF, so in E0 80 AF each
  // byte gives its own. Some literals are split because a hex escape takes in every hex digit
  // after it, and "\x80b" would be read as a single escape.
  const Case cases[] = {
      {"ascii", "/tmp/notes", "/tmp/notes"},
      {"empty", "", ""},
      {"two-byte", "/caf\xC3\xA9", "/caf\xC3\xA9"},
      {"three-byte", "\xE2\x82\xAC", "\xE2\x82\xAC"},
      {"four-byte", "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
      {"max scalar", "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},
      {"lone continuation",
       "a\x80"
       "b",
       "a" + fffd + "b"},
      {"lone 0xFF", "\xFF", fffd},
      {"overlong 2-byte C0", "\xC0\xAF", fffd + fffd},
      {"overlong 2-byte C1", "\xC1\xBF", fffd + fffd},
      {"overlong 3-byte", "\xE0\x80\xAF", fffd + fffd + fffd},
      {"overlong 4-byte", "\xF0\x80\x80\xAF", fffd + fffd + fffd + fffd},
      {"surrogate high", "\xED\xA0\x80", fffd + fffd + fffd},
      {"surrogate low", "\xED\xBF\xBF", fffd + fffd + fffd},
      {"above U+10FFFF", "\xF4\x90\x80\x80", fffd + fffd + fffd + fffd},
      {"F5 lead", "\xF5\x80", fffd + fffd},
      {"truncated 3-byte at end", "x\xE2\x82", "x" + fffd},
      {"truncated 4-byte then ascii",
       "\xF0\x9F\x98"
       "a",
       fffd + "a"},
      {"truncated 2-byte then valid", "\xC3\xC3\xA9", fffd + "\xC3\xA9"},
      {"3-byte cut by ascii: one replacement",
       "\xE1\x80"
       "A",
       fffd + "A"},
      {"4-byte cut at the end: one replacement", "\xF1\x80\x80", fffd},
      {"E0 with its lowest second byte, cut", "\xE0\xA0", fffd},
      {"F4 with its highest second byte, cut", "\xF4\x8F\xBF", fffd},
      {"two cut sequences in a row", "\xE2\x82\xE2\x82", fffd + fffd},
  };
  for (const auto& c : cases) EXPECT_EQ(display(c.in), c.out) << c.name;
}

}  // namespace
}  // namespace vorn::path
