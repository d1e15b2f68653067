// SPDX-License-Identifier: Apache-2.0
// The flushes of a tree issued together: every item flushed once, the first failure reported
// and the rest given up, several flushes in flight at once, and the caller's thread used where
// no worker runs.

#include "platform/parallel_flush.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>

namespace vorn {
namespace {

TEST(ParallelFlush, EveryItemIsFlushedOnceAndTheFirstFailureIsReported) {
  const struct {
    std::size_t threads;
    int items;
    int failing;  // the item whose flush fails, or -1
  } cases[] = {
      {0, 0, -1},   {0, 50, -1},   {0, 50, 7},  // no worker: the caller's thread flushes
      {1, 300, -1}, {4, 300, -1},  {16, 1, -1},     {16, 1000, -1},
      {1, 300, 0},  {4, 300, 150}, {16, 1000, 999},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.threads) + " threads, " + std::to_string(c.items) +
                 " items, failing " + std::to_string(c.failing));
    std::mutex mutex;
    std::map<std::string, int> flushed;
    const std::thread::id caller = std::this_thread::get_id();
    std::atomic<int> on_caller{0};
    ParallelFlush flushes(c.threads, [&](const FlushItem& item) -> IoResult<void> {
      if (std::this_thread::get_id() == caller) ++on_caller;
      std::lock_guard lock(mutex);
      ++flushed[item.path];
      if (item.path == std::to_string(c.failing)) {
        return std::unexpected(IoError::of_kind(IoErrorKind::Unsupported));
      }
      return {};
    });
    int added = 0;
    for (int i = 0; i < c.items; ++i) {
      if (!flushes.add(FlushItem{std::to_string(i), i % 3 == 0})) break;
      ++added;
    }
    const IoResult<void> finished = flushes.finish();
    for (const auto& [path, times] : flushed) EXPECT_EQ(times, 1) << path;
    if (!flushed.empty()) {
      EXPECT_EQ(on_caller.load() > 0, c.threads == 0);
    }
    if (c.failing < 0) {
      EXPECT_TRUE(finished.has_value());
      EXPECT_EQ(added, c.items);
      EXPECT_EQ(flushed.size(), static_cast<std::size_t>(c.items));
    } else {
      ASSERT_FALSE(finished.has_value());
      EXPECT_EQ(finished.error().kind, IoErrorKind::Unsupported);
      EXPECT_EQ(flushed.count(std::to_string(c.failing)), 1u);
      // Items after the failure are given up: once it is seen, no more are taken.
      if (c.threads == 0) {
        EXPECT_EQ(added, c.failing);
      }
    }
  }
}

// The point of the threads: flushes wait together. Each flush holds until a second one is in
// flight (or gives up after a long while, so a pool that runs one at a time fails instead of
// hanging).
TEST(ParallelFlush, SeveralFlushesAreInFlightAtOnce) {
  std::mutex mutex;
  std::condition_variable changed;
  int in_flight = 0, most = 0;
  ParallelFlush flushes(4, [&](const FlushItem&) -> IoResult<void> {
    std::unique_lock lock(mutex);
    most = std::max(most, ++in_flight);
    changed.notify_all();
    changed.wait_for(lock, std::chrono::seconds(20), [&] { return most >= 2; });
    --in_flight;
    return {};
  });
  for (int i = 0; i < 8; ++i) ASSERT_TRUE(flushes.add(FlushItem{std::to_string(i), false}));
  ASSERT_TRUE(flushes.finish().has_value());
  EXPECT_GE(most, 2);
}

}  // namespace
}  // namespace vorn
