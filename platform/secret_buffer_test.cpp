// SPDX-License-Identifier: Apache-2.0
#include "platform/secret_buffer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace vorn {
namespace {

// Checks the buffer's content after growth, shrinking, moving and cloning, and the comparison
// helper. The wipe test reads through a raw pointer kept from before the shrink, which works
// because neither resize to a smaller size nor clear reallocates.
TEST(SecretBuffer, AppendResizeAndViewKeepContent) {
  SecretBuffer buffer = SecretBuffer::from_text("pass");
  buffer.append(std::string_view("word"));
  buffer.push_back('!');
  EXPECT_EQ(buffer.view(), "password!");
  buffer.resize(4);
  EXPECT_EQ(buffer.view(), "pass");
  // Growing from 4 to 6 stays within the existing capacity, so bytes 4 and 5 are the places that
  // held 'w' and 'o'; they must read as zero.
  buffer.resize(6);
  EXPECT_EQ(buffer[4], 0);
  EXPECT_EQ(buffer[5], 0);
}

TEST(SecretBuffer, ShrinkingWipesTheBytesThatFallOff) {
  SecretBuffer buffer = SecretBuffer::from_text("secret");
  const std::uint8_t* base = buffer.data();
  buffer.resize(2);
  // Capacity is kept, so the old bytes are still addressable and must be zero.
  for (std::size_t i = 2; i < 6; ++i) EXPECT_EQ(base[i], 0) << i;
  buffer.clear();
  EXPECT_EQ(base[0], 0);
  EXPECT_EQ(base[1], 0);
  EXPECT_TRUE(buffer.empty());
}

TEST(SecretBuffer, MoveLeavesSourceEmptyAndCloneIsIndependent) {
  SecretBuffer a = SecretBuffer::from_text("key");
  SecretBuffer b = std::move(a);
  EXPECT_TRUE(a.empty());
  EXPECT_EQ(a.data(), nullptr);
  SecretBuffer c = b.clone();
  c[0] = 'K';
  EXPECT_EQ(b.view(), "key");
  EXPECT_EQ(c.view(), "Key");
}

TEST(ConstantTimeEqual, ComparesContentAndLength) {
  // z differs from x only in its last byte, and w is a prefix of x, so a comparison that stopped
  // at the shorter length would wrongly accept it.
  const std::vector<std::uint8_t> x{1, 2, 3}, y{1, 2, 3}, z{1, 2, 4}, w{1, 2};
  EXPECT_TRUE(constant_time_equal(x, y));
  EXPECT_FALSE(constant_time_equal(x, z));
  EXPECT_FALSE(constant_time_equal(x, w));
}

}  // namespace
}  // namespace vorn
