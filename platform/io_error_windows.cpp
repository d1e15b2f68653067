// SPDX-License-Identifier: Apache-2.0
#include <windows.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/io_error.h"
#include "platform/io_error_shared.h"
#include "platform/windows/wide_text.h"

namespace vorn {

// Only for C runtime failures (errno); the program's own Windows calls report raw codes.
IoError IoError::from_errno(int errno_value) {
  const IoErrorKind kind = detail::io_error_kind_of_errno(errno_value);
  // Stored negated so that message() can tell an errno from a Windows code: ENOENT and
  // ERROR_FILE_NOT_FOUND are both 2, but the first is kept as -2 and goes to strerror, the second
  // as 2 and goes to FormatMessageW. Zero or a negative input becomes 0, meaning no system code.
  return IoError{kind, errno_value > 0 ? -errno_value : 0};
}

// Several codes fold into one kind, so the code is kept beside it: ERROR_FILE_EXISTS and
// ERROR_ALREADY_EXISTS both give AlreadyExists but can still produce their own texts.
IoError IoError::from_windows_code(std::uint32_t code) {
  IoErrorKind kind = IoErrorKind::Other;
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
      kind = IoErrorKind::NotFound;
      break;
    case ERROR_ACCESS_DENIED:
    case 10013:  // WSAEACCES
      kind = IoErrorKind::PermissionDenied;
      break;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      kind = IoErrorKind::AlreadyExists;
      break;
    case ERROR_HANDLE_DISK_FULL:
    case ERROR_DISK_FULL:
      kind = IoErrorKind::StorageFull;
      break;
    case ERROR_OPERATION_ABORTED:
      kind = IoErrorKind::Interrupted;
      break;
    case ERROR_HANDLE_EOF:
      kind = IoErrorKind::UnexpectedEof;
      break;
    case ERROR_DIRECTORY:
      kind = IoErrorKind::NotADirectory;
      break;
    case ERROR_DIR_NOT_EMPTY:
      kind = IoErrorKind::DirectoryNotEmpty;
      break;
    case ERROR_NOT_SAME_DEVICE:
      kind = IoErrorKind::CrossesDevices;
      break;
    case ERROR_INVALID_FUNCTION:
    case ERROR_NOT_SUPPORTED:
      kind = IoErrorKind::Unsupported;
      break;
    case ERROR_INVALID_PARAMETER:
    case ERROR_INVALID_NAME:
    case ERROR_NO_UNICODE_TRANSLATION:
      kind = IoErrorKind::InvalidInput;
      break;
    default:
      kind = IoErrorKind::Other;
      break;
  }
  return IoError{kind, static_cast<int>(code)};
}

std::string IoError::message() const {
  if (code == 0) return detail::io_error_kind_text(kind);
  if (code < 0) {  // a C runtime errno (from_errno)
    const char* text = std::strerror(-code);
    return text != nullptr ? std::string(text) : detail::io_error_kind_text(kind);
  }
  // With FORMAT_MESSAGE_ALLOCATE_BUFFER the system allocates the text and writes its address here,
  // hence the cast of &text below; LocalFree must release it. FORMAT_MESSAGE_IGNORE_INSERTS leaves
  // placeholders such as %1 as they are, since no arguments are passed.
  wchar_t* text = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  if (length == 0 || text == nullptr) return detail::io_error_kind_text(kind);
  // Copied before LocalFree, after which text no longer points to valid memory.
  std::wstring wide(text, length);
  LocalFree(text);
  // The system's text ends with a line break (and often a full stop); one line is wanted.
  while (!wide.empty() && (wide.back() == L'\n' || wide.back() == L'\r' || wide.back() == L' ' ||
                           wide.back() == L'.')) {
    // A text ending in ".\r\n" loses the line feed, the carriage return and then the full stop,
    // one per pass.
    wide.pop_back();
  }
  return windows::from_wide(wide);
}

}  // namespace vorn
