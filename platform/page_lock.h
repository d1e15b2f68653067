// SPDX-License-Identifier: Apache-2.0
#pragma once
// The two system calls under lock_memory (process_hardening.cpp keeps the page registry once
// for every system; process_hardening_posix.cpp and _windows.cpp make the calls).

#include <cstddef>
#include <cstdint>

namespace vorn::detail {

std::uintptr_t system_page_size() noexcept;

// Locks [first, first + length) into memory: false when the system refuses.
bool lock_pages(std::uintptr_t first, std::size_t length) noexcept;

}  // namespace vorn::detail
