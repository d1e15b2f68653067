// SPDX-License-Identifier: Apache-2.0
#include "platform/utf8.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>

#include "tests/support/hex.h"

namespace vorn {
namespace {

// Checks the strict UTF-8 functions by brute force over all code points and by tables of chosen
// byte strings. The exhaustive test builds its input with an encoder local to these tests, so
// decoding and append_utf8 are both measured against bytes that encode_utf8 did not produce. The
// replacement test uses is_valid_utf8 as its judge, so its result means something only while the
// validation tests pass. Inputs that fail there are printed as hex, since they may not be
// printable text.
std::string test_hex(const std::string& bytes) {
  return test::hex(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

// Any code point in the shortest form its value allows (surrogates too, for the test).
std::string encode(char32_t c) {
  // U+20AC takes the three-byte branch and gives E2 82 AC. The surrogate U+D800 gives ED A0 80,
  // the same bytes encode_utf8 writes for it.
  std::string out;
  const auto put = [&](unsigned v) { out.push_back(static_cast<char>(v)); };
  if (c < 0x80) {
    put(c);
  } else if (c < 0x800) {
    put(0xC0 | c >> 6), put(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    put(0xE0 | c >> 12), put(0x80 | (c >> 6 & 0x3F)), put(0x80 | (c & 0x3F));
  } else {
    put(0xF0 | c >> 18), put(0x80 | (c >> 12 & 0x3F)), put(0x80 | (c >> 6 & 0x3F)),
        put(0x80 | (c & 0x3F));
  }
  return out;
}

// Every code point: the scalar values decode to themselves, the surrogates are refused.
TEST(Utf8, EveryCodePoint) {
  for (char32_t c = 0; c <= 0x10FFFF; ++c) {
    // The leading "a" puts the character at offset 1, so a decoder that ignored its position
    // argument would fail; substr(1) below takes it off again.
    const std::string bytes = "a" + encode(c);
    const bool scalar = c < 0xD800 || c > 0xDFFF;
    ASSERT_EQ(is_valid_utf8(bytes), scalar) << std::hex << static_cast<unsigned>(c);
    const DecodedChar decoded = decode_utf8_at(bytes, 1);
    ASSERT_EQ(decoded.valid, scalar) << std::hex << static_cast<unsigned>(c);
    // Compared before the split on scalar, because append_utf8 writes surrogates too and leaves
    // refusing them to the validator.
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
  // A literal is split where the character after a hex escape is itself a hex digit: "\x82A" would
  // be read as one escape.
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
      {"ASCII where a continuation belongs",
       "\xE2\x82"
       "A"},
      {"second lead where a continuation belongs", "\xC3\xC3\xA9"},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(is_valid_utf8(c.bytes)) << c.name;
    // The text around it changes how a cut sequence fails: at the end of the input the bounds
    // check stops it, here the following space (0x20) falls outside 80..BF.
    EXPECT_FALSE(is_valid_utf8(std::string("ok ") + std::string(c.bytes) + " ok"))
        << c.name << ", inside text";
  }
  EXPECT_TRUE(is_valid_utf8(std::string_view("")));
  // The length is given because the constructor from a plain pointer would stop at the leading NUL
  // and test an empty string.
  EXPECT_TRUE(is_valid_utf8(std::string_view("\0nul is a character", 19)));
}

TEST(Utf8, EncodeAndDecodeRoundTripEveryLength) {
  // Neighbouring values where the length changes: U+7F takes one byte and U+80 two, U+7FF two and
  // U+800 three. U+10000 is the first to take four and U+10FFFF the last.
  for (const char32_t code_point :
       {U'\0', U'A', char32_t{0x7F}, char32_t{0x80}, char32_t{0x7FF}, char32_t{0x800},
        char32_t{0xFFFD}, char32_t{0x10000}, char32_t{0x10FFFF}}) {
    std::array<std::uint8_t, 4> bytes{};
    const std::size_t length = encode_utf8(code_point, bytes);
    ASSERT_GT(length, 0u);
    // Only the first `length` bytes are copied; the rest of the array is still zero and would
    // decode as NUL characters.
    const std::string text = "x" + std::string(reinterpret_cast<const char*>(bytes.data()), length);
    const DecodedChar decoded = decode_utf8_at(text, 1);
    EXPECT_TRUE(decoded.valid);
    EXPECT_EQ(decoded.code, code_point) << std::hex << static_cast<unsigned>(code_point);
    EXPECT_EQ(decoded.length, length);
  }
}

TEST(Utf8, DecodeRefusesInvalidUtf8AtTheStart) {
  struct Case {
    std::string text;
    const char* why;
  };
  const Case cases[] = {
      {"\x80", "a lone continuation byte"},
      {"\xC0\x80", "an overlong form"},
      {"\xED\xA0\x80", "a surrogate"},
      {"\xF4\x90\x80\x80", "above U+10FFFF"},
      {"\xE2\x82", "a truncated sequence"},
      {"\xE2\x82"
       "a",
       "a truncated sequence before ASCII"},
  };
  for (const Case& c : cases) EXPECT_FALSE(decode_utf8_at(c.text, 0).valid) << c.why;
}

TEST(Utf8, EncodeRefusesAboveTheLastCodePoint) {
  std::uint8_t bytes[4] = {};
  // 0x110000 is the first value refused. 0xFFFFFFFF would pass as a small number if the range
  // checks were ever made on a signed type.
  for (const char32_t c : {char32_t{0x110000}, char32_t{0x7FFFFFFF}, char32_t{0xFFFFFFFF}}) {
    EXPECT_EQ(encode_utf8(c, bytes), 0u) << std::hex << static_cast<unsigned>(c);
    SecretBuffer appended;
    // A count of 0 makes append_utf8 add an empty span, so the buffer stays empty and no error is
    // reported.
    append_utf8(appended, c);
    EXPECT_TRUE(appended.empty());
  }
}

// Every input of up to two bytes, and every three-byte one with a multi-byte lead: the
// replacement is valid UTF-8, and valid input comes back as it was.
TEST(Utf8, ReplacementAlwaysGivesValidTextAndKeepsValidText) {
  // A failed ASSERT returns from the lambda only, so the loops below go on with the next input.
  const auto check = [](const std::string& in) {
    // E2 82 41 becomes one U+FFFD and "A", because E2 82 could have begun a valid sequence; C0 80
    // becomes two U+FFFD, because C0 never can.
    const std::string out = replace_invalid_utf8(in);
    ASSERT_TRUE(is_valid_utf8(out)) << test_hex(in);
    if (is_valid_utf8(in)) {
      ASSERT_EQ(out, in) << test_hex(in);
    }
  };
  for (unsigned a = 0; a < 256; ++a) {
    check(std::string(1, static_cast<char>(a)));
    for (unsigned b = 0; b < 256; ++b) {
      const std::string two{static_cast<char>(a), static_cast<char>(b)};
      check(two);
      // Limiting the third byte to the 21 leads E0..F4 keeps this to 21 * 65536 = 1,376,256
      // inputs. With F0..F4 in front, three bytes are at best a cut four-byte sequence.
      if (a < 0xE0 || a > 0xF4) continue;
      for (unsigned c = 0; c < 256; ++c) check(two + static_cast<char>(c));
    }
  }
}

TEST(Utf8, WhiteSpaceIsExactlyTheUnicodeProperty) {
  const char32_t listed[] = {0x09,   0x0A,   0x0B,   0x0C,   0x0D,   0x20,   0x85,   0xA0,   0x1680,
                             0x2000, 0x2001, 0x2002, 0x2003, 0x2004, 0x2005, 0x2006, 0x2007, 0x2008,
                             0x2009, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000};
  std::size_t found = 0;
  for (char32_t c = 0; c <= 0x10FFFF; ++c) {
    if (!is_white_space(c)) continue;
    ASSERT_NE(std::find(std::begin(listed), std::end(listed), c), std::end(listed))
        << std::hex << static_cast<unsigned>(c);
    ++found;
  }
  // Each match was found in the list and no code point is visited twice, so an equal count means
  // that none of the listed ones was missed.
  EXPECT_EQ(found, std::size(listed));
  // Near misses: zero width space, the byte order mark, the Mongolian vowel separator.
  for (const char32_t c : {char32_t{0x200B}, char32_t{0xFEFF}, char32_t{0x180E}}) {
    EXPECT_FALSE(is_white_space(c));
  }
}

TEST(Utf8, TrimWhiteSpace) {
  const struct {
    std::string_view in, out;
  } cases[] = {
      {"", ""},
      {" \t\r\n", ""},
      {"  title  ", "title"},
      {"\xE3\x80\x80title\xC2\xA0", "title"},    // ideographic space, no-break space
      {"a \xE2\x80\xAF b", "a \xE2\x80\xAF b"},  // white space inside stays
      {" \xA0 ", "\xA0"},                        // a lone 0xA0 byte is not U+00A0
      {"\xE2\x80 ", "\xE2\x80"},                 // a cut sequence is kept whole
  };
  // For the cut sequence E2 80 and a space, the decoder takes E2 and then 80 as single invalid
  // bytes. Each moves the end forward, to 1 and then 2, and the space leaves it there.
  for (const auto& c : cases) EXPECT_EQ(trim_white_space(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace vorn
