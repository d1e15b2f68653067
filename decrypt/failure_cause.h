// SPDX-License-Identifier: Apache-2.0
#pragma once
// The cause line printed after the line of an I/O failure: what the program was doing, on
// which path, and the system's reason, e.g. "cause: creating /home/me/out.staging-41/Plan.md:
// No space left on device". For people; the line before it stays as it always was.

#include <string>
#include <string_view>

#include "platform/io_error.h"

namespace vorn {

// "cause: <operation> <path as displayed>: <system's text>", or empty when no system call
// failed. The path is one the run built or was given, never a secret.
std::string cause_line(const IoCause& cause);

// The cause line to print after `failure_line`: empty as well when that line already holds
// the cause's path, as displayed, and the system's reason ("could not create /out/a: Permission
// denied"), which a cause line would only repeat.
std::string cause_line_after(std::string_view failure_line, const IoCause& cause);

}  // namespace vorn
