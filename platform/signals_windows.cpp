// Stopping cleanly on Windows: Ctrl+C, Ctrl+Break and the console window closing reach a
// console-control handler, which only records the event (as the POSIX signal handlers do);
// the work polls the flag and winds down, then the process ends as Ctrl+C ends it.

#include <windows.h>

#include <atomic>
#include <csignal>

#include "platform/signals.h"

namespace vorn {
namespace {

std::atomic<int> g_received{0};
CancelFlag g_cancel;
bool g_installed = false;

// The exit status of a process ended by Ctrl+C (STATUS_CONTROL_C_EXIT).
constexpr UINT kControlCExit = 0xC000013Au;

BOOL WINAPI record_control(DWORD event) {
  int signal_number = 0;
  switch (event) {
    case CTRL_C_EVENT: signal_number = SIGINT; break;
    case CTRL_BREAK_EVENT: signal_number = SIGBREAK; break;
    case CTRL_CLOSE_EVENT: signal_number = SIGTERM; break;
    default: return FALSE;  // log-off and shut-down: the system's way
  }
  int none = 0;
  g_received.compare_exchange_strong(none, signal_number);
  g_cancel.cancel();
  return TRUE;
}

}  // namespace

void install_cancel_signal_handlers() {
  if (g_installed) return;
  g_installed = true;
  SetConsoleCtrlHandler(record_control, TRUE);
}

void ignore_broken_pipe() {}  // Windows has no SIGPIPE: a write to a closed pipe just fails

const CancelToken& signal_cancel_token() noexcept { return g_cancel; }

void reraise_cancel_signal() {
  if (g_received.load() == 0) return;
  ExitProcess(kControlCExit);
}

}  // namespace vorn
