// SPDX-License-Identifier: Apache-2.0
// The credential line on Windows: typed at the console with echo off (the console mode, read
// with ReadConsoleW), or the first line of standard input read raw, byte for byte as on POSIX.

#include <windows.h>
#include <io.h>

#include <array>
#include <atomic>
#include <cstdint>

#include "platform/first_line.h"
#include "platform/terminal.h"
#include "platform/utf8.h"
#include "platform/windows/wide_text.h"

namespace vorn {
namespace {

std::unexpected<IoError> last_error() {
  return std::unexpected(IoError::from_windows_code(GetLastError()));
}

// What the console-control handler restores when the entry is ended by Ctrl+C or the window
// closing: set before the handler is installed, read only by it.
std::atomic<HANDLE> g_console_input{INVALID_HANDLE_VALUE};
std::atomic<DWORD> g_saved_mode{0};

BOOL WINAPI restore_mode_on_control(DWORD /*event*/) {
  const HANDLE input = g_console_input.load();
  if (input != INVALID_HANDLE_VALUE) SetConsoleMode(input, g_saved_mode.load());
  return FALSE;  // the next handler (in the end the system's) takes its usual course
}

// Echo off for the lifetime of the object; the destructor puts the mode back, and so does
// a Ctrl+C that ends the process meanwhile.
class EchoOff {
 public:
  explicit EchoOff(HANDLE input) : input_(input) {}
  EchoOff(const EchoOff&) = delete;
  EchoOff& operator=(const EchoOff&) = delete;

  IoResult<void> enter() {
    DWORD mode = 0;
    if (!GetConsoleMode(input_, &mode)) return last_error();
    saved_ = mode;
    g_saved_mode.store(mode);
    g_console_input.store(input_);
    handler_installed_ = SetConsoleCtrlHandler(restore_mode_on_control, TRUE) != 0;
    const DWORD quiet = (mode & ~static_cast<DWORD>(ENABLE_ECHO_INPUT)) | ENABLE_LINE_INPUT |
                        ENABLE_PROCESSED_INPUT;
    // Anything typed ahead of the prompt was shown in clear already: dropped.
    FlushConsoleInputBuffer(input_);
    if (!SetConsoleMode(input_, quiet)) {
      const DWORD error = GetLastError();
      leave_handler();
      return std::unexpected(IoError::from_windows_code(error));
    }
    active_ = true;
    return {};
  }

  ~EchoOff() {
    if (!active_) return;
    SetConsoleMode(input_, saved_);
    leave_handler();
  }

 private:
  void leave_handler() {
    if (handler_installed_) SetConsoleCtrlHandler(restore_mode_on_control, FALSE);
    handler_installed_ = false;
    g_console_input.store(INVALID_HANDLE_VALUE);
  }

  HANDLE input_;
  DWORD saved_ = 0;
  bool active_ = false;
  bool handler_installed_ = false;
};

IoResult<SecretBuffer> read_hidden_line_from_console(HANDLE input, HANDLE output) {
  EchoOff echo_off(input);
  if (IoResult<void> entered = echo_off.enter(); !entered) return std::unexpected(entered.error());

  SecretBuffer line;
  line.reserve(256);
  bool ended = false;
  bool too_long = false;
  IoError failure = IoError::of_kind(IoErrorKind::UnexpectedEof);
  std::uint32_t pending_high = 0;  // a high surrogate waiting for its pair
  for (;;) {
    wchar_t unit = 0;
    DWORD got = 0;
    if (!ReadConsoleW(input, &unit, 1, &got, nullptr)) {
      failure = IoError::from_windows_code(GetLastError());
      break;
    }
    if (got == 0) {  // Ctrl+C with processed input ends the read this way
      failure = IoError::of_kind(IoErrorKind::Interrupted);
      break;
    }
    const std::uint32_t u = static_cast<std::uint16_t>(unit);
    unit = 0;
    if (pending_high != 0) {
      if (u >= 0xDC00 && u <= 0xDFFF) {
        append_utf8(
            line, static_cast<char32_t>(0x10000 + ((pending_high - 0xD800) << 10) + (u - 0xDC00)));
        pending_high = 0;
        continue;
      }
      append_utf8(line, static_cast<char32_t>(pending_high));  // alone: refused later
      pending_high = 0;
    }
    if (u == L'\n') {
      ended = true;
      break;
    }
    if (u == 0x1A && line.empty()) break;  // Ctrl+Z: the end of console input
    if (u >= 0xD800 && u <= 0xDBFF) {
      pending_high = u;
      continue;
    }
    // Past the limit (and room for the CR the console ends the line with) the rest of the
    // line is read and dropped, to its line feed.
    if (line.size() > kMaxCredentialLineBytes + 1) too_long = true;
    if (!too_long) append_utf8(line, static_cast<char32_t>(u));
  }
  // The console gives the line break as CR LF; the CR is not part of the line.
  if (ended && !line.empty() && line.data()[line.size() - 1] == '\r') line.resize(line.size() - 1);
  // The typed line break was not echoed; write one so that what follows starts a new line.
  if (output != INVALID_HANDLE_VALUE) {
    DWORD written = 0;
    WriteConsoleW(output, L"\r\n", 2, &written, nullptr);
  }
  if (!ended) return std::unexpected(failure);  // `line` is wiped on release
  if (too_long || line.size() > kMaxCredentialLineBytes) {
    return std::unexpected(IoError::of_kind(IoErrorKind::FileTooLarge));
  }
  return line;
}

class WindowsCredentialInput final : public CredentialInput {
 public:
  IoResult<SecretBuffer> read_hidden_line() override {
    HANDLE input =
        CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, 0, nullptr);
    if (input == INVALID_HANDLE_VALUE) return last_error();
    HANDLE output =
        CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, 0, nullptr);
    IoResult<SecretBuffer> line = read_hidden_line_from_console(input, output);
    if (output != INVALID_HANDLE_VALUE) CloseHandle(output);
    CloseHandle(input);
    return line;
  }

