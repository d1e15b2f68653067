// SPDX-License-Identifier: Apache-2.0
// What every system shares of IoError: the kinds of the C errno values and the texts of the
// kinds without a system code.
#include "platform/io_error.h"

#include <cerrno>

#include "platform/io_error_shared.h"

namespace vorn::detail {

// Two stateless lookups: one turns an errno value into an IoErrorKind, the other turns a kind into
// a fixed English text. The from_errno of each system calls the first; on POSIX it answers EDQUOT
// and EOPNOTSUPP itself beforehand. IoError::message() uses the second when code is 0 or when the
// system hands back no text. Only the kind is returned here, so the caller has to store the number
// beside it.
IoErrorKind io_error_kind_of_errno(int errno_value) {
  switch (errno_value) {
    case ENOENT:
      return IoErrorKind::NotFound;
    case EACCES:
    case EPERM:
      return IoErrorKind::PermissionDenied;
    case EEXIST:
      return IoErrorKind::AlreadyExists;
    case ENOSPC:
      return IoErrorKind::StorageFull;
    case EINTR:
      return IoErrorKind::Interrupted;
    case ENOTDIR:
      return IoErrorKind::NotADirectory;
    case EISDIR:
      return IoErrorKind::IsADirectory;
    case ENOTEMPTY:
      return IoErrorKind::DirectoryNotEmpty;
    case EXDEV:
      return IoErrorKind::CrossesDevices;
    case ENOSYS:
      return IoErrorKind::Unsupported;
    case EINVAL:
      return IoErrorKind::InvalidInput;
    // Values not listed, EIO and 0 among them, are not rejected but become Other.
    default:
      return IoErrorKind::Other;
  }
}

// The switch has no default, so a compiler that warns about unhandled enumerators can point at a
// new kind that lacks a text.
std::string io_error_kind_text(IoErrorKind kind) {
  switch (kind) {
    case IoErrorKind::NotFound:
      return "entity not found";
    case IoErrorKind::PermissionDenied:
      return "permission denied";
    case IoErrorKind::AlreadyExists:
      return "entity already exists";
    case IoErrorKind::StorageFull:
      return "no storage space";
    case IoErrorKind::WriteZero:
      return "write zero";
    case IoErrorKind::Interrupted:
      return "interrupted";
    case IoErrorKind::UnexpectedEof:
      return "unexpected end of file";
    case IoErrorKind::NotADirectory:
      return "not a directory";
    case IoErrorKind::IsADirectory:
      return "is a directory";
    case IoErrorKind::DirectoryNotEmpty:
      return "directory not empty";
    case IoErrorKind::CrossesDevices:
      return "cross-device link or rename";
    case IoErrorKind::Unsupported:
      return "operation not supported by the file system";
    case IoErrorKind::InvalidInput:
      return "invalid input parameter";
    case IoErrorKind::NotARegularFile:
      return "not a regular file";
    case IoErrorKind::FileTooLarge:
      return "file too large";
    case IoErrorKind::ChangedWhileRead:
      return "the file changed while it was being read";
    case IoErrorKind::Other:
      return "other error";
  }
  // Reached only when kind holds a value that is no enumerator, such as one cast from an integer;
  // without it such a call would run off the end of the function.
  return "other error";
}

}  // namespace vorn::detail
