// SPDX-License-Identifier: Apache-2.0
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

// The most pages lock_memory keeps locked (256 KiB with 4 KiB pages): the system's own limit
// is often not much more, and the secrets that matter most (credential, keys) come first.
inline constexpr std::size_t kMaxLockedPages = 64;

// Locks the pages under [data, data + size) into memory and keeps them locked for the rest of
// the process. The heap reuses its pages, so the first secrets' pages soon hold later ones too,
// and a range on pages already locked costs no system call. False when the range would go over
// kMaxLockedPages or the system refuses (RLIMIT_MEMLOCK, no privilege); after a refusal it is
// not asked again.
bool lock_memory(const void* data, std::size_t size) noexcept;

}  // namespace vorn
