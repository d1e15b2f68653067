// SPDX-License-Identifier: Apache-2.0
#pragma once
// One piece of work at a time beside the caller: the export decrypts the next item here while
// it writes the current one. Only work on bytes already read is given to it (decryption,
// decoding); every Env call stays on the caller's thread, so their order is the same in every
// run. Where no thread can be started, the work runs inside start() on the caller's thread.

#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>

namespace vorn {

// Work on fewer bytes than this is done on the caller's thread: handing it over and waking the
// other thread would cost more than the work.
inline constexpr std::size_t kWorkAheadMinBytes = std::size_t{64} << 10;
// The next item is read ahead only while the current one holds at most this many bytes, so
// working ahead adds no more than this to the memory of one item at a time.
inline constexpr std::size_t kWorkAheadBudgetBytes = std::size_t{16} << 20;

class WorkAhead {
 public:
  WorkAhead();
  ~WorkAhead();  // waits for the work under way, then stops the thread
  WorkAhead(const WorkAhead&) = delete;
  WorkAhead& operator=(const WorkAhead&) = delete;

  // Starts `work` after waiting for the work before it.
  void start(std::function<void()> work);
  // Waits until the work started last has ended; what it threw is thrown here.
  void wait();

 private:
  void loop();

  std::mutex mutex_;
  std::condition_variable changed_;
  std::function<void()> work_;
  bool busy_ = false;
  bool closing_ = false;
  std::exception_ptr thrown_;
  std::thread thread_;
};

}  // namespace vorn
