#pragma once
// The fixed text of an error kind, for IoError::message() on every system when the system
// has no text of its own (io_error.cpp).

#include <string>

#include "platform/io_error.h"

namespace vorn::detail {

std::string io_error_kind_text(IoErrorKind kind);

}  // namespace vorn::detail
