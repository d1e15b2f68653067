// SPDX-License-Identifier: Apache-2.0
#include "platform/check.h"

#include <cstdio>
#include <cstdlib>

namespace vorn {

// Prints the line first, as abort ends the process without running destructors or exit handlers;
// the overloads differ only in the detail.
void internal_error(const char* what) noexcept {
  std::fprintf(stderr, "vorn-decrypt: internal error: %s\n", what);
  std::abort();
}

void internal_error(const char* what, const char* detail) noexcept {
  std::fprintf(stderr, "vorn-decrypt: internal error: %s: %s\n", what, detail);
  std::abort();
}

}  // namespace vorn
