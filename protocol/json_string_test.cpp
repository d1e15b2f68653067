// SPDX-License-Identifier: Apache-2.0
// One table of strings, read by the decoder and by both JSON readers: they must agree on
// every byte and on every refusal.
#include "protocol/json_string.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "protocol/compact_json.h"
#include "protocol/json_value.h"

namespace vorn {
namespace {

// One table drives three readers: decode_json_string, CompactJsonReader and read_json_value. For
// each row the decoder is compared with the table first, and its verdict then becomes the
// expectation for the other two, so a failure shows whether the decoder or a reader has strayed. A
// second test covers a string that starts and ends inside a longer text.
struct Case {
  const char* why;
  std::string json;
  std::optional<std::string> decoded;  // absent: refused
};

const Case kCases[] = {
    {"empty", R"("")", ""},
    {"plain", R"("plan")", "plan"},
    {"simple escapes", R"("\"\/\\\b\f\n\r\t")", "\"/\\\b\f\n\r\t"},
    {"\\u of one byte", R"("\u0041\u0000z")", std::string("A\0z", 3)},
    {"\\u of two bytes, either case", R"("\u00e9\u00E9")", "\xC3\xA9\xC3\xA9"},
    {"\\u of three bytes", R"("\u20AC\uFFFF")", "\xE2\x82\xAC\xEF\xBF\xBF"},
    {"raw UTF-8 beside escapes", "\"caf\xC3\xA9\\n\xF0\x9F\x98\x80\"",
     "caf\xC3\xA9\n\xF0\x9F\x98\x80"},
    {"a raw control character is kept", "\"a\tb\x01\"", "a\tb\x01"},
    {"surrogate pair", R"("\uD83D\uDE00")", std::nullopt},
    {"lone high surrogate", R"("\uD800")", std::nullopt},
    {"lone low surrogate", R"("\uDFFF")", std::nullopt},
    {"short \\u", R"("\u12")", std::nullopt},
    {"\\u cut by the end", "\"\\u12", std::nullopt},
    {"\\u with a non-hex digit", R"("\u12G4")", std::nullopt},
    {"unknown escape", R"("\x41")", std::nullopt},
    {"escape of a quote-like letter", R"("\'")", std::nullopt},
    {"backslash at the end", "\"abc\\", std::nullopt},
    {"no closing quote", "\"abc", std::nullopt},
    {"invalid raw UTF-8", "\"\xC3\x28\"", std::nullopt},
    {"raw surrogate", "\"\xED\xA0\x80\"", std::nullopt},
    {"raw sequence cut by an escape", "\"\xC3\\u00A9\"", std::nullopt},
    {"raw sequence cut by the quote", "\"\xE2\x82\"", std::nullopt},
};

TEST(JsonString, DecoderAndBothReadersAgree) {
  for (const Case& c : kCases) {
    std::size_t at = 0;
    SecretBuffer decoded;
    const bool ok = decode_json_string(c.json, at, &decoded);
    // ASSERT ends the test at the first disagreement, because the later checks use `ok` as the
    // agreed answer.
    ASSERT_EQ(ok, c.decoded.has_value()) << c.why;
    if (ok) {
      EXPECT_EQ(decoded.view(), *c.decoded) << c.why;
      // Accepted rows end with their closing quote, so the position must equal the whole length.
      EXPECT_EQ(at, c.json.size()) << c.why;
    }

    CompactJsonReader compact(c.json);
    const std::optional<SecretBuffer> compact_string = compact.read_string();
    ASSERT_EQ(compact_string.has_value(), ok) << c.why;
    if (ok) {
      EXPECT_EQ(compact_string->view(), *c.decoded) << c.why;
    }
    // A new reader starts again at the opening quote; skipping has to refuse the same strings as
    // reading, although it returns no text.
    CompactJsonReader skipping(c.json);
    EXPECT_EQ(skipping.skip_value(), ok) << c.why;

    const auto value = read_json_value(c.json);
    ASSERT_EQ(value.has_value(), ok) << c.why;
    if (ok) {
      EXPECT_EQ(value->string.view(), *c.decoded) << c.why;
    }
  }
}

TEST(JsonString, StopsJustAfterTheClosingQuote) {
  const std::string text = R"(x"a\"b":1)";
  std::size_t at = 1;
  SecretBuffer decoded;
  ASSERT_TRUE(decode_json_string(text, at, &decoded));
  EXPECT_EQ(decoded.view(), "a\"b");
  // The opening quote is at 1, the escaped quote takes 3 and 4, b is at 5 and the closing quote at
  // 6, so 7 is the colon.
  EXPECT_EQ(at, 7u);
  // Offset 0 holds x, so the call fails on its first check.
  std::size_t not_a_quote = 0;
  EXPECT_FALSE(decode_json_string(text, not_a_quote, nullptr));
}

}  // namespace
}  // namespace vorn
