// SPDX-License-Identifier: Apache-2.0
#include "platform/big_endian.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

namespace vorn {
namespace {

// Bytes with the high bit set in every position catch sign extension and a wrong shift.
constexpr std::array<std::uint8_t, 10> kBytes{0xAA, 0x81, 0x92, 0xA3, 0xB4, 0xC5, 0xD6, 0xE7, 0xF8, 0x55};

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
  EXPECT_EQ((be_bytes<2>(value)), (std::array<std::uint8_t, 2>{0xE7, 0xF8}));  // the low bytes

  std::vector<std::uint8_t> out{0x01};
  append_be<4>(out, 0x8192A3B4u);
  append_be<2>(out, 0x0102u);
  EXPECT_EQ(out, (std::vector<std::uint8_t>{0x01, 0x81, 0x92, 0xA3, 0xB4, 0x01, 0x02}));
}

}  // namespace
}  // namespace vorn
