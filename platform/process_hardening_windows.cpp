// SPDX-License-Identifier: Apache-2.0
// Process hardening on Windows: no crash dialog (Windows Error Reporting would offer to send
// the process memory), and the smallest secrets locked into memory with VirtualLock.

#include <windows.h>

#include "platform/page_lock.h"
#include "platform/process_hardening.h"

namespace vorn {

ProcessHardening harden_process() noexcept {
  ProcessHardening result;
  // No fault dialog and no report offered: the nearest Windows has to "no core file" for a
  // process of its own. Nothing here stops a debugger of the same user (not_dumpable).
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
  result.core_files_off = true;
  result.not_dumpable = false;
  return result;
}

namespace detail {

std::uintptr_t system_page_size() noexcept {
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  return static_cast<std::uintptr_t>(info.dwPageSize);
}

bool lock_pages(std::uintptr_t first, std::size_t length) noexcept {
  return VirtualLock(reinterpret_cast<void*>(first), length) != 0;
}

}  // namespace detail
}  // namespace vorn
