// SPDX-License-Identifier: Apache-2.0
#pragma once
// Tests that compare this program with an independent implementation (an oracle: Node and
// the packages of tools/) for tests only. A developer without the oracle sees such a test
// skipped with a message; the test command sets VORN_REQUIRE_ORACLES=1, and there a missing
// oracle fails the test, so coverage is never lost in silence.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

namespace vorn::test {

inline bool oracles_required() {
  const char* value = std::getenv("VORN_REQUIRE_ORACLES");
  return value != nullptr && std::string_view(value) == "1";
}

// What keeps the scripts of tools/ from running, with how to install it; empty when node
// and the installed packages are there.
inline std::string missing_node_tools() {
  if (std::system("command -v node >/dev/null 2>&1") != 0) {
    return "node is not installed (install it: apt-get install nodejs npm, or bash "
           "scripts/setup.sh)";
  }
  // npm ci writes this file once every package of tools/package.json is in place.
  const std::filesystem::path installed =
      std::filesystem::path(VORN_SOURCE_DIR) / "tools/node_modules/.package-lock.json";
  if (!std::filesystem::exists(installed)) {
    return "the Node packages of tools/ are not installed (install them: cd tools && npm ci, "
           "or bash scripts/setup.sh)";
  }
  return {};
}

}  // namespace vorn::test

// At the top of a test body or SetUp: skips the test when Node's tools are missing, or fails
// it when the test command requires every oracle.
#define VORN_NEED_NODE_TOOLS()                                                                  \
  do {                                                                                          \
    if (const std::string vorn_missing_tools = ::vorn::test::missing_node_tools();              \
        !vorn_missing_tools.empty()) {                                                          \
      if (::vorn::test::oracles_required()) {                                                   \
        GTEST_FAIL() << vorn_missing_tools << "; VORN_REQUIRE_ORACLES=1 requires every oracle"; \
      }                                                                                         \
      GTEST_SKIP() << vorn_missing_tools;                                                       \
    }                                                                                           \
  } while (false)
