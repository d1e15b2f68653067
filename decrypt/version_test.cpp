// SPDX-License-Identifier: Apache-2.0
#include "decrypt/version.h"

#include <gtest/gtest.h>

#include "vorn/build_info.h"

namespace vorn {
namespace {

// Pins the exact version text for a known, an `unknown` and an empty commit, then checks that this
// build's own text starts with a version that is not empty.
TEST(VersionText, CommitLineOnlyWhenKnown) {
  EXPECT_EQ(version_text("1.2.3", "0123abcd"), "vorn-decrypt 1.2.3\ncommit 0123abcd\n");
  EXPECT_EQ(version_text("1.2.3", "unknown"), "vorn-decrypt 1.2.3\n");
  EXPECT_EQ(version_text("1.2.3", ""), "vorn-decrypt 1.2.3\n");
}

TEST(VersionText, ThisBuildNamesTheProjectVersion) {
  EXPECT_TRUE(version_text().starts_with("vorn-decrypt " + std::string(kVersion) + "\n"));
  EXPECT_FALSE(kVersion.empty());
}

}  // namespace
}  // namespace vorn
