// SPDX-License-Identifier: Apache-2.0
// The general JSON value reader: the grammar's edges, its nesting limit and element spans.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "protocol/json_value.h"

namespace vorn {
namespace {

// Checks read_json_value from the outside: which texts it accepts, what numbers and strings
// become, how deep it goes and which bytes each value spans. The grammar table looks only at
// success or the error, and the later tests look into the tree. The nesting tests build their
// input with nested(), so that one level can be added at a time.
TEST(JsonValue, GrammarTable) {
  struct Case {
    std::string text;
    std::optional<JsonError> error;  // absent: reads
  };
  // Number rows straddle each limit. 9223372036854775808 fits in 64 unsigned bits and is refused
  // only by the signed range, while 99999999999999999999 overflows as its digits are gathered.
  const std::vector<Case> cases = {
      {" \t\r\n[ 1 ,\n-2 ]", std::nullopt},
      {R"({ "a" : [ true , false , null ] , "b" : { } })", std::nullopt},
      {"[]", std::nullopt},
      {"{}", std::nullopt},
      {"", JsonError::Syntax},
      {"   ", JsonError::Syntax},
      {"[1,]", JsonError::Syntax},
      {"[,1]", JsonError::Syntax},
      {"[1 2]", JsonError::Syntax},
      {"[", JsonError::Syntax},
      {R"({"a":1,})", JsonError::Syntax},
      {R"({1:2})", JsonError::Syntax},
      {R"({"a" 1})", JsonError::Syntax},
      {R"({"a":})", JsonError::Syntax},
      {"tru", JsonError::Syntax},
      {"nul", JsonError::Syntax},
      {"True", JsonError::Syntax},
      {"-", JsonError::Syntax},
      {"-a", JsonError::Syntax},
      {"+1", JsonError::Syntax},
      {"1.0", JsonError::Syntax},
      {"1e5", JsonError::Syntax},
      {"1E5", JsonError::Syntax},
      {"-9223372036854775808", std::nullopt},
      {"9223372036854775807", std::nullopt},
      {"9223372036854775808", JsonError::Syntax},
      {"-9223372036854775809", JsonError::Syntax},
      {"99999999999999999999", JsonError::Syntax},
      {R"("caf\u00E9 \/ \" \\ \b\f\n\r\t")", std::nullopt},
      {"\"raw \x01 control\"", std::nullopt},
      {R"("\ud83d")", JsonError::Syntax},
      {R"("\uD83D\uDE00")", JsonError::Syntax},
      {R"("\x")", JsonError::Syntax},
      {R"("\u12")", JsonError::Syntax},
      {R"("\u12g4")", JsonError::Syntax},
      {"\"\xff\"", JsonError::Syntax},
      {"\"\xC0\xAF\"", JsonError::Syntax},  // an overlong "/"
      {"\"unterminated", JsonError::Syntax},
      {"\"ends in a backslash\\", JsonError::Syntax},
  };
  for (const auto& c : cases) {
    auto value = read_json_value(c.text);
    if (!c.error) {
      EXPECT_TRUE(value) << c.text;
    } else {
      // Must stop the test if a value was read, because error() may be called only on a failed
      // result.
      ASSERT_FALSE(value) << c.text;
      EXPECT_EQ(value.error(), *c.error) << c.text;
    }
  }
}

TEST(JsonValue, NumbersAndStringsDecode) {
  auto value = read_json_value(R"([007, -0, -12, "caf\u00e9", "\uD7FF"])");
  ASSERT_TRUE(value);
  // The indexes below rely on this count, hence ASSERT.
  ASSERT_EQ(value->elements.size(), 5u);
  EXPECT_EQ(value->elements[0].unsigned_at_most(7), 7u);  // leading zeros accepted
  EXPECT_EQ(value->elements[1].unsigned_at_most(0), 0u);  // -0 is zero, not negative
  EXPECT_TRUE(value->elements[2].negative);
  EXPECT_EQ(value->elements[2].magnitude, 12u);
  // 12 is within the bound of 100, so it is the sign that makes this empty.
  EXPECT_FALSE(value->elements[2].unsigned_at_most(100));
  EXPECT_EQ(value->elements[3].string.view(), "café");
  // U+D7FF is the last code point before the surrogates, so it must still decode, to ED 9F BF.
  EXPECT_EQ(value->elements[4].string.view(), "\xED\x9F\xBF");
}

TEST(JsonValue, UnsignedNumbersWhenAsked) {
  // Unsigned mode widens the range to 18446744073709551615, the largest 64-bit value; the next
  // number up must fail and not wrap to 0.
  const JsonOptions options{.max_depth = 8, .signed_numbers = false};
  auto largest = read_json_value("18446744073709551615", 0, options);
  ASSERT_TRUE(largest);
  EXPECT_EQ(largest->magnitude, 18446744073709551615u);
  EXPECT_FALSE(read_json_value("18446744073709551616", 0, options));
  EXPECT_FALSE(read_json_value("-1", 0, options));
  // The minus is refused before any digit is read, so even a negative zero fails.
  EXPECT_FALSE(read_json_value("-0", 0, options));
}

// nested(2, false) is "[[1]]" and nested(2, true) is {"k":{"k":1}}. The innermost 1 adds no level,
// so `levels` is exactly the depth the reader counts.
std::string nested(std::size_t levels, bool objects) {
  std::string text;
  for (std::size_t i = 0; i < levels; ++i) text += objects ? "{\"k\":" : "[";
  text += "1";
  for (std::size_t i = 0; i < levels; ++i) text += objects ? "}" : "]";
  return text;
}

TEST(JsonValue, NestingLimit) {
  // Arrays and objects take separate paths through the reader, so both are held to the same limit.
  for (bool objects : {false, true}) {
    EXPECT_TRUE(read_json_value(nested(64, objects))) << objects;
    auto deeper = read_json_value(nested(65, objects));
    ASSERT_FALSE(deeper) << objects;
    EXPECT_EQ(deeper.error(), JsonError::TooDeep);
    // The limit itself is allowed: 8 levels pass with max_depth 8, and 9 do not.
    EXPECT_TRUE(read_json_value(nested(8, objects), 0, {.max_depth = 8}));
    EXPECT_EQ(read_json_value(nested(9, objects), 0, {.max_depth = 8}).error(), JsonError::TooDeep);
  }
  // Deep input far beyond the limit stops at the limit.
  EXPECT_EQ(read_json_value(std::string(100000, '[')).error(), JsonError::TooDeep);
}

TEST(JsonValue, SpansAndMembers) {
  // The uneven spacing is deliberate input: a span must keep the spaces inside a value and leave
  // out those around it. A raw tab stands before "s".
  const std::string text = R"(x= [ {"id" : "a", "id":"b"} ,	"s" , 12 ] tail)";
  auto value = read_json_value(text, 2);
  ASSERT_TRUE(value);
  // Reading starts at offset 2, a space, so the bracket at 3 is the first byte of the value.
  EXPECT_EQ(value->begin, 3u);
  EXPECT_EQ(text.substr(value->end), " tail");  // whitespace after the value is not consumed
  ASSERT_EQ(value->elements.size(), 3u);
  const JsonValue& object = value->elements[0];
  // The object's span gives back its source text byte for byte, with its spacing and both "id"
  // members.
  EXPECT_EQ(text.substr(object.begin, object.end - object.begin), R"({"id" : "a", "id":"b"})");
  EXPECT_EQ(
      text.substr(value->elements[1].begin, value->elements[1].end - value->elements[1].begin),
      "\"s\"");
  EXPECT_EQ(
      text.substr(value->elements[2].begin, value->elements[2].end - value->elements[2].begin),
      "12");
  // A repeated key is kept twice; lookups take the first.
  ASSERT_EQ(object.members.size(), 2u);
  // ASSERT guards the dereference on the next line.
  ASSERT_NE(object.find("id"), nullptr);
  EXPECT_EQ(object.find("id")->string.view(), "a");
  EXPECT_EQ(object.find("name"), nullptr);
  EXPECT_EQ(value->find("id"), nullptr);  // not an object
}

}  // namespace
}  // namespace vorn
