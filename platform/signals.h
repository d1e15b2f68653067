// SPDX-License-Identifier: Apache-2.0
#pragma once
// Stopping cleanly on every catchable signal that would end the process (SIGINT, SIGTERM,
// SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU; on Windows the
// console's Ctrl+C, Ctrl+Break, close, log-off and shut-down events). Once the handlers are
// installed, such a signal only records itself and cancels signal_cancel_token(): long operations
// ask it and wind down (an export removes its staging directory, a key derivation stops at its next
// slice), and the program then ends by the same signal with reraise_cancel_signal(), so a
// shell still sees the death by that signal.

#include "platform/cancel_token.h"

namespace vorn {

// Installs the recording handlers for those signals. A signal the process ignores (SIGHUP
// under nohup, for one) stays ignored. Calling it again does nothing.
void install_cancel_signal_handlers();

// A reader that went away (`| head`, `| true`) makes a write to standard output or error
// fail (EPIPE) instead of killing the process, and a write past the file-size limit fails
// (EFBIG) instead of SIGXFSZ ending it, so the run still cleans up. Call it first.
void ignore_broken_pipe();

// Cancelled once one of those signals was received since the handlers were installed.
const CancelToken& signal_cancel_token() noexcept;

// When a signal was recorded: restores its default action, unblocks it and raises it again,
// which ends the process. Returns when none was recorded.
void reraise_cancel_signal();

}  // namespace vorn
