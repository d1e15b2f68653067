// The texts of the kinds without a system code, the same on every system.
#include "platform/io_error.h"
#include "platform/io_error_text.h"

namespace vorn::detail {

std::string io_error_kind_text(IoErrorKind kind) {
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

}  // namespace vorn::detail
