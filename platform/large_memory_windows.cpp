// SPDX-License-Identifier: Apache-2.0
// Large working memory on Windows: VirtualAlloc gives zeroed pages on a 64 KiB boundary.
// (Large pages need a privilege ordinary users lack; they are not asked for. Nor are pages
// asked for ahead of the first writes: VirtualLock would need a working set as large as the
// memory.)

#include <windows.h>

#include "platform/large_memory.h"

namespace vorn {

void* allocate_large_memory(std::size_t bytes) noexcept {
  if (bytes == 0) return nullptr;
  return VirtualAlloc(nullptr, bytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
}

bool prefault_large_memory(void* /*memory*/, std::size_t /*bytes*/) noexcept { return false; }

void release_large_memory(void* memory, std::size_t /*bytes*/) noexcept {
  if (memory != nullptr) VirtualFree(memory, 0, MEM_RELEASE);
}

}  // namespace vorn
