// SPDX-License-Identifier: Apache-2.0
#include "platform/console_owner.h"

#include <windows.h>

namespace vorn {

bool owns_console() noexcept {
  // Room for two: a second process is all it takes to share. A longer list returns its
  // length without filling the buffer, which is just as good an answer.
  DWORD ids[2] = {};
  return owns_console_given(GetConsoleProcessList(ids, 2));
}

}  // namespace vorn
