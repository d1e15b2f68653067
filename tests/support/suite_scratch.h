// SPDX-License-Identifier: Apache-2.0
#pragma once
// A scratch directory shared by every test of one suite, for suites that build something
// expensive once (a generated vault, a packed container) and then run many times beside it:
// made before the suite's first test, on a memory file system where there is one (the runs
// write thousands of small trees and sync every file), and removed after its last test.
// Each test needs Node's tools, which made the shared vault.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>

#include "tests/support/oracle.h"
#include "tests/support/temp_dir.h"

namespace vorn::test {

class SuiteScratchTest : public ::testing::Test {
 protected:
  // From the suite's SetUpTestSuite and TearDownTestSuite.
  static void make_suite_scratch(std::string_view label) {
    dir_ = std::make_unique<TempDir>(label, TempDir::Where::Memory);
  }
  static void drop_suite_scratch() { dir_.reset(); }

  static const std::string& suite_scratch() { return dir_->path(); }

  void SetUp() override {
    VORN_NEED_NODE_TOOLS();
    ASSERT_TRUE(dir_ && dir_->ok());
  }

 private:
  inline static std::unique_ptr<TempDir> dir_;
};

}  // namespace vorn::test
