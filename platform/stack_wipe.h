#pragma once
// Zeroes the stack the program has used, so that plaintext a callee left in its frames
// (spilled registers, temporaries of libraries we do not control) is not in the process's
// memory after the work is done. Call it from a shallow frame (main, after the run).

#include <cstddef>

namespace vorn {

// Wipes at least `bytes` of the calling thread's stack below the caller's frame.
void wipe_stack_below(std::size_t bytes) noexcept;

// Enough for the deepest call chain of a run (measured well under 64 KiB).
inline constexpr std::size_t kRunStackWipeBytes = 256 * 1024;

}  // namespace vorn
