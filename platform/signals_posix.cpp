// SPDX-License-Identifier: Apache-2.0
#include "platform/signals.h"

#include <signal.h>

#include <atomic>

namespace vorn {
namespace {

volatile sig_atomic_t g_received = 0;
// Set by the handler, which only a lock-free atomic allows.
CancelFlag g_cancel;
static_assert(std::atomic<bool>::is_always_lock_free);
bool g_installed = false;

extern "C" void record_signal(int signal_number) {
  if (g_received == 0) g_received = signal_number;
  g_cancel.cancel();
}

// Every signal whose default action ends the process and that a handler may catch. SIGPIPE
// and SIGXFSZ are ignored instead (a failed write is reported like any other); SIGKILL and
// SIGSTOP cannot be caught; SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT and SIGTRAP mean the
// program itself went wrong, and it must not go on running to clean up.
constexpr int kCancelSignals[] = {SIGINT,  SIGTERM, SIGHUP,    SIGQUIT, SIGUSR1,
                                  SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU};

}  // namespace

void install_cancel_signal_handlers() {
  if (g_installed) return;
  g_installed = true;
  for (int signal_number : kCancelSignals) {
    struct sigaction previous {};
    if (::sigaction(signal_number, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN) {
      continue;
    }
    struct sigaction action {};
    action.sa_handler = record_signal;
    ::sigemptyset(&action.sa_mask);
    // No SA_RESTART: a call that blocks (an open or a read that waits) returns EINTR, and
    // the platform layer then fails it instead of waiting on; the work polls the flag.
    action.sa_flags = 0;
    ::sigaction(signal_number, &action, nullptr);
  }
}

void ignore_broken_pipe() {
  struct sigaction action {};
  action.sa_handler = SIG_IGN;
  ::sigemptyset(&action.sa_mask);
  ::sigaction(SIGPIPE, &action, nullptr);
  // A write beyond the file-size limit (ulimit -f) then fails with EFBIG, which the export
  // reports and cleans up after, instead of the process dying by SIGXFSZ.
  ::sigaction(SIGXFSZ, &action, nullptr);
}

const CancelToken& signal_cancel_token() noexcept { return g_cancel; }

void reraise_cancel_signal() {
  const int signal_number = g_received;
  if (signal_number == 0) return;
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  ::sigemptyset(&action.sa_mask);
  ::sigaction(signal_number, &action, nullptr);
  sigset_t unblock;
  ::sigemptyset(&unblock);
  ::sigaddset(&unblock, signal_number);
  ::sigprocmask(SIG_UNBLOCK, &unblock, nullptr);
  ::raise(signal_number);
}

}  // namespace vorn
