// SPDX-License-Identifier: Apache-2.0
#include "platform/process_hardening.h"

#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include "platform/page_lock.h"

namespace vorn {

// Makes the system calls behind process hardening and page locking; a refusal comes back as false,
// so the caller can go on without the protection.
ProcessHardening harden_process() noexcept {
  ProcessHardening result;
  const rlimit no_core{0, 0};
  // With the hard limit at 0 too, an unprivileged process cannot raise the soft limit again.
  result.core_files_off = setrlimit(RLIMIT_CORE, &no_core) == 0;
  result.not_dumpable = prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) == 0;
  return result;
}

namespace detail {

std::uintptr_t system_page_size() noexcept {
  return static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
}

bool lock_pages(std::uintptr_t first, std::size_t length) noexcept {
  return mlock(reinterpret_cast<const void*>(first), length) == 0;
}

}  // namespace detail
}  // namespace vorn
