// SPDX-License-Identifier: Apache-2.0
#include "platform/answer_input.h"

#include <string>

#include <windows.h>

#include "platform/windows/wide_text.h"

namespace vorn {
namespace {

// The console gives UTF-16 whatever the code page; the answer leaves as UTF-8.
class WindowsAnswerInput final : public AnswerInput {
 public:
  IoResult<std::string> read_line() override {
    const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    std::wstring line;
    bool too_long = false;
    for (;;) {
      wchar_t unit = 0;
      DWORD got = 0;
      if (!ReadConsoleW(input, &unit, 1, &got, nullptr)) {
        return std::unexpected(IoError::from_windows_code(GetLastError()));
      }
      if (got == 0) return std::unexpected(IoError::of_kind(IoErrorKind::Interrupted));
      if (unit == L'\n') break;
      if (unit == 0x1A && line.empty()) {  // Ctrl+Z: the end of console input
        return std::unexpected(IoError::of_kind(IoErrorKind::UnexpectedEof));
      }
      // A UTF-16 unit is at most three bytes of UTF-8.
      if (line.size() * 3 >= kMaxAnswerBytes) too_long = true;
      if (!too_long) line.push_back(unit);
    }
    if (too_long) return std::unexpected(IoError::of_kind(IoErrorKind::FileTooLarge));
    if (line.ends_with(L'\r')) line.pop_back();
    return windows::from_wide(line);
  }
};

}  // namespace

AnswerInput& AnswerInput::system() {
  static WindowsAnswerInput input;
  return input;
}

}  // namespace vorn
