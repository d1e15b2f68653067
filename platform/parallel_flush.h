// SPDX-License-Identifier: Apache-2.0
#pragma once
// Flushes many files and directories at once, for Env::sync_tree. One flush after another
// makes each pay its own journal commit and cache flush; a few threads waiting together let
// the file system commit them as a group. Items come through a short queue, so a tree of any
// size costs the same memory. Built on std::thread only; the system calls are the caller's.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/io_error.h"

namespace vorn {

struct FlushItem {
  std::string path;
  bool directory = false;
};

class ParallelFlush {
 public:
  using Flush = std::function<IoResult<void>(const FlushItem&)>;

  // Starts up to `threads` workers that call `flush` on each item added. Where no thread can
  // be started, add() flushes on the caller's thread.
  ParallelFlush(std::size_t threads, Flush flush);
  ~ParallelFlush();  // waits like finish()
  ParallelFlush(const ParallelFlush&) = delete;
  ParallelFlush& operator=(const ParallelFlush&) = delete;

  // Queues one item, waiting while the queue is full. False once a flush has failed: the
  // caller stops adding, since finish() will report that failure.
  bool add(FlushItem item);
  // Waits until every item added has been flushed; the first failure, if any.
  IoResult<void> finish();

 private:
  void work();

  Flush flush_;
  std::mutex mutex_;
  std::condition_variable has_work_;
  std::condition_variable has_room_;
  std::deque<FlushItem> queue_;
  std::size_t capacity_;
  bool closing_ = false;
  std::optional<IoError> failure_;
  std::vector<std::thread> workers_;
};

}  // namespace vorn
