// SPDX-License-Identifier: Apache-2.0
#pragma once
// The one way long work learns that it should stop: the key derivation, the container reader
// and the export each ask a token at their own checkpoints and wind down when it answers
// true. The signal handlers set the program's token (platform/signals.h); tests hand in
// tokens of their own.

#include <atomic>

namespace vorn {

class CancelToken {
 public:
  virtual ~CancelToken() = default;
  // True once the work should stop. Asked from any thread, often (every 64 KiB chunk, every
  // slice of a derivation): it must stay cheap and must not block.
  virtual bool cancelled() const noexcept = 0;
};

// A token nobody cancels.
const CancelToken& never_cancelled() noexcept;

// A token cancelled by a call, from any thread.
class CancelFlag final : public CancelToken {
 public:
  bool cancelled() const noexcept override { return set_.load(std::memory_order_relaxed); }
  void cancel() noexcept { set_.store(true, std::memory_order_relaxed); }

 private:
  std::atomic<bool> set_{false};
};

}  // namespace vorn
