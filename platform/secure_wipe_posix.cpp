// SPDX-License-Identifier: Apache-2.0
#include <string.h>

#include "platform/secret_buffer.h"

namespace vorn {

// Uses explicit_bzero, which the compiler may not drop, and accepts a null pointer or zero size as
// a no-op.
void secure_wipe(void* data, std::size_t size) noexcept {
  if (data != nullptr && size != 0) explicit_bzero(data, size);
}

}  // namespace vorn
