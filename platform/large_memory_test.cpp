// SPDX-License-Identifier: Apache-2.0
#include "platform/large_memory.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

namespace vorn {
namespace {

TEST(LargeMemory, ZeroedAlignedWritableAndRefusedWhenTooLarge) {
  for (std::size_t bytes : {std::size_t{1024}, std::size_t{3} << 20, (std::size_t{64} << 20) + 1024}) {
    auto* memory = static_cast<std::uint8_t*>(allocate_large_memory(bytes));
    ASSERT_NE(memory, nullptr) << bytes;
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(memory) % 64, 0u);
    EXPECT_EQ(memory[0], 0);
    EXPECT_EQ(memory[bytes - 1], 0);
    std::memset(memory, 0xA5, bytes);  // every byte of the size asked for is there
    release_large_memory(memory, bytes);
  }
  EXPECT_EQ(allocate_large_memory(0), nullptr);
  EXPECT_EQ(allocate_large_memory(std::size_t{1} << 62), nullptr);  // 4 EiB
}

}  // namespace
}  // namespace vorn
