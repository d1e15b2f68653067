// SPDX-License-Identifier: Apache-2.0
#include "format/work_ahead.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <new>
#include <stdexcept>
#include <thread>
#include <vector>

namespace vorn {
namespace {

// Checks order, exception delivery and shutdown with closures that write to the test's locals.
// Plain locals suffice where wait() orders the worker's writes before the reads.
TEST(WorkAhead, RunsEachPieceBesideTheCallerInTurn) {
  WorkAhead ahead;
  std::thread::id worker;
  std::vector<int> done;
  for (int i = 0; i < 3; ++i) {
    ahead.start([&, i] {
      worker = std::this_thread::get_id();
      done.push_back(i);
    });
  }
  ahead.wait();
  EXPECT_EQ(done, (std::vector<int>{0, 1, 2}));
  // Holds only if a thread could be started; otherwise start() runs the closure on this thread.
  EXPECT_NE(worker, std::this_thread::get_id());
}

TEST(WorkAhead, WhatTheWorkThrowsIsThrownAtTheWaitAndTheWorkerGoesOn) {
  WorkAhead ahead;
  ahead.start([] { throw std::bad_alloc(); });
  EXPECT_THROW(ahead.wait(), std::bad_alloc);
  bool ran = false;
  // The first wait() took the stored exception, so this start() does not rethrow it.
  ahead.start([&] { ran = true; });
  EXPECT_NO_THROW(ahead.wait());
  EXPECT_TRUE(ran);
}

TEST(WorkAhead, EndingWaitsForTheWorkUnderWay) {
  std::atomic<bool> finished = false;
  {
    WorkAhead ahead;
    ahead.start([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      finished = true;
    });
  }
  EXPECT_TRUE(finished);
}

}  // namespace
}  // namespace vorn
