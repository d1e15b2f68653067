// SPDX-License-Identifier: Apache-2.0
#include "platform/secret_buffer.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "platform/process_hardening.h"

namespace vorn {

// Implements an owning byte buffer that wipes memory before giving it up. The data-adding paths
// (append, push_back, from_text, clone) pass through resize, which calls grow_to when capacity
// runs out. Growth moves the storage, so pointers, spans and views taken earlier dangle
// afterwards. A null data_ goes with zero size and capacity, the state that release and a move
// leave behind.
SecretBuffer::SecretBuffer(std::size_t size) { resize(size); }

SecretBuffer::SecretBuffer(std::span<const std::uint8_t> bytes) { append(bytes); }

SecretBuffer SecretBuffer::from_text(std::string_view text) {
  SecretBuffer buffer;
  buffer.append(text);
  return buffer;
}

SecretBuffer::~SecretBuffer() { release(); }

SecretBuffer::SecretBuffer(SecretBuffer&& other) noexcept
    : data_(other.data_), size_(other.size_), capacity_(other.capacity_), locked_(other.locked_) {
  other.data_ = nullptr;
  other.size_ = 0;
  other.capacity_ = 0;
  other.locked_ = false;
}

SecretBuffer& SecretBuffer::operator=(SecretBuffer&& other) noexcept {
  if (this != &other) {
    // The old storage has to be wiped and freed before its pointer is overwritten; the self-check
    // above keeps a self-move from destroying its own content.
    release();
    data_ = other.data_;
    size_ = other.size_;
    capacity_ = other.capacity_;
    locked_ = other.locked_;
    other.data_ = nullptr;
    other.size_ = 0;
    other.capacity_ = 0;
    other.locked_ = false;
  }
  return *this;
}

SecretBuffer SecretBuffer::clone() const { return SecretBuffer(span()); }

void SecretBuffer::grow_to(std::size_t capacity) {
  if (capacity <= capacity_) return;
  // Allocation comes before any member changes, so if operator new throws, the buffer still holds
  // its old content.
  auto* fresh = static_cast<std::uint8_t*>(::operator new(capacity));
  // Locked before the secret is copied in, so it is never in unlocked fresh memory.
  const bool fresh_locked = capacity <= kMaxLockedCapacity && lock_memory(fresh, capacity);
  if (size_ != 0) std::memcpy(fresh, data_, size_);
  std::memset(fresh + size_, 0, capacity - size_);
  std::uint8_t* old = data_;
  const std::size_t old_capacity = capacity_;
  data_ = fresh;
  capacity_ = capacity;
  locked_ = fresh_locked;
  if (old != nullptr) {
    secure_wipe(old, old_capacity);
    ::operator delete(old);
  }
}

void SecretBuffer::reserve(std::size_t capacity) { grow_to(capacity); }

void SecretBuffer::resize(std::size_t size) {
  // Doubling keeps repeated appends from reallocating each time: at capacity 8, a ninth byte asks
  // for max(9, 16) = 16.
  if (size > capacity_) grow_to(std::max(size, capacity_ * 2));
  if (size < size_)
    secure_wipe(data_ + size, size_ - size);
  else if (size > size_)
    std::memset(data_ + size_, 0, size - size_);
  size_ = size;
}

void SecretBuffer::append(std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return;
  const std::size_t old_size = size_;
  resize(size_ + bytes.size());
  std::memcpy(data_ + old_size, bytes.data(), bytes.size());
}

void SecretBuffer::append(std::string_view text) {
  append(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()),
                                       text.size()));
}

void SecretBuffer::push_back(std::uint8_t byte) { append(std::span<const std::uint8_t>(&byte, 1)); }

void SecretBuffer::clear() noexcept {
  // Wiping size_ bytes is enough here, since grow_to zeroes the tail and a shrinking resize zeroes
  // what it drops.
  secure_wipe(data_, size_);
  size_ = 0;
}

void SecretBuffer::release() noexcept {
  if (data_ != nullptr) {
    secure_wipe(data_, capacity_);
    ::operator delete(data_);
  }
  data_ = nullptr;
  size_ = 0;
  capacity_ = 0;
  locked_ = false;
}

bool constant_time_equal(std::span<const std::uint8_t> a,
                         std::span<const std::uint8_t> b) noexcept {
  if (a.size() != b.size()) return false;
  // Differences are OR-ed together with no early exit, so the time depends on the length and not
  // on where bytes differ. For {1,2,3} and {1,2,4} the last step gives 3 ^ 4 = 7, hence false.
  volatile std::uint8_t diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff = static_cast<std::uint8_t>(diff | (a[i] ^ b[i]));
  return diff == 0;
}

}  // namespace vorn
