// SPDX-License-Identifier: Apache-2.0
#include "platform/parallel_flush.h"

#include <system_error>
#include <utility>

namespace vorn {

// Passes items from add() through a bounded queue to worker threads, which call flush_ outside the
// lock so that flushes can overlap. The queue holds four items per requested thread, 16 for 4
// threads. After the first failure add() returns false and workers discard what is still queued;
// finish() closes the queue, joins the workers and reports that failure.
ParallelFlush::ParallelFlush(std::size_t threads, Flush flush)
    : flush_(std::move(flush)), capacity_(threads * 4) {
  workers_.reserve(threads);
  for (std::size_t i = 0; i < threads; ++i) {
    try {
      workers_.emplace_back([this] { work(); });
    } catch (const std::system_error&) {
      break;  // the workers started so far share the queue; none at all flushes inline
    }
  }
}

ParallelFlush::~ParallelFlush() { (void)finish(); }

bool ParallelFlush::add(FlushItem item) {
  if (workers_.empty()) {
    if (failure_) return false;
    if (IoResult<void> flushed = flush_(item); !flushed) failure_ = flushed.error();
    return !failure_;
  }
  std::unique_lock lock(mutex_);
  has_room_.wait(lock, [&] { return queue_.size() < capacity_ || failure_; });
  if (failure_) return false;
  queue_.push_back(std::move(item));
  has_work_.notify_one();
  return true;
}

IoResult<void> ParallelFlush::finish() {
  {
    std::lock_guard lock(mutex_);
    closing_ = true;
  }
  has_work_.notify_all();
  for (std::thread& worker : workers_) worker.join();
  // Once emptied, a second finish(), such as the destructor's, joins nothing. With the workers
  // gone, failure_ can be read without the lock.
  workers_.clear();
  if (failure_) return std::unexpected(*failure_);
  return {};
}

void ParallelFlush::work() {
  for (;;) {
    FlushItem item;
    {
      std::unique_lock lock(mutex_);
      has_work_.wait(lock, [&] { return !queue_.empty() || closing_; });
      // Closing alone does not end a worker: items still queued are taken first.
      if (queue_.empty()) return;
      item = std::move(queue_.front());
      queue_.pop_front();
      if (failure_) {
        has_room_.notify_one();
        continue;  // drained unflushed: the run fails anyway
      }
    }
    has_room_.notify_one();
    IoResult<void> flushed = flush_(item);
    if (!flushed) {
      std::lock_guard lock(mutex_);
      if (!failure_) failure_ = flushed.error();
      has_room_.notify_all();
    }
  }
}

}  // namespace vorn
