// SPDX-License-Identifier: Apache-2.0
#include "platform/terminal.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include "platform/first_line.h"
#include "platform/signals.h"

namespace vorn {
namespace {

// While a line is typed, every catchable signal whose default action ends the process (the
// program ignores SIGPIPE and SIGXFSZ) gets a handler that puts the terminal mode back before
// the signal takes its usual course. Stopping (Ctrl-Z) puts the mode back before the process
// stops; continuing (fg, bg) turns echo off again, whoever changed the mode meanwhile (a shell
// restores its own when a job stops), and the read goes on.
constexpr int kStopSignal = SIGTSTP;
constexpr int kContinueSignal = SIGCONT;
constexpr int kHandledSignals[] = {SIGINT,  SIGTERM, SIGHUP,      SIGQUIT,
                                   SIGUSR1, SIGUSR2, SIGALRM,     SIGVTALRM,
                                   SIGPROF, SIGXCPU, kStopSignal, kContinueSignal};
constexpr std::size_t kSignalCount = sizeof(kHandledSignals) / sizeof(kHandledSignals[0]);

// What the handlers restore and re-apply. Written before any handler is installed, read only
// by them.
int g_terminal_fd = -1;
struct termios g_saved_mode;
struct termios g_quiet_mode;
// Set while echo should be off: a continue after the reader finished must not turn it off.
volatile sig_atomic_t g_echo_off = 0;
// The action SIGTSTP had before the reader took it: taken again while the process stops.
struct sigaction g_stop_previous;
// The actions the handled signals had before the reader took them, in kHandledSignals' order.
struct sigaction g_previous_actions[kSignalCount];
// Set when an ending signal met a handler of the program's own (one that records it and lets
// the run clean up): the read then ends as interrupted instead of the process.
volatile sig_atomic_t g_interrupted = 0;

// Whether the action was a plain handler of the program's own, not a default or ignore.
bool is_own_handler(const struct sigaction& action) {
  return !(action.sa_flags & SA_SIGINFO) && action.sa_handler != SIG_DFL &&
         action.sa_handler != SIG_IGN;
}

extern "C" void restore_mode_and_reraise(int signal_number) {
  const int saved_errno = errno;
  g_echo_off = 0;
  tcsetattr(g_terminal_fd, TCSANOW, &g_saved_mode);
  // A handler of the program's own was there before (the run has made something it must
  // remove): it is told, and the read ends as interrupted.
  for (std::size_t i = 0; i < kSignalCount; ++i) {
    if (kHandledSignals[i] == signal_number && is_own_handler(g_previous_actions[i])) {
      g_previous_actions[i].sa_handler(signal_number);
      g_interrupted = 1;
      errno = saved_errno;
      return;
    }
  }
  const char line_break = '\n';
  [[maybe_unused]] ssize_t ignored = write(g_terminal_fd, &line_break, 1);
  // With the default action back, the re-raised signal is delivered as soon as this handler
  // returns (it is blocked until then) and ends the process the usual way.
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  sigemptyset(&default_action.sa_mask);
  sigaction(signal_number, &default_action, nullptr);
  raise(signal_number);
  errno = saved_errno;
}

extern "C" void turn_echo_off_again(int) {
  const int saved_errno = errno;
  if (g_echo_off != 0) tcsetattr(g_terminal_fd, TCSANOW, &g_quiet_mode);
  errno = saved_errno;
}

extern "C" void restore_mode_and_stop(int signal_number) {
  const int saved_errno = errno;
  if (g_echo_off != 0) tcsetattr(g_terminal_fd, TCSANOW, &g_saved_mode);
  // Stop the way the process would have without the reader: with the earlier action (the
  // default stops it), the signal unblocked and raised again. The process stops inside
  // raise(); on SIGCONT it returns here.
  struct sigaction ours {};
  sigaction(signal_number, &g_stop_previous, &ours);
  sigset_t unblock;
  sigemptyset(&unblock);
  sigaddset(&unblock, signal_number);
  sigprocmask(SIG_UNBLOCK, &unblock, nullptr);
  raise(signal_number);
  sigprocmask(SIG_BLOCK, &unblock, nullptr);
  sigaction(signal_number, &ours, nullptr);
  turn_echo_off_again(kContinueSignal);
  errno = saved_errno;
}

// Echo off for the lifetime of the object, with the ending signals routed through
// restore_mode_and_reraise and stop and continue through their handlers; the destructor puts
// mode and signal actions back.
class EchoOff {
 public:
  explicit EchoOff(int fd) : fd_(fd) {}
  EchoOff(const EchoOff&) = delete;
  EchoOff& operator=(const EchoOff&) = delete;

  IoResult<void> enter() {
    struct termios mode {};
    if (tcgetattr(fd_, &mode) != 0) return std::unexpected(IoError::from_errno(errno));
    struct termios quiet = mode;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHOE | ECHOK | ECHONL);
    g_terminal_fd = fd_;
    g_saved_mode = mode;
    g_quiet_mode = quiet;
    g_echo_off = 1;
    g_interrupted = 0;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    install_handlers();

    // TCSAFLUSH drops anything typed ahead of the prompt; it was shown in clear already.
    if (tcsetattr(fd_, TCSAFLUSH, &quiet) != 0) {
      const int error = errno;
      g_echo_off = 0;
      restore_handlers();
      return std::unexpected(IoError::from_errno(error));
    }
    active_ = true;
    return {};
  }

