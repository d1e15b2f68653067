#include "platform/process_hardening.h"

#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdint>
#include <mutex>
#include <set>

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
  static const auto size = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  return size;
}

struct PageRange {
  std::uintptr_t first;
  std::uintptr_t end;  // just past the last page
};

PageRange pages_of(const void* data, std::size_t size) {
  const auto begin = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t mask = ~(page_size() - 1);
  return {begin & mask, (begin + size + page_size() - 1) & mask};
}

}  // namespace

ProcessHardening harden_process() noexcept {
  ProcessHardening result;
  const rlimit no_core{0, 0};
  result.core_files_off = setrlimit(RLIMIT_CORE, &no_core) == 0;
  result.not_dumpable = prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) == 0;
  return result;
}

bool lock_memory(const void* data, std::size_t size) noexcept {
  if (data == nullptr || size == 0) return false;
  const PageRange range = pages_of(data, size);
  LockedPages& locked = locked_pages();
  const std::lock_guard guard(locked.mutex);
  std::size_t missing = 0;
  for (std::uintptr_t page = range.first; page != range.end; page += page_size()) {
    if (!locked.pages.contains(page)) ++missing;
  }
  if (missing == 0) return true;
  if (locked.refused || locked.pages.size() + missing > kMaxLockedPages) return false;
  if (mlock(reinterpret_cast<const void*>(range.first), range.end - range.first) != 0) {
    locked.refused = true;
    return false;
  }
  try {
    for (std::uintptr_t page = range.first; page != range.end; page += page_size()) locked.pages.insert(page);
  } catch (...) {  // no memory to record the pages: they are locked all the same
  }
  return true;
}

}  // namespace vorn