  IoResult<SecretBuffer> read_stdin_line() override { return read_first_line_from(0); }
};

}  // namespace

CredentialInput& CredentialInput::system() {
  static WindowsCredentialInput input;
  return input;
}

IoResult<SecretBuffer> read_hidden_line_from(int terminal_fd) {
  const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(terminal_fd));
  if (handle == INVALID_HANDLE_VALUE)
    return std::unexpected(IoError::from_windows_code(ERROR_INVALID_HANDLE));
  return read_hidden_line_from_console(handle, INVALID_HANDLE_VALUE);
}

IoResult<SecretBuffer> read_first_line_from(int fd) {
  // The raw handle, not the C runtime's text mode: the bytes arrive as on POSIX (CR LF stays
  // CR LF for the credential rules to judge).
  const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  if (handle == INVALID_HANDLE_VALUE)
    return std::unexpected(IoError::from_windows_code(ERROR_INVALID_HANDLE));
  return detail::read_first_line_using(
      [handle](std::uint8_t* buffer, std::size_t capacity) -> IoResult<std::size_t> {
        DWORD got = 0;
        if (!ReadFile(handle, buffer, static_cast<DWORD>(capacity), &got, nullptr)) {
          const DWORD error = GetLastError();
          if (error == ERROR_BROKEN_PIPE || error == ERROR_HANDLE_EOF)
            return std::size_t{0};  // the end
          return std::unexpected(IoError::from_windows_code(error));
        }
        return static_cast<std::size_t>(got);
      });
}

bool stderr_is_terminal() noexcept {
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

namespace {
// The console mode found before virtual-terminal processing was switched on, to put back.
std::atomic<DWORD> g_stderr_mode_before{0};
std::atomic<bool> g_stderr_mode_changed{false};

// Whether the console acts on escape sequences, tried with one that moves nothing when acted
// on (the colours reset): the cursor must stay where it was. A console that takes the mode
// and still prints the sequence as text (Wine's does) has that text blanked again at once.
bool console_acts_on_escapes(HANDLE err) {
  CONSOLE_SCREEN_BUFFER_INFO before{};
  if (!GetConsoleScreenBufferInfo(err, &before)) return false;
  static constexpr char kProbe[] = "\x1b[0m";
  DWORD written = 0;
  if (!WriteConsoleA(err, kProbe, sizeof kProbe - 1, &written, nullptr)) return false;
  CONSOLE_SCREEN_BUFFER_INFO after{};
  if (!GetConsoleScreenBufferInfo(err, &after)) return false;
  const COORD from = before.dwCursorPosition;
  const COORD to = after.dwCursorPosition;
  if (to.X == from.X && to.Y == from.Y) return true;
  const long cells = (static_cast<long>(to.Y) - from.Y) * before.dwSize.X + (to.X - from.X);
  if (cells > 0) {
    DWORD blanked = 0;
    FillConsoleOutputCharacterA(err, ' ', static_cast<DWORD>(cells), from, &blanked);
  }
  SetConsoleCursorPosition(err, from);
  return false;
}

}  // namespace

StderrTerminal prepare_stderr_terminal() noexcept {
  const HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
  DWORD mode = 0;
  if (!GetConsoleMode(err, &mode)) return {};
  if ((mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0) {
    return StderrTerminal{StderrKind::WindowsConsole, console_acts_on_escapes(err)};
  }
  // Consoles before Windows 10 refuse the flag; one that takes it is still tried.
  if (!SetConsoleMode(err, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING)) {
    return StderrTerminal{StderrKind::WindowsConsole, false};
  }
  if (!console_acts_on_escapes(err)) {
    SetConsoleMode(err, mode);
    return StderrTerminal{StderrKind::WindowsConsole, false};
  }
  g_stderr_mode_before.store(mode);
  g_stderr_mode_changed.store(true);
  return StderrTerminal{StderrKind::WindowsConsole, true};
}

void restore_stderr_terminal() noexcept {
  if (g_stderr_mode_changed.exchange(false)) {
    SetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), g_stderr_mode_before.load());
  }
}

std::size_t stderr_terminal_columns() noexcept {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (!GetConsoleScreenBufferInfo(GetStdHandle(STD_ERROR_HANDLE), &info)) return 0;
  const SHORT columns = static_cast<SHORT>(info.srWindow.Right - info.srWindow.Left + 1);
  return columns > 0 ? static_cast<std::size_t>(columns) : 0;
}

}  // namespace vorn
