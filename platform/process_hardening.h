#pragma once
// Keeps the secrets of a run out of core files and swap. The program holds a credential, keys
// and a person's plaintext: a crash must not write them to disk in a core file, and the
// smallest secrets (keys, credentials) should not be paged out. Neither step ever fails the
// run: where the system refuses, the program goes on without it.

#include <cstddef>

namespace vorn {

struct ProcessHardening {
  bool core_files_off = false;  // RLIMIT_CORE is 0 (soft and hard)
  bool not_dumpable = false;    // PR_SET_DUMPABLE 0: no core file, no ptrace by other users
};

// Turns core files off for this process and its children. Call first thing in main.
ProcessHardening harden_process() noexcept;

// Locks the pages under [data, data + size) into memory. Locks do not stack in the system,
// so the pages are counted here: a page stays locked until every range on it is unlocked.
// False, with nothing locked, when the system refuses (RLIMIT_MEMLOCK, no privilege).
bool lock_memory(const void* data, std::size_t size) noexcept;

// Undoes one successful lock_memory of the same range.
void unlock_memory(const void* data, std::size_t size) noexcept;

}  // namespace vorn
