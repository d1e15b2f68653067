// SPDX-License-Identifier: Apache-2.0
// A broken invariant stops the program with its one line (in a child process: a death test).
#include "platform/check.h"

#include <gtest/gtest.h>

namespace vorn {
namespace {

TEST(CheckDeathTest, ABrokenInvariantAbortsWithItsLine) {
  EXPECT_DEATH(internal_error("the pool is empty"),
               "^vorn-decrypt: internal error: the pool is empty\n$");
  EXPECT_DEATH(internal_error("SHAKE open", "Out of core"),
               "^vorn-decrypt: internal error: SHAKE open: Out of core\n$");
  EXPECT_DEATH(check_invariant(false, "absorb after squeeze"),
               "^vorn-decrypt: internal error: absorb after squeeze\n$");
  check_invariant(true, "never printed");  // a holding invariant does nothing
}

}  // namespace
}  // namespace vorn
