// SPDX-License-Identifier: Apache-2.0
#include "platform/coding.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

namespace vorn {
namespace {

// Bytes with the high bit set in every position catch sign extension and a wrong shift.
constexpr std::array<std::uint8_t, 10> kBytes{0xAA, 0x81, 0x92, 0xA3, 0xB4,
                                              0xC5, 0xD6, 0xE7, 0xF8, 0x55};

// Starting at offset 1 keeps 0xAA out, and the 8-byte read ends at index 8, so 0x55 at index 9
// must not show up either.
TEST(BigEndian, ReadsMostSignificantFirstAtAnOffset) {
  EXPECT_EQ(read_be16(kBytes, 1), 0x8192u);
  EXPECT_EQ(read_be32(kBytes, 1), 0x8192A3B4u);
  EXPECT_EQ(read_be64(kBytes, 1), 0x8192A3B4C5D6E7F8u);
  EXPECT_EQ(read_be32(kBytes), 0xAA8192A3u);
  EXPECT_EQ(read_be(std::span(kBytes).subspan(7, 3)), 0xE7F855u);
}

TEST(BigEndian, WritesWhatItReads) {
  const std::uint64_t value = 0x8192A3B4C5D6E7F8u;
  const auto eight = be_bytes<8>(value);
  EXPECT_EQ(read_be64(eight), value);
  // The outer parentheses keep the commas inside the array type and its braces from splitting the
  // macro's arguments.
  EXPECT_EQ((be_bytes<2>(value)), (std::array<std::uint8_t, 2>{0xE7, 0xF8}));  // the low bytes

  // The byte already there must survive: appending goes after it and never overwrites.
  std::vector<std::uint8_t> out{0x01};
  append_be<4>(out, 0x8192A3B4u);
  append_be<2>(out, 0x0102u);
  EXPECT_EQ(out, (std::vector<std::uint8_t>{0x01, 0x81, 0x92, 0xA3, 0xB4, 0x01, 0x02}));
}

TEST(LittleEndian, ReadsLeastSignificantFirstAtAnOffset) {
  EXPECT_EQ(read_le16(kBytes, 1), 0x9281u);
  EXPECT_EQ(read_le32(kBytes, 1), 0xB4A39281u);
  EXPECT_EQ(read_le64(kBytes, 1), 0xF8E7D6C5B4A39281u);
  EXPECT_EQ(read_le32(kBytes), 0xA39281AAu);
  EXPECT_EQ(read_le(std::span(kBytes).subspan(7, 3)), 0x55F8E7u);
}

TEST(LittleEndian, WritesWhatItReadsAndTouchesNothingElse) {
  // The three writes cover indexes 1-2, 3-6 and 7-14 without a gap, so only the 0x5A at index 0
  // and at index 15 may remain.
  std::array<std::uint8_t, 16> out{};
  out.fill(0x5A);
  write_le16(out, 1, 0x8192u);
  write_le32(out, 3, 0x8192A3B4u);
  write_le64(out, 7, 0xF8E7D6C5B4A39281u);
  EXPECT_EQ(out, (std::array<std::uint8_t, 16>{0x5A, 0x92, 0x81, 0xB4, 0xA3, 0x92, 0x81, 0x81, 0x92,
                                               0xA3, 0xB4, 0xC5, 0xD6, 0xE7, 0xF8, 0x5A}));
  EXPECT_EQ(read_le16(out, 1), 0x8192u);
  EXPECT_EQ(read_le32(out, 3), 0x8192A3B4u);
  EXPECT_EQ(read_le64(out, 7), 0xF8E7D6C5B4A39281u);
}

TEST(HexDigits, EveryCharacter) {
  // The cast reaches all 256 char values whether char is signed or not; failures print the number
  // because many of these characters are unreadable.
  for (int c = -128; c < 128; ++c) {
    const char ch = static_cast<char>(c);
    int expected = -1;
    if (ch >= '0' && ch <= '9') expected = ch - '0';
    if (ch >= 'a' && ch <= 'f') expected = ch - 'a' + 10;
    // Only A-F separate the two functions: for 'B' the lowercase one must give -1 and the other
    // 11.
    const int upper = ch >= 'A' && ch <= 'F' ? ch - 'A' + 10 : -1;
    EXPECT_EQ(lowercase_hex_digit_value(ch), expected) << c;
    EXPECT_EQ(hex_digit_value(ch), upper >= 0 ? upper : expected) << c;
  }
  for (unsigned v = 0; v < 16; ++v)
    EXPECT_EQ(lowercase_hex_digit_value(hex_digit(v)), static_cast<int>(v));
  EXPECT_EQ(hex_digit(0xAB), 'b');  // only the low four bits
}

}  // namespace
}  // namespace vorn
