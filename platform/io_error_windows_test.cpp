// SPDX-License-Identifier: Apache-2.0
// Windows error codes: kept raw, with the kind the program reasons about, and the system's
// own one-line text.

#include <gtest/gtest.h>
#include <windows.h>

#include "platform/io_error.h"

namespace vorn {
namespace {

// Runs from_windows_code over a table of codes, checking that each gets its kind and keeps its
// number, then checks message() for a system code and for a kind without one. Sharing and lock
// violations are in the table to pin that they stay Other.
TEST(WindowsIoError, KindOfCode) {
  struct Case {
    DWORD code;
    IoErrorKind kind;
  };
  const Case cases[] = {
      {ERROR_FILE_NOT_FOUND, IoErrorKind::NotFound},
      {ERROR_PATH_NOT_FOUND, IoErrorKind::NotFound},
      {ERROR_INVALID_DRIVE, IoErrorKind::NotFound},
      {ERROR_BAD_NETPATH, IoErrorKind::NotFound},
      {ERROR_BAD_NET_NAME, IoErrorKind::NotFound},
      {ERROR_ACCESS_DENIED, IoErrorKind::PermissionDenied},
      {10013, IoErrorKind::PermissionDenied},
      {ERROR_FILE_EXISTS, IoErrorKind::AlreadyExists},
      {ERROR_ALREADY_EXISTS, IoErrorKind::AlreadyExists},
      {ERROR_DISK_FULL, IoErrorKind::StorageFull},
      {ERROR_HANDLE_DISK_FULL, IoErrorKind::StorageFull},
      {ERROR_DIR_NOT_EMPTY, IoErrorKind::DirectoryNotEmpty},
      {ERROR_NOT_SAME_DEVICE, IoErrorKind::CrossesDevices},
      {ERROR_DIRECTORY, IoErrorKind::NotADirectory},
      {ERROR_SHARING_VIOLATION, IoErrorKind::Other},
      {ERROR_LOCK_VIOLATION, IoErrorKind::Other},
  };
  for (const Case& c : cases) {
    const IoError error = IoError::from_windows_code(c.code);
    EXPECT_EQ(error.kind, c.kind) << c.code;
    // code is an int, so it is cast back to DWORD to compare values of the same signedness.
    EXPECT_EQ(static_cast<DWORD>(error.code), c.code);
  }
}

TEST(WindowsIoError, MessageIsTheSystemsOneLine) {
  // The wording depends on the system's language, so only its shape is checked.
  const std::string text = IoError::from_windows_code(ERROR_FILE_NOT_FOUND).message();
  EXPECT_FALSE(text.empty());
  EXPECT_EQ(text.find('\n'), std::string::npos) << text;
  EXPECT_EQ(text.find('\r'), std::string::npos) << text;
  // With code 0 the system is not asked, so the exact text can be compared.
  EXPECT_EQ(IoError::of_kind(IoErrorKind::WriteZero).message(), "write zero");
}

}  // namespace
}  // namespace vorn
