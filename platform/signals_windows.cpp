// SPDX-License-Identifier: Apache-2.0
// Stopping cleanly on Windows: Ctrl+C, Ctrl+Break, the console window closing, the user
// logging off and the system shutting down reach a console-control handler, which records the
// event (as the POSIX signal handlers do); the work polls the flag and winds down, then the
// process ends as Ctrl+C ends it.
//
// Close, log-off and shut-down end the process as soon as the handler returns (and after a
// few seconds in any case), so for those the handler waits until reraise_cancel_signal() says
// the clean-up is done, or until shortly before the system's own deadline. Log-off and
// shut-down reach a console program only where no window of its own receives them first.

#include <windows.h>

#include <atomic>
#include <csignal>

#include "platform/signals.h"

namespace vorn {
namespace {

std::atomic<int> g_received{0};
CancelFlag g_cancel;
bool g_installed = false;
// Set by reraise_cancel_signal() once the run has cleaned up.
HANDLE g_cleaned_up = nullptr;

// The exit status of a process ended by Ctrl+C (STATUS_CONTROL_C_EXIT).
constexpr UINT kControlCExit = 0xC000013Au;
// The system ends a process this long after a close event (5 s by default), after log-off or
// shut-down events somewhat later; the handler gives the clean-up most of the shorter span.
constexpr DWORD kCleanUpWaitMs = 4500;

BOOL WINAPI record_control(DWORD event) {
  int signal_number = 0;
  bool ends_on_return = false;
  switch (event) {
    case CTRL_C_EVENT:
      signal_number = SIGINT;
      break;
    case CTRL_BREAK_EVENT:
      signal_number = SIGBREAK;
      break;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      signal_number = SIGTERM;
      ends_on_return = true;
      break;
    default:
      return FALSE;
  }
  int none = 0;
  g_received.compare_exchange_strong(none, signal_number);
  g_cancel.cancel();
  if (ends_on_return && g_cleaned_up != nullptr) WaitForSingleObject(g_cleaned_up, kCleanUpWaitMs);
  return TRUE;
}

}  // namespace

void install_cancel_signal_handlers() {
  if (g_installed) return;
  g_installed = true;
  g_cleaned_up = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  SetConsoleCtrlHandler(record_control, TRUE);
}

void ignore_broken_pipe() {}  // Windows has no SIGPIPE, nor a file-size signal

const CancelToken& signal_cancel_token() noexcept { return g_cancel; }

void reraise_cancel_signal() {
  if (g_received.load() == 0) return;
  if (g_cleaned_up != nullptr) SetEvent(g_cleaned_up);
  ExitProcess(kControlCExit);
}

}  // namespace vorn
