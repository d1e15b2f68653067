#pragma once
// Stopping cleanly on SIGINT, SIGTERM and SIGHUP. Once the handlers are installed, such a
// signal only records itself: long operations poll cancel_signal() or cancel_requested() and
// wind down (an export removes its staging directory, a key derivation stops at its next
// slice), and the program then ends by the same signal with reraise_cancel_signal(), so a
// shell still sees the death by that signal.

#include <atomic>

namespace vorn {

// Installs the recording handlers for SIGINT, SIGTERM and SIGHUP. A signal the process
// ignores (SIGHUP under nohup, for one) stays ignored. Calling it again does nothing.
void install_cancel_signal_handlers();

// A reader that went away (`| head`, `| true`) makes a write to standard output or error
// fail (EPIPE) instead of killing the process, so the run still cleans up. Call it first.
void ignore_broken_pipe();

// The first of those signals received since the handlers were installed, or 0.
int cancel_signal() noexcept;

// True once one of those signals was received: the flag a key derivation polls.
const std::atomic<bool>& cancel_requested() noexcept;

// When a signal was recorded: restores its default action, unblocks it and raises it again,
// which ends the process. Returns when none was recorded.
void reraise_cancel_signal();

}  // namespace vorn
