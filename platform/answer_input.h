// SPDX-License-Identifier: Apache-2.0
#pragma once
// Reading the answer to a question typed on the terminal that is standard input, shown as it
// is typed. For answers that are no secret (a path, a choice); a credential is read by
// CredentialInput (platform/terminal.h), with echo off, into a SecretBuffer.

#include <cstddef>
#include <string>

#include "platform/io_error.h"

namespace vorn {

// The longest answer taken, in bytes before its line feed; a longer one is read to its end
// and fails with FileTooLarge, so memory never grows with the input.
inline constexpr std::size_t kMaxAnswerBytes = 32'768;

class AnswerInput {
 public:
  virtual ~AnswerInput() = default;
  // Standard input, which the caller has found to be a terminal.
  static AnswerInput& system();

  // One typed line without its line break (LF, or CR LF on a Windows console), as UTF-8.
  // UnexpectedEof when input ends before any byte of a line, Interrupted when the read was
  // cut short (Ctrl+C on a Windows console; on POSIX, Ctrl-C ends the process as usual, and
  // once the cancelling handlers are installed (platform/signals.h) a cancelling signal ends
  // the read).
  virtual IoResult<std::string> read_line() = 0;
};

}  // namespace vorn
