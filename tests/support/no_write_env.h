// SPDX-License-Identifier: Apache-2.0
#pragma once
// For tests: an Env that reads the real disk and fails the test at any call that would
// change it; the call is not made. Wrap it in the env under test to prove that nothing at
// all is written.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "platform/forwarding_env.h"

namespace vorn::test {

class NoWriteEnv final : public ForwardingEnv {
 public:
  explicit NoWriteEnv(Env& inner) : ForwardingEnv(inner) {}

  IoResult<std::unique_ptr<WritableFile>> create_exclusive(const std::string& path,
                                                           std::uint32_t) override {
    return reached("create_exclusive", path);
  }
  IoResult<void> remove_file(const std::string& path) override {
    return reached("remove_file", path);
  }
  IoResult<void> create_dir(const std::string& path, std::uint32_t) override {
    return reached("create_dir", path);
  }
  IoResult<void> create_dir_all(const std::string& path, std::uint32_t) override {
    return reached("create_dir_all", path);
  }
  IoResult<void> remove_tree(const std::string& path) override {
    return reached("remove_tree", path);
  }
  IoResult<void> rename_no_replace(const std::string& from, const std::string&) override {
    return reached("rename_no_replace", from);
  }
  IoResult<void> rename_no_replace_unsynced(const std::string& from, const std::string&) override {
    return reached("rename_no_replace_unsynced", from);
  }
  IoResult<void> rename_replacing(const std::string& from, const std::string&) override {
    return reached("rename_replacing", from);
  }
  IoResult<void> link_no_replace(const std::string& existing, const std::string&) override {
    return reached("link_no_replace", existing);
  }
  IoResult<void> sync_tree(const std::string& dir) override { return reached("sync_tree", dir); }
  IoResult<void> sync_dir(const std::string& dir) override { return reached("sync_dir", dir); }
  IoResult<void> set_modified_time(const std::string& path, std::int64_t, std::uint32_t) override {
    return reached("set_modified_time", path);
  }

  int writes = 0;

 private:
  std::unexpected<IoError> reached(const char* call, const std::string& path) {
    ++writes;
    ADD_FAILURE() << call << " reached the disk: " << path;
    return std::unexpected(IoError::of_kind(IoErrorKind::Other));
  }
};

}  // namespace vorn::test
