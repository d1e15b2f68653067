// SPDX-License-Identifier: Apache-2.0
#include "platform/large_memory.h"

#include <cstdint>
#include <new>

#if defined(__unix__)
#include <sys/mman.h>
#endif

namespace vorn {

#if defined(__unix__)

namespace {

constexpr std::size_t kHugePage = std::size_t{2} << 20;

std::size_t mapped_size(std::size_t bytes) {
  return (bytes + kHugePage - 1) / kHugePage * kHugePage;
}

}  // namespace

void* allocate_large_memory(std::size_t bytes) noexcept {
  if (bytes == 0 || bytes > SIZE_MAX - 2 * kHugePage) return nullptr;
  const std::size_t size = mapped_size(bytes);
  // One huge page more than needed, so that a 2 MiB boundary can be chosen as the start;
  // the slack on both sides is unmapped again.
  void* mapped =
      mmap(nullptr, size + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) return nullptr;
  const auto start = reinterpret_cast<std::uintptr_t>(mapped);
  const std::uintptr_t aligned = (start + kHugePage - 1) / kHugePage * kHugePage;
  if (aligned != start) munmap(mapped, aligned - start);
  const std::uintptr_t end = start + size + kHugePage;
  if (end != aligned + size)
    munmap(reinterpret_cast<void*>(aligned + size), end - (aligned + size));
#if defined(MADV_HUGEPAGE)
  // Advice only: without huge pages the memory works the same, with more page faults.
  madvise(reinterpret_cast<void*>(aligned), size, MADV_HUGEPAGE);
#endif
#if defined(MADV_DONTDUMP)
  // The process makes no core file anyway; this keeps the secrets out of one even where a
  // caller (a test, a bench) has not turned them off.
  madvise(reinterpret_cast<void*>(aligned), size, MADV_DONTDUMP);
#endif
  return reinterpret_cast<void*>(aligned);
}

bool prefault_large_memory(void* memory, std::size_t bytes) noexcept {
#if defined(MADV_POPULATE_WRITE)
  if (bytes == 0) return true;
  // madvise wants a page-aligned start; the pages around the range belong to the same mapping.
  constexpr std::uintptr_t kPage = 4096;
  const auto start = reinterpret_cast<std::uintptr_t>(memory) / kPage * kPage;
  const auto end = reinterpret_cast<std::uintptr_t>(memory) + bytes;
  return madvise(reinterpret_cast<void*>(start), end - start, MADV_POPULATE_WRITE) == 0;
#else
  (void)memory;
  (void)bytes;
  return false;
#endif
}

void release_large_memory(void* memory, std::size_t bytes) noexcept {
  if (memory != nullptr) munmap(memory, mapped_size(bytes));
}

#else

namespace {
constexpr std::align_val_t kAlignment{64};
}

void* allocate_large_memory(std::size_t bytes) noexcept {
  void* memory = ::operator new(bytes, kAlignment, std::nothrow);
  if (memory != nullptr) {
    for (std::size_t i = 0; i < bytes; ++i) static_cast<unsigned char*>(memory)[i] = 0;
  }
  return memory;
}

bool prefault_large_memory(void*, std::size_t) noexcept { return false; }

void release_large_memory(void* memory, std::size_t) noexcept {
  ::operator delete(memory, kAlignment);
}

#endif

}  // namespace vorn
