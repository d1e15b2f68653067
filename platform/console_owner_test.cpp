// SPDX-License-Identifier: Apache-2.0
#include "platform/console_owner.h"

#include <gtest/gtest.h>

namespace vorn {
namespace {

TEST(ConsoleOwner, OnlyAProcessAloneOnItsConsoleOwnsIt) {
  struct Case {
    std::uint32_t attached;
    bool owns;
  };
  // 0 is no console or a failed query; 2 and more share it with a shell or a parent.
  const Case cases[] = {{0, false}, {1, true}, {2, false}, {3, false}, {0xFFFFFFFFu, false}};
  for (const Case& c : cases) EXPECT_EQ(owns_console_given(c.attached), c.owns) << c.attached;
}

#ifndef _WIN32
TEST(ConsoleOwner, APosixTerminalIsNeverOwned) { EXPECT_FALSE(owns_console()); }
#endif

}  // namespace
}  // namespace vorn
