// SPDX-License-Identifier: Apache-2.0
#include "platform/answer_input.h"

#include <cerrno>

#include <unistd.h>

#include "platform/signals.h"

namespace vorn {
namespace {

// Collects a line from standard input through single-byte reads, so that nothing after the line
// feed is taken from the next read_line. It keeps no state between calls, and system() hands out
// one shared instance.
class PosixAnswerInput final : public AnswerInput {
 public:
  IoResult<std::string> read_line() override {
    std::string line;
    bool too_long = false;
    for (;;) {
      char byte = 0;
      const ssize_t n = ::read(STDIN_FILENO, &byte, 1);
      if (n < 0 && errno == EINTR) {
        // Once the cancelling handlers are installed, Ctrl-C at a question ends the wait.
        if (signal_cancel_token().cancelled()) {
          return std::unexpected(IoError::of_kind(IoErrorKind::Interrupted));
        }
        continue;
      }
      if (n < 0) return std::unexpected(IoError::from_errno(errno));
      if (n == 0) {
        // A last line without a line feed still counts as an answer.
        if (line.empty() && !too_long) {
          return std::unexpected(IoError::of_kind(IoErrorKind::UnexpectedEof));
        }
        break;
      }
      if (byte == '\n') break;
      // The 32,769th byte sets this, and reading goes on so that the rest does not become the next
      // answer.
      if (line.size() == kMaxAnswerBytes) too_long = true;
      if (!too_long) line.push_back(byte);
    }
    if (too_long) return std::unexpected(IoError::of_kind(IoErrorKind::FileTooLarge));
    if (line.ends_with('\r')) line.pop_back();
    return line;
  }
};

}  // namespace

AnswerInput& AnswerInput::system() {
  static PosixAnswerInput input;
  return input;
}

}  // namespace vorn
