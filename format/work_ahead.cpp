// SPDX-License-Identifier: Apache-2.0
#include "format/work_ahead.h"

#include <system_error>
#include <utility>

namespace vorn {

// Hands one closure at a time to a single worker thread through work_ and busy_, guarded by
// mutex_. start() sets busy_, loop() clears it once the closure has ended, and wait() and the
// destructor block until then. Both sides sleep on the same condition variable.
WorkAhead::WorkAhead() {
  try {
    thread_ = std::thread([this] { loop(); });
  } catch (const std::system_error&) {
    // No thread: start() runs the work itself.
  }
}

WorkAhead::~WorkAhead() {
  if (!thread_.joinable()) return;
  {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return !busy_; });
    closing_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

void WorkAhead::start(std::function<void()> work) {
  // Rethrows what the previous work threw; the new work is then dropped, not queued.
  wait();
  if (!thread_.joinable()) {
    work();
    return;
  }
  {
    std::lock_guard lock(mutex_);
    work_ = std::move(work);
    busy_ = true;
  }
  changed_.notify_all();
}

void WorkAhead::wait() {
  std::exception_ptr thrown;
  {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return !busy_; });
    thrown = std::exchange(thrown_, nullptr);
  }
  if (thrown) std::rethrow_exception(thrown);
}

void WorkAhead::loop() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return busy_ || closing_; });
    if (!busy_) return;
    std::function<void()> work = std::move(work_);
    work_ = nullptr;
    lock.unlock();
    std::exception_ptr thrown;
    try {
      work();
    } catch (...) {
      thrown = std::current_exception();
    }
    // Destroys the closure and its captures before busy_ clears, so they are gone when wait()
    // returns.
    work = nullptr;
    lock.lock();
    thrown_ = thrown;
    busy_ = false;
    changed_.notify_all();
  }
}

}  // namespace vorn
