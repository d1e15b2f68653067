// SPDX-License-Identifier: Apache-2.0
// The stack's real extent on Windows: the region reserved for it begins at the allocation
// base of any address inside it; the guard pages near its end stay untouched.

#include <windows.h>

#include <cstdint>

#include "platform/stack_wipe.h"

namespace vorn::detail {

std::size_t stack_room_below(const void* here) noexcept {
  MEMORY_BASIC_INFORMATION region{};
  if (VirtualQuery(here, &region, sizeof region) == 0) return 0;
  const auto at = reinterpret_cast<std::uintptr_t>(here);
  const auto base = reinterpret_cast<std::uintptr_t>(region.AllocationBase);
  // The guard pages and the page the system keeps for stack overflow handling.
  constexpr std::uintptr_t kGuard = 4 * 4096;
  if (at <= base + kGuard) return 0;
  return at - base - kGuard;
}

}  // namespace vorn::detail
