// SPDX-License-Identifier: Apache-2.0
#include "platform/large_memory.h"
#include "platform/secret_buffer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

namespace vorn {
namespace {

TEST(LargeMemory, ZeroedAlignedWritableAndRefusedWhenTooLarge) {
  for (std::size_t bytes :
       {std::size_t{1024}, std::size_t{3} << 20, (std::size_t{64} << 20) + 1024}) {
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

// Asking for pages ahead is a request without a write: bytes already written stay, the rest
// stays zero, whether or not the system can do it (and whatever the range's alignment).
TEST(LargeMemory, PrefaultChangesNoByte) {
  const std::size_t bytes = (std::size_t{6} << 20) + 512;
  auto* memory = static_cast<std::uint8_t*>(allocate_large_memory(bytes));
  ASSERT_NE(memory, nullptr);
  const std::size_t written = (std::size_t{2} << 20) + 100;  // past the first huge page
  for (std::size_t i = 0; i < written; ++i) memory[i] = static_cast<std::uint8_t>(i * 7 + 1);
  const struct {
    std::size_t from, size;
  } ranges[] = {{0, bytes}, {1000, written}, {written - 10, 5000}, {bytes - 1, 1}, {3, 0}};
  for (const auto& range : ranges) (void)prefault_large_memory(memory + range.from, range.size);
  std::size_t changed = 0;
  for (std::size_t i = 0; i < bytes; ++i) {
    const std::uint8_t expected = i < written ? static_cast<std::uint8_t>(i * 7 + 1) : 0;
    if (memory[i] != expected) ++changed;
  }
  EXPECT_EQ(changed, 0u);
  secure_wipe(memory, bytes);
  release_large_memory(memory, bytes);
}

}  // namespace
}  // namespace vorn
