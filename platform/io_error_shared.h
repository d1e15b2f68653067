// SPDX-License-Identifier: Apache-2.0
#pragma once
// What the systems' IoError code shares (io_error.cpp): the kinds of the C errno values both
// systems know, and the fixed text of a kind for when the system has no text of its own.

#include <string>

#include "platform/io_error.h"

namespace vorn::detail {

IoErrorKind io_error_kind_of_errno(int errno_value);

std::string io_error_kind_text(IoErrorKind kind);

}  // namespace vorn::detail
