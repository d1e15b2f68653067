// Process hardening on Windows: no crash dialog (Windows Error Reporting would offer to send
// the process memory), and the smallest secrets locked into memory with VirtualLock.

#include <windows.h>

#include <cstdint>
#include <mutex>
#include <set>

#include "platform/process_hardening.h"

namespace vorn {
namespace {

struct LockedPages {
  std::mutex mutex;
  std::set<std::uintptr_t> pages;  // page addresses locked so far
  bool refused = false;            // the system refused once: do not ask again
};

// Never destroyed: buffers made during static destruction still find it.
LockedPages& locked_pages() {
  static auto* pages = new LockedPages;
  return *pages;
}

std::uintptr_t page_size() {
  static const std::uintptr_t size = [] {
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    return static_cast<std::uintptr_t>(info.dwPageSize);
  }();
  return size;
}

}  // namespace

ProcessHardening harden_process() noexcept {
  ProcessHardening result;
  // No fault dialog and no report offered: the nearest Windows has to "no core file" for a
  // process of its own. Nothing here stops a debugger of the same user (not_dumpable).
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
  result.core_files_off = true;
  result.not_dumpable = false;
  return result;
}

bool lock_memory(const void* data, std::size_t size) noexcept {
  if (data == nullptr || size == 0) return false;
  const auto begin = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t mask = ~(page_size() - 1);
  const std::uintptr_t first = begin & mask;
  const std::uintptr_t end = (begin + size + page_size() - 1) & mask;
  LockedPages& locked = locked_pages();
  const std::lock_guard guard(locked.mutex);
  std::size_t missing = 0;
  for (std::uintptr_t page = first; page != end; page += page_size()) {
    if (!locked.pages.contains(page)) ++missing;
  }
  if (missing == 0) return true;
  if (locked.refused || locked.pages.size() + missing > kMaxLockedPages) return false;
  if (!VirtualLock(reinterpret_cast<void*>(first), end - first)) {
    locked.refused = true;
    return false;
  }
  try {
    for (std::uintptr_t page = first; page != end; page += page_size()) locked.pages.insert(page);
  } catch (...) {  // no memory to record the pages: they are locked all the same
  }
  return true;
}

}  // namespace vorn
