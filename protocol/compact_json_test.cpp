// SPDX-License-Identifier: Apache-2.0
#include "protocol/compact_json.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace vorn {
namespace {

// Strings: the decoded bytes (absent: rejected), and where the cursor ends on success.
struct StringCase {
  std::string input;
  std::optional<std::string> expected;
};

TEST(CompactJsonString, Table) {
  const std::vector<StringCase> cases = {
      {R"("")", ""},
      {R"("plain")", "plain"},
      {R"("a\"b\/c\\d")", "a\"b/c\\d"},
      {R"("\b\f\n\r\t")", "\b\f\n\r\t"},
      {R"("\u0041\u00e9\u00E9\u20ac")", "A\xc3\xa9\xc3\xa9\xe2\x82\xac"},
      {R"("\u0000")", std::string(1, '\0')},
      {"\"tab\there\x01\"", "tab\there\x01"},  // raw control bytes are taken as is
      {"\"\xf0\x9f\x8d\x8b lemon\"", "\xf0\x9f\x8d\x8b lemon"},  // raw UTF-8 beyond the BMP
      {R"("\ud83d")", std::nullopt},                             // lone surrogate half
      {R"("\uD83D\uDE00")", std::nullopt},                       // even as a pair
      {R"("\udfff")", std::nullopt},
      {R"("\u00e")", std::nullopt},  // three hex digits
      {R"("\u00g1")", std::nullopt},
      {R"("\a")", std::nullopt},
      {R"("\')", std::nullopt},
      {R"("\)", std::nullopt},
      {"\"unterminated", std::nullopt},
      {"'single'", std::nullopt},
      {"\"\xc3\"", std::nullopt},              // truncated sequence
      {"\"\xc0\xaf\"", std::nullopt},          // overlong "/"
      {"\"\xed\xa0\xbd\"", std::nullopt},      // raw surrogate
      {"\"\xf4\x90\x80\x80\"", std::nullopt},  // above U+10FFFF
      {"\"\xc3\\n\xa9\"", std::nullopt},       // a character split by an escape
  };
  for (const auto& c : cases) {
    CompactJsonReader reader(c.input);
    const auto value = reader.read_string();
    EXPECT_EQ(value ? std::optional<std::string>(value->view()) : std::nullopt, c.expected)
        << c.input;
    if (c.expected) {
      EXPECT_TRUE(reader.at_end()) << c.input;
    }
  }
}

// The texts are decrypted: a decoded string must never be an ordinary growing std::string,
// whose earlier allocations would be freed unwiped.
TEST(CompactJsonString, DecodedIntoASecretBuffer) {
  static_assert(std::is_same_v<decltype(std::declval<CompactJsonReader&>().read_string()),
                               std::optional<SecretBuffer>>);
}

struct UintCase {
  std::string input;
  LeadingZeros leading_zeros;
  std::optional<std::uint64_t> expected;
  std::size_t end;  // the cursor after a success
};

TEST(CompactJsonUint, Table) {
  const auto R = LeadingZeros::Reject;
  const auto A = LeadingZeros::Accept;
  const std::vector<UintCase> cases = {
      {"0", R, 0, 1},
      {"0,", R, 0, 1},
      {"42}", R, 42, 2},
      {"18446744073709551615", R, 18446744073709551615ull, 20},
      {"18446744073709551616", R, std::nullopt, 0},
      {"100000000000000000000", R, std::nullopt, 0},  // 21 digits
      {"00", R, std::nullopt, 0},
      {"007", R, std::nullopt, 0},
      {"007", A, 7, 3},
      {"00000000000000000000000001", A, 1, 26},  // zeros never overflow
      {"-1", R, std::nullopt, 0},
      {"+1", R, std::nullopt, 0},
      {"", R, std::nullopt, 0},
      {"1.5", R, 1, 1},  // the caller then finds "." where it expects "," or "}"
      {"1e3", R, 1, 1},
  };
  for (const auto& c : cases) {
    CompactJsonReader reader(c.input);
    EXPECT_EQ(reader.read_uint(c.leading_zeros), c.expected) << c.input;
    if (c.expected) {
      EXPECT_EQ(reader.position(), c.end) << c.input;
    }
  }
}

// skip_value: whether one value is skipped, and that the cursor is then at the end.
TEST(CompactJsonSkip, Table) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"true", true},
      {"false", true},
      {"null", true},
      {"0", true},
      {"123", true},
      {R"("x\u00e9")", true},
      {"[]", true},
      {"{}", true},
      {R"([1,"a",[true,{"k":null}],{}])", true},
      {R"({"a":{"b":[]},"c":0})", true},
      {"nul", false},
      {"True", false},
      {"01", false},
      {"-1", false},
      {"1.5", false},
      {"[1,]", false},
      {"[,1]", false},
      {"[1 ]", false},
      {" 1", false},
      {R"({"a":1,})", false},
      {R"({a:1})", false},
      {R"({"a" :1})", false},
      {R"({"a"})", false},
      {"[", false},
      {"{", false},
      {R"("\ud800")", false},
  };
  for (const auto& [input, ok] : cases) {
    CompactJsonReader reader(input);
    const bool skipped = reader.skip_value() && reader.at_end();
    EXPECT_EQ(skipped, ok) << input;
  }
}

TEST(CompactJsonSkip, NestingLimit) {
  const auto nested = [](std::size_t depth) {
    return std::string(depth, '[') + std::string(depth, ']');
  };
  // The reader views its text, so each text outlives its reader.
  const std::string at_limit_text = nested(kCompactJsonMaxDepth);
  CompactJsonReader at_limit(at_limit_text);
  EXPECT_TRUE(at_limit.skip_value() && at_limit.at_end());
  const std::string beyond_text = nested(kCompactJsonMaxDepth + 1);
  CompactJsonReader beyond(beyond_text);
  EXPECT_FALSE(beyond.skip_value());
  // Objects count as levels too, and a million brackets fail without exhausting the stack.
  std::string objects;
  for (std::size_t i = 0; i <= kCompactJsonMaxDepth; ++i) objects += "{\"k\":";
  objects += "0" + std::string(kCompactJsonMaxDepth + 1, '}');
  CompactJsonReader deep_objects(objects);
  EXPECT_FALSE(deep_objects.skip_value());
  const std::string huge_text(1'000'000, '[');
  CompactJsonReader huge(huge_text);
  EXPECT_FALSE(huge.skip_value());
}

TEST(CompactJsonCursor, PeekConsumeAndLiterals) {
  CompactJsonReader reader(R"({"k":true})");
  EXPECT_EQ(reader.peek(), '{');
  EXPECT_FALSE(reader.consume('['));
  EXPECT_EQ(reader.position(), 0u);
  EXPECT_TRUE(reader.consume('{'));
  EXPECT_EQ(reader.read_string()->view(), "k");
  EXPECT_TRUE(reader.consume(':'));
  EXPECT_FALSE(reader.consume_literal("false"));
  EXPECT_EQ(reader.position(), 5u);
  EXPECT_TRUE(reader.consume_literal("true"));
  EXPECT_TRUE(reader.consume('}'));
  EXPECT_TRUE(reader.at_end());
  EXPECT_EQ(reader.peek(), std::nullopt);
  EXPECT_FALSE(reader.consume_literal("x"));
}

}  // namespace
}  // namespace vorn
