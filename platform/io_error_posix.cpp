#include "platform/io_error.h"
#include "platform/io_error_text.h"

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

std::string IoError::message() const {
  if (code == 0) return detail::io_error_kind_text(kind);
  char buffer[256];
  // GNU strerror_r: returns a pointer to the text (not necessarily into buffer).
  const char* text = strerror_r(code, buffer, sizeof buffer);
  return text != nullptr ? std::string(text) : detail::io_error_kind_text(kind);
}

}  // namespace vorn
