// SPDX-License-Identifier: Apache-2.0
// <out-dir> made absolute with the Windows rules: a drive with a root, a UNC share or a
// verbatim prefix is kept as given; anything else, "\x" and "C:x" included, is joined to the
// current directory.

#include <gtest/gtest.h>

#include "decrypt/run.h"
#include "platform/forwarding_env.h"

namespace vorn {
namespace {

class CwdEnv final : public ForwardingEnv {
 public:
  CwdEnv() : ForwardingEnv(Env::system()) {}
  IoResult<std::string> current_dir() override {
    if (fails) return std::unexpected(IoError::of_kind(IoErrorKind::NotFound));
    return std::string("C:\\Users\\u");
  }
  bool fails = false;
};

TEST(WindowsAbsoluteOutDir, Table) {
  struct Case {
    std::string out_dir;
    bool cwd_fails;
    std::string expected;
  };
  const Case cases[] = {
      {"D:\\exports\\notes", false, "D:\\exports\\notes"},
      {"d:/exports/../x/./y", false, "d:/exports/../x/./y"},  // nothing is canonicalised
      {"\\\\nas\\share\\notes", false, "\\\\nas\\share\\notes"},
      {"\\\\?\\D:\\notes", false, "\\\\?\\D:\\notes"},
      {"\\\\?\\UNC\\nas\\share\\notes", false, "\\\\?\\UNC\\nas\\share\\notes"},
      {"notes", false, "C:\\Users\\u\\notes"},
      {".\\a\\..\\b", false, "C:\\Users\\u\\.\\a\\..\\b"},
      {"\\notes", false, "C:\\notes"},  // rooted without a drive: not absolute
      {"D:notes", false, "D:notes"},    // drive-relative: not absolute, and not joinable
      {"notes", true, "notes"},
      {"D:\\notes", true, "D:\\notes"},
  };
  CwdEnv env;
  for (const Case& c : cases) {
    env.fails = c.cwd_fails;
    EXPECT_EQ(absolute_out_dir(env, c.out_dir), c.expected) << c.out_dir;
  }
}

}  // namespace
}  // namespace vorn
