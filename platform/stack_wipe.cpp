#include "platform/stack_wipe.h"

#include "platform/secret_buffer.h"

namespace vorn {
namespace {

constexpr std::size_t kChunkBytes = 16 * 1024;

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
  wipe_chunks((bytes + kChunkBytes - 1) / kChunkBytes);
}

}  // namespace vorn
