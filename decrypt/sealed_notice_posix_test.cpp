// SPDX-License-Identifier: Apache-2.0
#include "decrypt/sealed_notice.h"

#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <sstream>
#include <string>

#include "platform/forwarding_env.h"
#include "platform/path.h"
#include "tests/support/temp_dir.h"

namespace vorn {
namespace {

// Builds small vaults on the real file system and compares the whole text of the notice with the
// expected lines, so a changed word, an extra line or a swapped order fails. Each case gets its
// own vault below one temporary directory, a builder fills it, and notice() captures the output in
// a string stream. The failed listing comes from an environment that overrides that single call.
const std::string kCapturesLine =
    "vorn-decrypt: watch-dictated notes in captures/ cannot be opened here (sealed under a "
    "device-local key); recover them from inside the app on the device that made them\n";
const std::string kSharesLine =
    "vorn-decrypt: files shared into the app while locked in pending-shares/sealed/ cannot be "
    "opened here (sealed under a device-local key); recover them from inside the app on the "
    "device that made them\n";

// Listing a directory fails; everything else is real.
class UnlistableEnv final : public ForwardingEnv {
 public:
  UnlistableEnv() : ForwardingEnv(Env::system()) {}
  // stat still reaches the real system, so the directory passes the type check and the failure
  // comes from the listing alone.
  IoResult<std::vector<DirEntry>> list_dir(const std::string&) override {
    return std::unexpected(IoError::from_errno(EACCES));
  }
};

class SealedNoticeTest : public ::testing::Test {
 public:  // the case table's builders call dir() and file()
  void SetUp() override { ASSERT_TRUE(root_dir_.ok()); }

  // Each call uses the next number, v0, v1, v2, so the cases that share one fixture object never
  // see each other's files.
  std::string fresh_vault() {
    std::string name = "v";  // appended, not "v" + ...: GCC 12 -O3 raises a false -Wrestrict
    name += std::to_string(count_++);
    const std::string vault = path::join(root_, name);
    // EXPECT, since ASSERT returns without a value and cannot be used in a function that returns a
    // string.
    EXPECT_TRUE(Env::system().create_dir(vault, 0700).has_value());
    return vault;
  }
  void dir(const std::string& p) { ASSERT_TRUE(Env::system().create_dir_all(p, 0700).has_value()); }
  void file(const std::string& p) {
    ASSERT_TRUE(Env::system().create_exclusive(p, 0600).has_value()) << p;
  }
  std::string notice(const std::string& vault, Env& env = Env::system()) {
    std::ostringstream err;
    report_device_sealed_items(env, err, vault);
    return err.str();
  }

  test::TempDir root_dir_{"sealed-test"};
  // Bound to a member of the object above, so root_dir_ has to stay declared first: members are
  // initialised in declaration order.
  const std::string& root_ = root_dir_.path();
  int count_ = 0;
};

TEST_F(SealedNoticeTest, OneLinePerDirectoryThatHoldsAnything) {
  const struct {
    const char* what;
    std::function<void(SealedNoticeTest&, const std::string&)> make;
    std::string expected;
  } cases[] = {
      {"neither directory", [](SealedNoticeTest&, const std::string&) {}, ""},
      {"both empty",
       [](SealedNoticeTest& t, const std::string& v) {
         t.dir(v + "/captures");
         t.dir(v + "/pending-shares/sealed");
       },
       ""},
      {"a file in captures, empty shares",
       [](SealedNoticeTest& t, const std::string& v) {
         t.dir(v + "/captures");
         t.file(v + "/captures/a.bin");
         t.dir(v + "/pending-shares/sealed");
       },
       kCapturesLine},
      {"content in both, captures first",
       [](SealedNoticeTest& t, const std::string& v) {
         // Shares are created before captures, so the expected order cannot come from the order of
         // creation. An empty subdirectory is enough to count as an entry.
         t.dir(v + "/pending-shares/sealed/sub");
         t.dir(v + "/captures");
         t.file(v + "/captures/a.bin");
       },
       kCapturesLine + kSharesLine},
      {"only a dangling link in shares",
       [](SealedNoticeTest& t, const std::string& v) {
         t.dir(v + "/pending-shares/sealed");
         // The link's target does not exist, yet the link itself is an entry of the directory, and
         // that is all the notice looks for.
         ASSERT_EQ(::symlink("/nowhere", (v + "/pending-shares/sealed/x").c_str()), 0);
       },
       kSharesLine},
      {"a file named captures",
       [](SealedNoticeTest& t, const std::string& v) { t.file(v + "/captures"); }, ""},
      {"content in pending-shares but not in sealed",
       [](SealedNoticeTest& t, const std::string& v) {
         t.dir(v + "/pending-shares");
         t.file(v + "/pending-shares/x");
       },
       ""},
      {"captures a link to a full directory",
       [](SealedNoticeTest& t, const std::string& v) {
         t.dir(v + "/elsewhere");
         t.file(v + "/elsewhere/x");
         ASSERT_EQ(::symlink((v + "/elsewhere").c_str(), (v + "/captures").c_str()), 0);
       },
       kCapturesLine},
  };
  for (const auto& c : cases) {
    const std::string vault = fresh_vault();
    c.make(*this, vault);
    // The loop goes on after a mismatch, so the case's name is what tells which row failed.
    EXPECT_EQ(notice(vault), c.expected) << c.what;
  }
}

TEST_F(SealedNoticeTest, AnUnreadableListingIsSkippedSilently) {
  const std::string vault = fresh_vault();
  dir(vault + "/captures");
  // With an entry present the real environment would give the captures line, so empty output can
  // only come from the failed listing.
  file(vault + "/captures/a.bin");
  UnlistableEnv env;
  EXPECT_EQ(notice(vault, env), "");
}

}  // namespace
}  // namespace vorn
