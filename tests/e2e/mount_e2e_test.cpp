// SPDX-License-Identifier: Apache-2.0
// The built program where mounts change what paths mean (the test command runs as root, so
// these mount; without root they fail and say so): --check of a container with a temporary
// directory that has no room or cannot be written, which it leaves exactly as it was; and
// a destination reached through a bind mount of the vault, which is refused with nothing
// written inside the vault. (A staging directory removed mid-run: staging_e2e_test.cpp.)
// Vaults come from tools/vaultgen; skipped without node.

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/files.h"
#include "tests/support/node_tool.h"
#include "tests/support/oracle.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tree_walk.h"

namespace vorn::test {
namespace {

// A mount made for one test, detached again when it ends.
class Mount {
 public:
  Mount(const std::string& source, const std::string& target, const char* type, unsigned long flags,
        const std::string& options)
      : target_(target) {
    if (::mount(source.c_str(), target.c_str(), type, flags,
                options.empty() ? nullptr : options.c_str()) == 0) {
      mounted_ = true;
    } else {
      error_ = std::strerror(errno);
    }
  }
  ~Mount() {
    if (mounted_) ::umount2(target_.c_str(), MNT_DETACH);
  }
  Mount(const Mount&) = delete;
  Mount& operator=(const Mount&) = delete;
  bool mounted() const { return mounted_; }
  const std::string& error() const { return error_; }

 private:
  std::string target_;
  bool mounted_ = false;
  std::string error_;
};

// Everything about a directory and below it: each entry's type, mode, times and bytes, and
// the directory's own times and names (an entry made and removed again moves them).
std::map<std::string, std::string> state_of(const std::string& root) {
  std::map<std::string, std::string> state;
  const auto describe = [](const TreeEntry& e) {
    return std::string(1, e.type) + " " + std::to_string(e.mode) + " " + std::to_string(e.mtime_s) +
           "." + std::to_string(e.mtime_ns) + " " + std::to_string(e.ctime_s) + "." +
           std::to_string(e.ctime_ns) + " " + e.content;
  };
  const std::optional<TreeEntry> top = root_entry(root);
  if (!top) return {{".", "unreadable"}};
  state["."] = describe(*top);
  const auto entries = walk_tree(root);
  if (!entries) return {{".", "unlistable"}};
  for (const TreeEntry& e : *entries) state[e.path] = describe(e);
  return state;
}

class MountE2e : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) {
      FAIL() << "the mount tests need root (the test command runs as root), and this runs as "
                "uid "
             << ::geteuid();
    }
    VORN_NEED_NODE_TOOLS();
    ASSERT_TRUE(scratch_.ok());
  }

  ProcessResult run(std::vector<std::string> args, const std::string& tmpdir) {
    ProcessOptions options;
    options.args = std::move(args);
    options.stdin_bytes = "pw\n";
    options.working_dir = scratch_.path();
    options.env["TMPDIR"] = tmpdir;
    return run_process(VORN_DECRYPT_BINARY, options);
  }

  // A vault with 20 attachments of 20 KB: its container is far larger than 64 KiB.
  std::string vault() {
    const std::string at = scratch_.at("vault");
    const ToolRun made = generate_vault(
        {"--password", "pw", "--out", at, "--seed", "6", "--generation", "NTV8", "--content",
         "bulk", "--notes", "40", "--attachments", "20", "--attachment-bytes", "20000"});
    EXPECT_EQ(made.exit_code, 0) << made.err;
    return at;
  }

  TempDir scratch_{"mount-e2e"};
};

// The temporary directory is a tmpfs of 64 KiB, or one mounted read-only: a check of a
// sound container succeeds, with the counts an export gives, and the directory is exactly as
// it was (no entry, not even one made and removed again).
TEST_F(MountE2e, ACheckOfAContainerLeavesATinyOrReadOnlyTemporaryDirectoryUntouched) {
  const std::string source = vault();
  const std::string container = scratch_.at("vault.vorn-backup");
  const ToolRun packed = pack_container(source, container);
  ASSERT_EQ(packed.exit_code, 0) << packed.err;
  struct stat info {};
  ASSERT_EQ(::stat(container.c_str(), &info), 0);
  ASSERT_GT(info.st_size, 4 * 65'536);

  const std::string roomy = scratch_.at("roomy-tmp");
  ASSERT_EQ(::mkdir(roomy.c_str(), 0700), 0);
  const ProcessResult exported = run({container, scratch_.at("out")}, roomy);
  ASSERT_EQ(exported.exit_code, 0) << exported.err;
  const std::string counts = exported.err.substr(exported.err.find("vorn-decrypt: exported "));

  const struct {
    const char* what;
    unsigned long flags;
  } cases[] = {{"a 64 KiB tmpfs", 0}, {"a read-only tmpfs", MS_RDONLY}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string tmp = scratch_.at(std::string("tmp-") + (c.flags ? "ro" : "tiny"));
    ASSERT_EQ(::mkdir(tmp.c_str(), 0700), 0);
    const Mount mount("vorn-check-tmp", tmp, "tmpfs", c.flags, "size=64k,mode=0700");
    ASSERT_TRUE(mount.mounted()) << "mount -t tmpfs on " << tmp << ": " << mount.error();
    const auto before = state_of(tmp);
    const auto container_before = slurp(container);

    const ProcessResult checked = run({"--check", container}, tmp);
    EXPECT_EQ(checked.exit_code, 0) << checked.err;
    EXPECT_EQ(checked.out, "");
    EXPECT_NE(checked.err.find("vorn-decrypt: checked " +
                               counts.substr(std::string("vorn-decrypt: exported ").size())),
              std::string::npos)
        << checked.err;
    EXPECT_EQ(state_of(tmp), before);
    EXPECT_EQ(slurp(container), container_before);
  }
}

// The vault bind-mounted elsewhere: a destination below the mount is inside the vault,
// whatever its path says. The run is refused before anything is made, and the vault is
// exactly as it was.
TEST_F(MountE2e, ADestinationThroughABindMountOfTheVaultIsRefused) {
  const std::string source = vault();
  const std::string bound = scratch_.at("bound");
  ASSERT_EQ(::mkdir(bound.c_str(), 0700), 0);
  const Mount mount(source, bound, nullptr, MS_BIND, "");
  ASSERT_TRUE(mount.mounted()) << "mount --bind " << source << " " << bound << ": "
                               << mount.error();
  const std::string tmp = scratch_.at("tmp");
  ASSERT_EQ(::mkdir(tmp.c_str(), 0700), 0);

  for (const std::string& destination : {bound + "/out", bound + "/notes/deeper/out"}) {
    SCOPED_TRACE(destination);
    const auto before = state_of(source);
    const ProcessResult result = run({source, destination}, tmp);
    EXPECT_EQ(result.exit_code, 1) << result.err;
    EXPECT_NE(result.err.find("vorn-decrypt: export failed: "), std::string::npos) << result.err;
    EXPECT_EQ(result.err.find("exported"), std::string::npos) << result.err;
    EXPECT_EQ(state_of(source), before);
    EXPECT_TRUE(dir_names(tmp).empty());
  }
}

}  // namespace
}  // namespace vorn::test
