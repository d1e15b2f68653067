// SPDX-License-Identifier: Apache-2.0
#pragma once
// Zeroes the stack the program has used, so that plaintext a callee left in its frames
// (spilled registers, temporaries of libraries we do not control) is not in the process's
// memory after the work is done. Call it from a shallow frame (main, after the run).

#include <cstddef>

namespace vorn {

// Wipes `bytes` of the calling thread's stack below the caller's frame, or as much of it as
// the thread's stack holds (its real size: `ulimit -s`, a thread's own size), keeping
// kStackWipeReserve free for whatever runs after it.
void wipe_stack_below(std::size_t bytes) noexcept;

// Enough for the deepest call chain of a run (measured well under 64 KiB).
inline constexpr std::size_t kRunStackWipeBytes = 256 * 1024;

// What the wipe leaves untouched at the far end of the stack: room for a signal handler
// and the library calls that end the process.
inline constexpr std::size_t kStackWipeReserve = 32 * 1024;

namespace detail {
// Bytes of stack below `here` (an address in the caller's frame) that the thread may still
// use, or 0 when the system does not say.
std::size_t stack_room_below(const void* here) noexcept;
}  // namespace detail

}  // namespace vorn
