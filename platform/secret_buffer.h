// SPDX-License-Identifier: Apache-2.0
#pragma once
// The one buffer type for credentials, keys and plaintexts. Its whole capacity is
// overwritten with zeros when it is released and whenever it has to reallocate, so no
// copy of a secret is left behind in freed memory. It is movable, never implicitly copied.
// Storage of up to kMaxLockedCapacity bytes (keys, credentials, short values) is on pages
// locked in memory where the system allows (platform/process_hardening.h lock_memory), so it
// is not written to swap; larger plaintexts are not locked, since the lock limit is small and
// the program must not fail for want of it.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace vorn {

// Overwrites memory with zeros in a way the compiler may not elide.
void secure_wipe(void* data, std::size_t size) noexcept;

class SecretBuffer {
 public:
  static constexpr std::size_t kMaxLockedCapacity = 4096;

  SecretBuffer() noexcept = default;
  explicit SecretBuffer(std::size_t size);  // zero-filled
  explicit SecretBuffer(std::span<const std::uint8_t> bytes);
  static SecretBuffer from_text(std::string_view text);
  ~SecretBuffer();

  SecretBuffer(SecretBuffer&& other) noexcept;
  SecretBuffer& operator=(SecretBuffer&& other) noexcept;
  SecretBuffer(const SecretBuffer&) = delete;
  SecretBuffer& operator=(const SecretBuffer&) = delete;
  // An explicit, visible copy for the rare place that needs two owners.
  SecretBuffer clone() const;

  std::uint8_t* data() noexcept { return data_; }
  const std::uint8_t* data() const noexcept { return data_; }
  std::size_t size() const noexcept { return size_; }
  std::size_t capacity() const noexcept { return capacity_; }
  bool empty() const noexcept { return size_ == 0; }
  // Whether the storage is locked in memory (see above).
  bool locked() const noexcept { return locked_; }

  std::uint8_t& operator[](std::size_t i) noexcept { return data_[i]; }
  std::uint8_t operator[](std::size_t i) const noexcept { return data_[i]; }

  std::span<std::uint8_t> span() noexcept { return {data_, size_}; }
  std::span<const std::uint8_t> span() const noexcept { return {data_, size_}; }
  // A view of the bytes as text; valid while the buffer is alive and unchanged.
  std::string_view view() const noexcept { return {reinterpret_cast<const char*>(data_), size_}; }

  void reserve(std::size_t capacity);
  // New bytes are zero. Shrinking wipes the bytes that fall off the end.
  void resize(std::size_t size);
  void append(std::span<const std::uint8_t> bytes);
  void append(std::string_view text);
  void push_back(std::uint8_t byte);
  // Wipes the used bytes and keeps the capacity.
  void clear() noexcept;
  // Wipes the whole capacity and frees it.
  void release() noexcept;

 private:
  void grow_to(std::size_t capacity);

  std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
  bool locked_ = false;
};

// Constant-time comparison of two equal-length byte strings (false when the lengths differ).
bool constant_time_equal(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) noexcept;

}  // namespace vorn
