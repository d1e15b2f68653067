#include "platform/io_error.h"

#include <cerrno>
#include <cstring>

namespace vorn {

IoError IoError::from_errno(int errno_value) {
  IoErrorKind kind = IoErrorKind::Other;
  switch (errno_value) {
    case ENOENT: kind = IoErrorKind::NotFound; break;
    case EACCES:
    case EPERM: kind = IoErrorKind::PermissionDenied; break;
    case EEXIST: kind = IoErrorKind::AlreadyExists; break;
    case ENOSPC:
    case EDQUOT: kind = IoErrorKind::StorageFull; break;
    case EINTR: kind = IoErrorKind::Interrupted; break;
    case ENOTDIR: kind = IoErrorKind::NotADirectory; break;
    case EISDIR: kind = IoErrorKind::IsADirectory; break;
    case ENOTEMPTY: kind = IoErrorKind::DirectoryNotEmpty; break;
    case EXDEV: kind = IoErrorKind::CrossesDevices; break;
    case ENOSYS:
    case EOPNOTSUPP: kind = IoErrorKind::Unsupported; break;  // ENOTSUP is the same value
    case EINVAL: kind = IoErrorKind::InvalidInput; break;
    default: kind = IoErrorKind::Other; break;
  }
  return IoError{kind, errno_value};
}

namespace {

std::string kind_text(IoErrorKind kind) {
  switch (kind) {
    case IoErrorKind::NotFound: return "entity not found";
    case IoErrorKind::PermissionDenied: return "permission denied";
    case IoErrorKind::AlreadyExists: return "entity already exists";
    case IoErrorKind::StorageFull: return "no storage space";
    case IoErrorKind::WriteZero: return "write zero";
    case IoErrorKind::Interrupted: return "interrupted";
    case IoErrorKind::UnexpectedEof: return "unexpected end of file";
    case IoErrorKind::NotADirectory: return "not a directory";
    case IoErrorKind::IsADirectory: return "is a directory";
    case IoErrorKind::DirectoryNotEmpty: return "directory not empty";
    case IoErrorKind::CrossesDevices: return "cross-device link or rename";
    case IoErrorKind::Unsupported: return "operation not supported by the file system";
    case IoErrorKind::InvalidInput: return "invalid input parameter";
    case IoErrorKind::NotARegularFile: return "not a regular file";
    case IoErrorKind::FileTooLarge: return "file too large";
    case IoErrorKind::Other: return "other error";
  }
  return "other error";
}

}  // namespace

std::string IoError::message() const {
  if (code == 0) return kind_text(kind);
  char buffer[256];
  // GNU strerror_r: returns a pointer to the text (not necessarily into buffer).
  const char* text = strerror_r(code, buffer, sizeof buffer);
  return text != nullptr ? std::string(text) : kind_text(kind);
}

}  // namespace vorn
