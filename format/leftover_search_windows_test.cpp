// SPDX-License-Identifier: Apache-2.0
// The search for leftovers on Windows, where a directory's lock is a named mutex held by a
// thread: another thread (as another process) meets it held, and the system releases it when
// its holder ends.
#include "format/leftover_search.h"

#include <gtest/gtest.h>

#include <array>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "platform/path.h"

namespace vorn {
namespace {

TEST(LeftoverSearchWindows, FindsTheUnheldDirectoryOfOursAndRemovesIt) {
  Env& env = Env::system();
  std::array<std::uint8_t, 8> random{};
  ASSERT_TRUE(env.random_bytes(random));
  std::string name = "vorn-leftover-test-";
  for (std::uint8_t b : random) name += static_cast<char>('a' + b % 26);
  const std::string root = path::join(env.temp_dir(), name);
  ASSERT_TRUE(env.create_dir(root, 0700));
  const std::string dead = path::join(root, "vorn-decrypt.staging-7-00000001");
  const std::string live = path::join(root, "vorn-decrypt.staging-7-00000002");
  const std::string other = path::join(root, "vorn-decrypt.staging-7");
  for (const std::string& dir : {dead, live, other}) ASSERT_TRUE(env.create_dir(dir, 0700));
  ASSERT_TRUE(env.create_dir_all(path::join(dead, "Work\\Deep"), 0700));
  ASSERT_TRUE(env.create_exclusive(path::join(dead, "Work\\Deep\\Plan.md"), 0600));

  // The live run: a thread that holds its directory's lock until it is told to end.
  std::promise<bool> held;
  std::promise<void> end;
  std::thread owner([&] {
    IoResult<std::unique_ptr<DirectoryHandle>> opened = env.open_directory(live);
    const bool locked = opened && (*opened)->try_lock().has_value();
    held.set_value(locked);
    end.get_future().wait();
  });
  ASSERT_TRUE(held.get_future().get());

  IoResult<std::vector<Leftover>> found = find_leftovers(env, root, is_staging_name);
  end.set_value();
  owner.join();
  ASSERT_TRUE(found.has_value()) << found.error().message();
  ASSERT_EQ(found->size(), 1u);
  EXPECT_EQ((*found)[0].path, dead);
  EXPECT_TRUE((*found)[0].held->owned_by_current_user().value_or(false));
  EXPECT_TRUE(remove_leftover(env, (*found)[0]));
  found->clear();  // the handle goes, and the directory with it
  EXPECT_FALSE(env.lstat(dead));
  EXPECT_TRUE(env.lstat(live));
  (void)env.remove_tree(root);
}

}  // namespace
}  // namespace vorn
