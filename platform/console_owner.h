// SPDX-License-Identifier: Apache-2.0
#pragma once
// Whether this process is alone on its console. A Windows program started by a double-click
// gets a console of its own, which closes the moment the program ends: what it printed last
// would never be read. A console shared with a shell stays open, and POSIX terminals always
// belong to whoever started the program.

#include <cstdint>

namespace vorn {

// The decision from the number of processes attached to the console (0: none, or unknown):
// this process owns it when it is the only one.
constexpr bool owns_console_given(std::uint32_t attached_processes) {
  return attached_processes == 1;
}

// Windows: the console's process count, as above. POSIX: never.
bool owns_console() noexcept;

}  // namespace vorn
