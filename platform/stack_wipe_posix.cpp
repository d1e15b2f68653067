// SPDX-License-Identifier: Apache-2.0
// The stack's real extent from the thread library: for the main thread glibc derives it from
// the stack limit (`ulimit -s`) and the mapping; for another thread it is the size it was
// created with.

#include <pthread.h>

#include <cstdint>

#include "platform/stack_wipe.h"

namespace vorn::detail {

std::size_t stack_room_below(const void* here) noexcept {
  pthread_attr_t attributes;
  if (pthread_getattr_np(pthread_self(), &attributes) != 0) return 0;
  void* low = nullptr;
  std::size_t size = 0;
  std::size_t guard = 0;
  const bool known = pthread_attr_getstack(&attributes, &low, &size) == 0;
  pthread_attr_getguardsize(&attributes, &guard);
  pthread_attr_destroy(&attributes);
  if (!known) return 0;
  const auto at = reinterpret_cast<std::uintptr_t>(here);
  const auto bottom = reinterpret_cast<std::uintptr_t>(low) + guard;
  if (at <= bottom || at > reinterpret_cast<std::uintptr_t>(low) + size) return 0;
  return at - bottom;
}

}  // namespace vorn::detail
