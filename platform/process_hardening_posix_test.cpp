// SPDX-License-Identifier: Apache-2.0
#include "platform/process_hardening.h"

#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "platform/secret_buffer.h"

namespace vorn {
namespace {

// AddressSanitizer replaces mlock and munlock with calls that lock nothing and succeed.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kLocksAreReal = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kLocksAreReal = false;
#else
constexpr bool kLocksAreReal = true;
#define VORN_LOCKS_ARE_REAL 1
#endif
#else
constexpr bool kLocksAreReal = true;
#define VORN_LOCKS_ARE_REAL 1
#endif

// The kilobytes this process has locked, from /proc/self/status ("VmLck:").
[[maybe_unused]] long locked_kib() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmLck:")) return std::stol(line.substr(6));
  }
  return -1;
}

// Each runs in a forked child (so the test binary keeps its own limits) and exits 0 when
// every check held.
[[noreturn]] void harden_and_check() {
  const ProcessHardening result = harden_process();
  rlimit core{};
  getrlimit(RLIMIT_CORE, &core);
  const bool ok = result.core_files_off && result.not_dumpable && core.rlim_cur == 0 &&
                  core.rlim_max == 0 && prctl(PR_GET_DUMPABLE, 0, 0, 0, 0) == 0;
  std::_Exit(ok ? 0 : 1);
}

[[noreturn]] void use_buffers_without_locking() {
  // No lock allowance, and no privilege to exceed it (root drops to nobody).
  const rlimit none{0, 0};
  bool ok = setrlimit(RLIMIT_MEMLOCK, &none) == 0;
  if (geteuid() == 0) ok = ok && setgid(65534) == 0 && setuid(65534) == 0;
  int probe = 0;
  ok = ok && (!lock_memory(&probe, sizeof probe) || !kLocksAreReal);
  SecretBuffer key = SecretBuffer::from_text("thirty-two bytes of key material");
  key.append(std::string_view(" and more"));
  SecretBuffer moved = std::move(key);
  ok = ok && (!moved.locked() || !kLocksAreReal) &&
       moved.view() == "thirty-two bytes of key material and more";
  moved.release();
  ok = ok && moved.empty();
  std::_Exit(ok ? 0 : 1);
}

TEST(HardenProcessDeathTest, TurnsCoreFilesOffAndTheProcessUndumpable) {
  EXPECT_EXIT(harden_and_check(), testing::ExitedWithCode(0), "");
}

TEST(SecretBufferLockingDeathTest, BuffersWorkWhenTheSystemRefusesToLock) {
  EXPECT_EXIT(use_buffers_without_locking(), testing::ExitedWithCode(0), "");
}

// The lock accounting can only be observed where locks are real: not built under
// AddressSanitizer, where these tests could only skip.
#ifdef VORN_LOCKS_ARE_REAL
TEST(LockMemory, PagesStayLockedAndTheBudgetHolds) {
  alignas(64) static unsigned char page_mates[128];
  if (!lock_memory(page_mates, 64)) GTEST_SKIP() << "the system does not allow locking here";
  const long locked = locked_kib();
  EXPECT_TRUE(lock_memory(page_mates + 64, 64)) << "a page already locked";
  EXPECT_EQ(locked_kib(), locked);
  // More pages than the whole budget: refused, and nothing more is locked.
  static unsigned char too_many[(kMaxLockedPages + 1) * 4096];
  EXPECT_FALSE(lock_memory(too_many, sizeof too_many));
  EXPECT_EQ(locked_kib(), locked);
}

TEST(SecretBufferLocking, OnlySmallStorageIsLocked) {
  SecretBuffer key(32);
  if (!key.locked()) GTEST_SKIP() << "the system does not allow locking here";
  const SecretBuffer plaintext(SecretBuffer::kMaxLockedCapacity * 4);
  EXPECT_FALSE(plaintext.locked());
  key.resize(64);
  EXPECT_TRUE(key.locked()) << "a grown small buffer is locked again";
}
#endif

}  // namespace
}  // namespace vorn
