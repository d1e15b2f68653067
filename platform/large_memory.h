// SPDX-License-Identifier: Apache-2.0
#pragma once
// Large working memory straight from the system, for the Argon2id block memory (up to
// 4 GiB). Asked for on huge pages where the system offers them: touching 256 MiB in 4 KiB
// pages costs 65,536 page faults, in 2 MiB pages 128.
//
// The memory holds secrets: its owner wipes it (secure_wipe) before release_large_memory,
// and it is left out of core dumps where the system allows.

#include <cstddef>

namespace vorn {

// `bytes` of zeroed memory aligned to at least 64 bytes, or nullptr when the system cannot
// give them.
void* allocate_large_memory(std::size_t bytes) noexcept;

// Asks the system to give pages to [memory, memory + bytes) now, as a first write would, but
// without writing: not a byte changes, so other threads may be writing to the range at the
// same time. A range inside memory from allocate_large_memory. False where the system has no
// such request (the pages then come with the first writes) or refuses it.
bool prefault_large_memory(void* memory, std::size_t bytes) noexcept;

// Returns memory from allocate_large_memory (with the same size) to the system.
void release_large_memory(void* memory, std::size_t bytes) noexcept;

}  // namespace vorn
