// SPDX-License-Identifier: Apache-2.0
#include "platform/stack_wipe.h"

#include <algorithm>

#include "platform/secret_buffer.h"

namespace vorn {
namespace {

constexpr std::size_t kChunkBytes = 16 * 1024;
// A chunk's frame: the chunk, the saved registers and the return address, generously.
constexpr std::size_t kFrameBytes = kChunkBytes + 512;

// Each call owns one chunk of stack below its caller; the wipe after the recursive call keeps
// the compiler from turning the recursion into a loop that would reuse one frame.
[[gnu::noinline]] void wipe_chunks(std::size_t chunks) noexcept {
  unsigned char chunk[kChunkBytes];
  secure_wipe(chunk, sizeof chunk);
  if (chunks > 1) wipe_chunks(chunks - 1);
  secure_wipe(chunk, sizeof chunk);
}

}  // namespace

void wipe_stack_below(std::size_t bytes) noexcept {
  const unsigned char marker = 0;
  std::size_t room = detail::stack_room_below(&marker);
  // Unknown: the conservative amount every supported system gives a thread.
  if (room == 0) room = kRunStackWipeBytes + kStackWipeReserve;
  const std::size_t usable = room > kStackWipeReserve ? room - kStackWipeReserve : 0;
  const std::size_t chunks =
      std::min((bytes + kChunkBytes - 1) / kChunkBytes, usable / kFrameBytes);
  if (chunks != 0) wipe_chunks(chunks);
}

}  // namespace vorn
