// SPDX-License-Identifier: Apache-2.0
#include "platform/io_error.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

namespace vorn {
namespace {

// Checks IoError on POSIX in both directions: errno values turned into kinds by from_errno, and
// errors turned into text by message(). The tables are walked with EXPECT checks, so one wrong row
// does not hide the others. The text tests cover two routes through message(): a nonzero code asks
// the system, a code of 0 takes the fixed text.
TEST(IoErrorTest, KindOfErrno) {
  struct Case {
    int code;
    IoErrorKind kind;
  };
  // EDQUOT and EOPNOTSUPP are answered by the POSIX from_errno, most other rows by the shared
  // switch. ENOTSUP has the same number as EOPNOTSUPP on Linux. The rows from EIO down pin values
  // that fall through to Other.
  const Case cases[] = {
      {ENOENT, IoErrorKind::NotFound},
      {EACCES, IoErrorKind::PermissionDenied},
      {EPERM, IoErrorKind::PermissionDenied},
      {EEXIST, IoErrorKind::AlreadyExists},
      {ENOSPC, IoErrorKind::StorageFull},
      {EDQUOT, IoErrorKind::StorageFull},
      {EINTR, IoErrorKind::Interrupted},
      {ENOTDIR, IoErrorKind::NotADirectory},
      {EISDIR, IoErrorKind::IsADirectory},
      {ENOTEMPTY, IoErrorKind::DirectoryNotEmpty},
      {EXDEV, IoErrorKind::CrossesDevices},
      {ENOSYS, IoErrorKind::Unsupported},
      {EOPNOTSUPP, IoErrorKind::Unsupported},
      {ENOTSUP, IoErrorKind::Unsupported},
      {EINVAL, IoErrorKind::InvalidInput},
      {EIO, IoErrorKind::Other},
      {ELOOP, IoErrorKind::Other},
      {EBADF, IoErrorKind::Other},
      {ENAMETOOLONG, IoErrorKind::Other},
      {0, IoErrorKind::Other},
  };
  for (const auto& c : cases) {
    const IoError e = IoError::from_errno(c.code);
    EXPECT_EQ(e.kind, c.kind) << c.code;
    // The number must survive because kinds are shared: EACCES and EPERM both give
    // PermissionDenied, and only code lets message() tell them apart.
    EXPECT_EQ(e.code, c.code);
  }
}

TEST(IoErrorTest, MessageIsTheSystemText) {
  const int codes[] = {ENOENT, EACCES, EEXIST, ENOSPC, EIO};
  for (int code : codes) {
    EXPECT_EQ(IoError::from_errno(code).message(), std::string(std::strerror(code))) << code;
  }
  // This literal relies on the C locale, which a program has until it calls setlocale.
  EXPECT_EQ(IoError::from_errno(ENOENT).message(), "No such file or directory");
}

TEST(IoErrorTest, CodelessKindsHaveFixedTexts) {
  struct Case {
    IoErrorKind kind;
    const char* text;
  };
  const Case cases[] = {
      {IoErrorKind::NotFound, "entity not found"},
      {IoErrorKind::PermissionDenied, "permission denied"},
      {IoErrorKind::AlreadyExists, "entity already exists"},
      {IoErrorKind::StorageFull, "no storage space"},
      {IoErrorKind::WriteZero, "write zero"},
      {IoErrorKind::Interrupted, "interrupted"},
      {IoErrorKind::UnexpectedEof, "unexpected end of file"},
      {IoErrorKind::NotADirectory, "not a directory"},
      {IoErrorKind::IsADirectory, "is a directory"},
      {IoErrorKind::DirectoryNotEmpty, "directory not empty"},
      {IoErrorKind::CrossesDevices, "cross-device link or rename"},
      {IoErrorKind::Unsupported, "operation not supported by the file system"},
      {IoErrorKind::InvalidInput, "invalid input parameter"},
      {IoErrorKind::Other, "other error"},
  };
  for (const auto& c : cases) {
    // of_kind leaves code at 0, which sends message() to the fixed texts: NotFound reads "entity
    // not found" here, but "No such file or directory" when made from ENOENT.
    const IoError e = IoError::of_kind(c.kind);
    EXPECT_EQ(e.code, 0);
    EXPECT_EQ(e.message(), c.text);
  }
}

}  // namespace
}  // namespace vorn