  ~EchoOff() {
    if (!active_) return;
    g_echo_off = 0;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    tcsetattr(fd_, TCSANOW, &g_saved_mode);
    restore_handlers();
  }

 private:
  void install_handlers() {
    sigset_t all_handled;
    sigemptyset(&all_handled);
    for (int signal_number : kHandledSignals) sigaddset(&all_handled, signal_number);
    for (std::size_t i = 0; i < kSignalCount; ++i) {
      const int signal_number = kHandledSignals[i];
      struct sigaction previous {};
      installed_[i] = false;
      if (sigaction(signal_number, nullptr, &previous) != 0) continue;
      // A signal the process ignores (nohup, a background job) stays ignored.
      if (previous.sa_handler == SIG_IGN && !(previous.sa_flags & SA_SIGINFO)) continue;
      struct sigaction action {};
      action.sa_mask = all_handled;
      // An ending signal that returns (to a handler of the program's own) must end the read:
      // no restart for it. Stopping and continuing resume the read.
      action.sa_flags =
          signal_number == kStopSignal || signal_number == kContinueSignal ? SA_RESTART : 0;
      if (signal_number == kContinueSignal) {
        action.sa_handler = turn_echo_off_again;
      } else if (signal_number == kStopSignal) {
        action.sa_handler = restore_mode_and_stop;
        // Continuing must reach the stop handler's own re-apply: SIGCONT stays open in it.
        sigdelset(&action.sa_mask, kContinueSignal);
        g_stop_previous = previous;
      } else {
        action.sa_handler = restore_mode_and_reraise;
      }
      if (sigaction(signal_number, &action, &g_previous_actions[i]) == 0) installed_[i] = true;
    }
  }

  void restore_handlers() {
    for (std::size_t i = 0; i < kSignalCount; ++i) {
      if (installed_[i]) sigaction(kHandledSignals[i], &g_previous_actions[i], nullptr);
      installed_[i] = false;
    }
  }

  int fd_;
  bool active_ = false;
  bool installed_[kSignalCount] = {};
};

class PosixCredentialInput final : public CredentialInput {
 public:
  IoResult<SecretBuffer> read_hidden_line() override {
    const int fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(IoError::from_errno(errno));
    IoResult<SecretBuffer> line = read_hidden_line_from(fd);
    close(fd);
    return line;
  }

  IoResult<SecretBuffer> read_stdin_line() override { return read_first_line_from(STDIN_FILENO); }
};

}  // namespace

CredentialInput& CredentialInput::system() {
  static PosixCredentialInput input;
  return input;
}

IoResult<SecretBuffer> read_hidden_line_from(int terminal_fd) {
  EchoOff echo_off(terminal_fd);
  if (IoResult<void> entered = echo_off.enter(); !entered) return std::unexpected(entered.error());

  SecretBuffer line;
  line.reserve(256);
  bool ended = false;
  bool too_long = false;
  IoError failure = IoError::of_kind(IoErrorKind::UnexpectedEof);
  for (;;) {
    // A run already cancelled (the signal came before the prompt) asks for nothing more.
    if (g_interrupted != 0 || signal_cancel_token().cancelled()) {
      failure = IoError::of_kind(IoErrorKind::Interrupted);
      break;
    }
    std::uint8_t byte = 0;
    const ssize_t n = read(terminal_fd, &byte, 1);
    if (n == 1) {
      if (byte == '\n') {
        ended = true;
        break;
      }
      // Past the limit the rest of the line is read and dropped, to its line feed.
      if (line.size() == kMaxCredentialLineBytes) too_long = true;
      if (!too_long) line.push_back(byte);
      byte = 0;
      continue;
    }
    if (n < 0 && errno == EINTR && g_interrupted == 0) continue;
    if (n < 0) failure = IoError::from_errno(errno);
    break;  // n == 0: input ended before a line feed
  }
  // The typed line break was not echoed; write one so that what follows starts a new line.
  const char line_break = '\n';
  [[maybe_unused]] ssize_t ignored = write(terminal_fd, &line_break, 1);
  if (!ended) return std::unexpected(failure);  // `line` is wiped on release
  if (too_long) return std::unexpected(IoError::of_kind(IoErrorKind::FileTooLarge));
  return line;
}

IoResult<SecretBuffer> read_first_line_from(int fd) {
  return detail::read_first_line_using(
      [fd](std::uint8_t* buffer, std::size_t capacity) -> IoResult<std::size_t> {
        for (;;) {
          const ssize_t n = read(fd, buffer, capacity);
          if (n >= 0) return static_cast<std::size_t>(n);
          if (errno != EINTR) return std::unexpected(IoError::from_errno(errno));
        }
      });
}

bool stderr_is_terminal() noexcept { return ::isatty(STDERR_FILENO) == 1; }

std::size_t stderr_terminal_columns() noexcept {
  struct winsize size {};
  if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) != 0) return 0;
  return size.ws_col;
}

StderrTerminal prepare_stderr_terminal() noexcept {
  if (!stderr_is_terminal()) return {};
  // An editor's shell buffer and similar say TERM=dumb: they show an escape as text.
  const char* term = std::getenv("TERM");
  const bool dumb = term != nullptr && std::string_view(term) == "dumb";
  return StderrTerminal{StderrKind::Terminal, !dumb};
}

void restore_stderr_terminal() noexcept {}

}  // namespace vorn
