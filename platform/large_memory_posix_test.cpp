// SPDX-License-Identifier: Apache-2.0
// What the system itself says about the large memory: pages resident after a prefault, and
// the mapping left out of core dumps.
#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/large_memory.h"

namespace vorn {
namespace {

// The number of pages of [memory, memory + bytes) that mincore reports resident.
std::size_t resident_pages(void* memory, std::size_t bytes) {
  const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  std::vector<unsigned char> flags((bytes + page - 1) / page);
  if (mincore(memory, bytes, flags.data()) != 0) return SIZE_MAX;
  std::size_t resident = 0;
  for (unsigned char flag : flags) resident += flag & 1;
  return resident;
}

// The VmFlags line of /proc/self/smaps for the mapping that starts at `start`.
std::string mapping_flags(const void* start) {
  std::ifstream smaps("/proc/self/smaps");
  char address[32];
  std::snprintf(address, sizeof(address), "%lx-",
                static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(start)));
  bool inside = false;
  for (std::string line; std::getline(smaps, line);) {
    if (line.rfind(address, 0) == 0) {
      inside = true;
    } else if (inside && line.rfind("VmFlags:", 0) == 0) {
      return line;
    }
  }
  return "";
}

TEST(LargeMemoryPosix, PrefaultMakesThePagesResident) {
  const std::size_t bytes = std::size_t{8} << 20;
  void* memory = allocate_large_memory(bytes);
  ASSERT_NE(memory, nullptr);
  EXPECT_EQ(resident_pages(memory, bytes), 0u) << "nothing is touched before the first write";
  const std::size_t half = bytes / 2;
  if (!prefault_large_memory(memory, half)) {
    release_large_memory(memory, bytes);
    GTEST_SKIP() << "this kernel has no MADV_POPULATE_WRITE (Linux 5.14)";
  }
  const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  EXPECT_EQ(resident_pages(memory, half), half / page);
  // Huge pages may bring in the rest of a 2 MiB page, but nothing beyond it.
  const std::size_t beyond = half + (std::size_t{2} << 20);
  EXPECT_EQ(resident_pages(static_cast<std::uint8_t*>(memory) + beyond, bytes - beyond), 0u);
  release_large_memory(memory, bytes);
}

#if defined(__linux__)
TEST(LargeMemoryPosix, LeftOutOfCoreDumps) {
  const std::size_t bytes = std::size_t{4} << 20;
  void* memory = allocate_large_memory(bytes);
  ASSERT_NE(memory, nullptr);
  const std::string flags = mapping_flags(memory);
  ASSERT_FALSE(flags.empty()) << "no mapping at the memory's start in /proc/self/smaps";
  std::istringstream words(flags);
  bool dont_dump = false;
  for (std::string word; words >> word;) dont_dump = dont_dump || word == "dd";
  EXPECT_TRUE(dont_dump) << flags;
  release_large_memory(memory, bytes);
}
#endif

}  // namespace
}  // namespace vorn
