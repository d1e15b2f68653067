#include "platform/process_hardening.h"

#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdint>
#include <map>
#include <mutex>

namespace vorn {
namespace {

struct LockedPages {
  std::mutex mutex;
  std::map<std::uintptr_t, std::size_t> ranges_on_page;  // page address -> locked ranges on it
};

// Never destroyed: buffers released during static destruction still unlock.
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
  LockedPages& pages = locked_pages();
  const std::lock_guard guard(pages.mutex);
  bool all_locked = true;
  for (std::uintptr_t page = range.first; page != range.end; page += page_size()) {
    if (!pages.ranges_on_page.contains(page)) all_locked = false;
  }
  if (!all_locked && mlock(reinterpret_cast<const void*>(range.first), range.end - range.first) != 0) return false;
  std::uintptr_t counted = range.first;
  try {
    for (; counted != range.end; counted += page_size()) ++pages.ranges_on_page[counted];
  } catch (...) {  // out of memory for the count: undo, and leave the range unlocked
    for (std::uintptr_t page = range.first; page != counted; page += page_size()) {
      if (--pages.ranges_on_page[page] == 0) pages.ranges_on_page.erase(page);
    }
    for (std::uintptr_t page = range.first; page != range.end; page += page_size()) {
      if (!pages.ranges_on_page.contains(page)) munlock(reinterpret_cast<const void*>(page), page_size());
    }
    return false;
  }
  return true;
}

void unlock_memory(const void* data, std::size_t size) noexcept {
  if (data == nullptr || size == 0) return;
  const PageRange range = pages_of(data, size);
  LockedPages& pages = locked_pages();
  const std::lock_guard guard(pages.mutex);
  for (std::uintptr_t page = range.first; page != range.end; page += page_size()) {
    const auto found = pages.ranges_on_page.find(page);
    if (found == pages.ranges_on_page.end()) continue;
    if (--found->second == 0) {
      pages.ranges_on_page.erase(found);
      munlock(reinterpret_cast<const void*>(page), page_size());
    }
  }
}

}  // namespace vorn
