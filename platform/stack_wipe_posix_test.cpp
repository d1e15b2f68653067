// SPDX-License-Identifier: Apache-2.0
#include "platform/stack_wipe.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include <cstddef>

namespace vorn {
namespace {

extern "C" void* wipe_on_this_stack(void*) {
  wipe_stack_below(kRunStackWipeBytes);
  return nullptr;
}

// Threads whose whole stack is smaller than the run's wipe (as `ulimit -s 256` makes the
// main thread's, less what the environment takes): the wipe stays inside it.
TEST(StackWipe, StaysInsideAStackSmallerThanTheWipe) {
  for (const std::size_t stack_bytes : {std::size_t{64} * 1024, std::size_t{128} * 1024,
                                        std::size_t{256} * 1024, std::size_t{300} * 1024}) {
    SCOPED_TRACE(stack_bytes);
    pthread_attr_t attributes;
    ASSERT_EQ(pthread_attr_init(&attributes), 0);
    ASSERT_EQ(pthread_attr_setstacksize(&attributes, stack_bytes), 0);
    pthread_t thread;
    ASSERT_EQ(pthread_create(&thread, &attributes, wipe_on_this_stack, nullptr), 0);
    ASSERT_EQ(pthread_join(thread, nullptr), 0);
    pthread_attr_destroy(&attributes);
  }
}

extern "C" void* measure_room(void* out) {
  const char here = 0;
  *static_cast<std::size_t*>(out) = detail::stack_room_below(&here);
  return nullptr;
}

TEST(StackWipe, RoomIsWithinTheThreadsStack) {
  constexpr std::size_t kStack = 512 * 1024;
  pthread_attr_t attributes;
  ASSERT_EQ(pthread_attr_init(&attributes), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&attributes, kStack), 0);
  std::size_t room = 0;
  pthread_t thread;
  ASSERT_EQ(pthread_create(&thread, &attributes, measure_room, &room), 0);
  ASSERT_EQ(pthread_join(thread, nullptr), 0);
  pthread_attr_destroy(&attributes);
  EXPECT_LT(room, kStack);
  EXPECT_GT(room, kStack - 64 * 1024);
}

}  // namespace
}  // namespace vorn
