// SPDX-License-Identifier: Apache-2.0
#pragma once
// The cause line printed after the line of an I/O failure: what the program was doing, on
// which path, and the system's reason, e.g. "cause: creating /home/me/out.staging-41/Plan.md:
// No space left on device". For people; the line before it stays as it always was.

#include <string>

#include "platform/io_error.h"

namespace vorn {

// "cause: <operation> <path as displayed>: <system's text>", or empty when no system call
// failed. The path is one the run built or was given, never a secret.
std::string cause_line(const IoCause& cause);

}  // namespace vorn
