// SPDX-License-Identifier: Apache-2.0
#include "platform/name_limits.h"

#include <gtest/gtest.h>

#include <string>

namespace vorn::path {
namespace {

// Linux measures bytes, whatever the characters.
TEST(NameLimits, LinuxCountsBytes) {
  struct Case {
    std::string text;
    std::size_t units;
  };
  // The letter e with a two-byte combining mark counts 3, though it shows as one character; the
  // last row is not valid UTF-8 and still counts its 2 bytes.
  const Case cases[] = {
      {"", 0},          {"a.md", 4},     {"\xE6\x97\xA5", 3}, {"\xF0\x9F\x98\x80", 4},
      {"e\xCC\x81", 3}, {"\xFF\xFE", 2},
  };
  for (const Case& c : cases) EXPECT_EQ(length_in_units(c.text), c.units) << c.text;
  EXPECT_EQ(path_max_units(), 4095u);
}

}  // namespace
}  // namespace vorn::path
