// SPDX-License-Identifier: Apache-2.0
#include "platform/console_owner.h"

namespace vorn {

bool owns_console() noexcept { return false; }

}  // namespace vorn
