// SPDX-License-Identifier: Apache-2.0
#pragma once
// read_first_line_from's loop, the same on every system (terminal_posix.cpp,
// terminal_windows.cpp): chunks into a SecretBuffer until the first line feed, the end of
// the input, or kMaxCredentialLineBytes + 1 bytes.

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "platform/io_error.h"
#include "platform/secret_buffer.h"
#include "platform/terminal.h"

namespace vorn::detail {

// `read_some(buffer, capacity)` reads the next bytes of the input and gives their count, 0 at
// its end.
template <class ReadSome>
IoResult<SecretBuffer> read_first_line_using(ReadSome&& read_some) {
  constexpr std::size_t kChunk = 4096;
  constexpr std::size_t kMaxRead = kMaxCredentialLineBytes + 1;  // the line and its line feed
  SecretBuffer line;
  for (;;) {
    const std::size_t start = line.size();
    if (start == kMaxRead) return std::unexpected(IoError::of_kind(IoErrorKind::FileTooLarge));
    const std::size_t want = std::min(kChunk, kMaxRead - start);
    line.resize(start + want);
    const IoResult<std::size_t> got = read_some(line.data() + start, want);
    if (!got) return std::unexpected(got.error());  // `line` is wiped on release
    for (std::size_t i = start; i < start + *got; ++i) {
      if (line[i] == '\n') {
        line.resize(i + 1);  // the rest of the chunk is wiped
        return line;
      }
    }
    line.resize(start + *got);
    if (*got == 0) return line;
  }
}

}  // namespace vorn::detail
