// SPDX-License-Identifier: Apache-2.0
#pragma once
// Reading the one credential line of a run: from the controlling terminal with echo off, or
// the first line of piped standard input. Every byte read goes straight into a SecretBuffer.

#include <cstddef>

#include "platform/io_error.h"
#include "platform/secret_buffer.h"

namespace vorn {

// The longest credential line taken, in bytes before its line feed. Both readers stop at it:
// a longer line fails with FileTooLarge (the terminal reader first reads the rest of the
// typed line, so none of it is left for the shell), so memory never grows with the input.
inline constexpr std::size_t kMaxCredentialLineBytes = 65'536;

// Where a credential line comes from. The credential entry takes one of these so that tests
// can feed it bytes; CredentialInput::system() is the real terminal and standard input.
class CredentialInput {
 public:
  virtual ~CredentialInput() = default;
  static CredentialInput& system();

  // One line typed on the controlling terminal, echo off; a line break is written to the
  // terminal when the line ends. The line comes back without its line feed. Fails with
  // UnexpectedEof when input ends before a line feed, Interrupted when the entry is
  // interrupted.
  virtual IoResult<SecretBuffer> read_hidden_line() = 0;

  // Standard input up to and including the first line feed, or all of it when there is none.
  // Whatever follows the first line feed is not part of the result.
  virtual IoResult<SecretBuffer> read_stdin_line() = 0;
};

// The terminal reader on an already open terminal descriptor: echo is switched off while the
// line is typed and the previous mode is restored on every path. A signal that ends the
// process (SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF,
// SIGXCPU) arriving meanwhile restores the mode too, after which the process ends by the
// signal as it would have without the reader (a signal the process ignores stays ignored).
// SIGTSTP restores the mode, then stops the process; SIGCONT turns echo off again and the
// read goes on, so a line finished after `fg` is not shown either.
IoResult<SecretBuffer> read_hidden_line_from(int terminal_fd);

// Reads `fd` up to and including the first line feed, or to its end; reads no further than
// kMaxCredentialLineBytes + 1 bytes.
IoResult<SecretBuffer> read_first_line_from(int fd);

// Whether standard error is a terminal: extras for people (a progress line) go there only
// then, so a pipe receives exactly the program's fixed lines.
bool stderr_is_terminal() noexcept;

// The width of the terminal on standard error in columns, asked anew on every call (the
// window may have been resized); 0 when standard error is no terminal or does not say.
std::size_t stderr_terminal_columns() noexcept;

// What standard error is, for a line redrawn in place.
enum class StderrKind {
  NotATerminal,    // a pipe or a file: it receives the program's fixed lines only
  Terminal,        // a POSIX terminal
  WindowsConsole,  // a Windows console window
};

struct StderrTerminal {
  StderrKind kind = StderrKind::NotATerminal;
  // The terminal acts on escape sequences (erasing to the end of the line) instead of showing
  // them as text: a POSIX terminal unless TERM says "dumb"; a Windows console only once
  // virtual-terminal processing is on, which older consoles (and Wine's) refuse.
  bool escape_sequences = false;
};

// Readies standard error for a line redrawn in place and says what it is. On a Windows
// console it switches virtual-terminal processing on where the console allows it, until
// restore_stderr_terminal(); elsewhere it changes nothing.
StderrTerminal prepare_stderr_terminal() noexcept;
// Puts back the console mode that prepare_stderr_terminal() changed; otherwise does nothing.
void restore_stderr_terminal() noexcept;

}  // namespace vorn
