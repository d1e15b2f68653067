#include "platform/terminal.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdint>

#include <fcntl.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include "platform/first_line.h"

namespace vorn {
namespace {

// The signals that end the process while a line is typed. Each gets a handler that puts the
// terminal mode back before the signal takes its usual course.
constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
constexpr std::size_t kSignalCount = sizeof(kEndingSignals) / sizeof(kEndingSignals[0]);

// What the handler restores. Written before any handler is installed, read only by it.
int g_terminal_fd = -1;
struct termios g_saved_mode;

extern "C" void restore_mode_and_reraise(int signal_number) {
  const int saved_errno = errno;
  tcsetattr(g_terminal_fd, TCSANOW, &g_saved_mode);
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

// Echo off for the lifetime of the object, with the ending signals routed through
// restore_mode_and_reraise; the destructor puts mode and signal actions back.
class EchoOff {
 public:
  explicit EchoOff(int fd) : fd_(fd) {}
  EchoOff(const EchoOff&) = delete;
  EchoOff& operator=(const EchoOff&) = delete;

  IoResult<void> enter() {
    struct termios mode {};
    if (tcgetattr(fd_, &mode) != 0) return std::unexpected(IoError::from_errno(errno));
    g_terminal_fd = fd_;
    g_saved_mode = mode;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    install_handlers();

    struct termios quiet = mode;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHOE | ECHOK | ECHONL);
    // TCSAFLUSH drops anything typed ahead of the prompt; it was shown in clear already.
    if (tcsetattr(fd_, TCSAFLUSH, &quiet) != 0) {
      const int error = errno;
      restore_handlers();
      return std::unexpected(IoError::from_errno(error));
    }
    active_ = true;
    return {};
  }

  ~EchoOff() {
    if (!active_) return;
    tcsetattr(fd_, TCSANOW, &g_saved_mode);
    restore_handlers();
  }

 private:
  void install_handlers() {
    struct sigaction action {};
    action.sa_handler = restore_mode_and_reraise;
    sigemptyset(&action.sa_mask);
    for (int signal_number : kEndingSignals) sigaddset(&action.sa_mask, signal_number);
    action.sa_flags = SA_RESTART;
    for (std::size_t i = 0; i < kSignalCount; ++i) {
      struct sigaction previous {};
      installed_[i] = false;
      if (sigaction(kEndingSignals[i], nullptr, &previous) != 0) continue;
      // A signal the process ignores (nohup, a background job) stays ignored.
      if (previous.sa_handler == SIG_IGN && !(previous.sa_flags & SA_SIGINFO)) continue;
      if (sigaction(kEndingSignals[i], &action, &previous_[i]) == 0) installed_[i] = true;
    }
  }

  void restore_handlers() {
    for (std::size_t i = 0; i < kSignalCount; ++i) {
      if (installed_[i]) sigaction(kEndingSignals[i], &previous_[i], nullptr);
      installed_[i] = false;
    }
  }

  int fd_;
  bool active_ = false;
  bool installed_[kSignalCount] = {};
  struct sigaction previous_[kSignalCount] = {};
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
    if (n < 0 && errno == EINTR) continue;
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

}  // namespace vorn
