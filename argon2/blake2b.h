// SPDX-License-Identifier: Apache-2.0
#pragma once
// BLAKE2b (RFC 7693) without a key, with any digest length from 1 to 64 bytes: the hash
// under Argon2id's H0 and its variable-length hash H'. Its inputs are secret (the password
// goes through it), so the state is wiped when the object is destroyed.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace vorn {

class Blake2b {
 public:
  static constexpr std::size_t kBlockSize = 128;
  static constexpr std::size_t kMaxDigestSize = 64;

  // `digest_size` is 1..64; anything else is a programming error (it is clamped).
  explicit Blake2b(std::size_t digest_size);
  ~Blake2b();
  Blake2b(const Blake2b&) = delete;
  Blake2b& operator=(const Blake2b&) = delete;

  Blake2b& update(std::span<const std::uint8_t> data);
  Blake2b& update_le32(std::uint32_t value);  // the 4-byte little-endian form
  // Writes the digest (digest_size bytes) to `out`; the object may not be updated afterwards.
  void finish(std::span<std::uint8_t> out);

 private:
  void compress(const std::uint8_t* block, bool last);

  std::array<std::uint64_t, 8> h_{};
  std::array<std::uint8_t, kBlockSize> buffer_{};
  std::size_t buffered_ = 0;
  std::uint64_t counter_low_ = 0;
  std::uint64_t counter_high_ = 0;
  std::size_t digest_size_;
};

}  // namespace vorn
