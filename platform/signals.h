#pragma once
// Stopping cleanly on SIGINT, SIGTERM and SIGHUP. Once the handlers are installed, such a
// signal only records itself: long operations poll cancel_signal() and wind down (an export
// removes its staging directory), and the program then ends by the same signal with
// reraise_cancel_signal(), so a shell still sees the death by that signal.

namespace vorn {

// Installs the recording handlers for SIGINT, SIGTERM and SIGHUP. A signal the process
// ignores (SIGHUP under nohup, for one) stays ignored. Calling it again does nothing.
void install_cancel_signal_handlers();

// The first of those signals received since the handlers were installed, or 0.
int cancel_signal() noexcept;

// When a signal was recorded: restores its default action, unblocks it and raises it again,
// which ends the process. Returns when none was recorded.
void reraise_cancel_signal();

}  // namespace vorn
