// SPDX-License-Identifier: Apache-2.0
#include "platform/io_error.h"
#include "platform/io_error_shared.h"

#include <cerrno>
#include <cstring>

namespace vorn {

IoError IoError::from_errno(int errno_value) {
  switch (errno_value) {
    case EDQUOT:
      return IoError{IoErrorKind::StorageFull, errno_value};
    case EOPNOTSUPP:
      return IoError{IoErrorKind::Unsupported, errno_value};  // ENOTSUP too
    default:
      return IoError{detail::io_error_kind_of_errno(errno_value), errno_value};
  }
}

std::string IoError::message() const {
  if (code == 0) return detail::io_error_kind_text(kind);
  char buffer[256];
  // GNU strerror_r: returns a pointer to the text (not necessarily into buffer).
  const char* text = strerror_r(code, buffer, sizeof buffer);
  return text != nullptr ? std::string(text) : detail::io_error_kind_text(kind);
}

}  // namespace vorn
