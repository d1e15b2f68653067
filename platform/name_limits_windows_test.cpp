// SPDX-License-Identifier: Apache-2.0
#include "platform/name_limits.h"

#include <gtest/gtest.h>

#include <string>

namespace vorn::path {
namespace {

// Windows measures UTF-16 code units: a character outside the BMP is a surrogate pair.
TEST(NameLimits, WindowsCountsUtf16Units) {
  struct Case {
    std::string text;
    std::size_t units;
  };
  const Case cases[] = {
      {"", 0},
      {"a.md", 4},
      {"\xC3\xA9", 1},
      {"\xE6\x97\xA5", 1},
      {"\xF0\x9F\x98\x80", 2},
      {"e\xCC\x81", 2},
      {std::string(85, 'x') + "\xF0\x9F\x98\x80", 87},
  };
  for (const Case& c : cases) EXPECT_EQ(length_in_units(c.text), c.units) << c.text;
  EXPECT_EQ(path_max_units(), 32760u);
}

}  // namespace
}  // namespace vorn::path
