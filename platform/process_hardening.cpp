// SPDX-License-Identifier: Apache-2.0
// lock_memory's registry of locked pages, the same on every system.
#include "platform/process_hardening.h"

#include <cstdint>
#include <mutex>
#include <set>

#include "platform/page_lock.h"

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
  static const std::uintptr_t size = detail::system_page_size();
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
  if (!detail::lock_pages(range.first, range.end - range.first)) {
    locked.refused = true;
    return false;
  }
  try {
    for (std::uintptr_t page = range.first; page != range.end; page += page_size())
      locked.pages.insert(page);
  } catch (...) {  // no memory to record the pages: they are locked all the same
  }
  return true;
}

}  // namespace vorn
