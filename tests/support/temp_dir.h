// SPDX-License-Identifier: Apache-2.0
#pragma once
// A fresh scratch directory, removed with everything in it when the owner goes. Made through
// the real Env under the system's temporary directory (TMPDIR where it is set), with a
// random name created exclusively, so parallel test programs never share one.

#include <string>
#include <string_view>

namespace vorn::test {

class TempDir {
 public:
  // Where the directory is made: Memory prefers /dev/shm, for tests that write thousands of
  // small trees or sync every file, and falls back to the temporary directory.
  enum class Where { Temp, Memory };

  explicit TempDir(std::string_view label = "test", Where where = Where::Temp);
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  bool ok() const { return !path_.empty(); }
  const std::string& path() const { return path_; }
  std::string at(std::string_view relative) const;

 private:
  std::string path_;
};

}  // namespace vorn::test
