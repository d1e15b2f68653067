// SPDX-License-Identifier: Apache-2.0
#include "argon2/blake2b.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "platform/coding.h"
#include "platform/secret_buffer.h"

namespace vorn {
namespace {

// Computes unkeyed BLAKE2b over input that arrives in pieces. update() gathers bytes in a 128-byte
// buffer and hands full blocks to compress(), which folds them into the chaining state h_.
// finish() pads and compresses what is left with the final flag, then writes the state out as
// bytes. The byte counter must be advanced before a block is compressed, because compress() mixes
// it in. An object yields one digest: finish() changes the state and does not reset it.
constexpr std::array<std::uint64_t, 8> kIv = {
    0x6a09e667f3bcc908ull, 0xbb67ae8584caa73bull, 0x3c6ef372fe94f82bull, 0xa54ff53a5f1d36f1ull,
    0x510e527fade682d1ull, 0x9b05688c2b3e6c1full, 0x1f83d9abfb41bd6bull, 0x5be0cd19137e2179ull,
};

// Row r gives the order in which round r consumes the sixteen message words. There are twelve
// rounds but ten distinct orders, so the last two rows repeat the first two.
constexpr std::uint8_t kSigma[12][16] = {
    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15},
    {14, 10, 4, 8, 9, 15, 13, 6, 1, 12, 0, 2, 11, 7, 5, 3},
    {11, 8, 12, 0, 5, 2, 15, 13, 10, 14, 3, 6, 7, 1, 9, 4},
    {7, 9, 3, 1, 13, 12, 11, 14, 2, 6, 5, 10, 4, 0, 15, 8},
    {9, 0, 5, 7, 2, 4, 10, 15, 14, 1, 11, 12, 6, 8, 3, 13},
    {2, 12, 6, 10, 0, 11, 8, 3, 4, 13, 7, 5, 15, 14, 1, 9},
    {12, 5, 1, 15, 14, 13, 4, 10, 0, 7, 6, 3, 9, 2, 8, 11},
    {13, 11, 7, 14, 12, 1, 3, 9, 5, 0, 15, 4, 8, 6, 2, 10},
    {6, 15, 14, 9, 11, 3, 0, 8, 12, 2, 13, 7, 1, 4, 10, 5},
    {10, 2, 8, 4, 7, 6, 1, 5, 15, 11, 9, 14, 3, 12, 13, 0},
    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15},
    {14, 10, 4, 8, 9, 15, 13, 6, 1, 12, 0, 2, 11, 7, 5, 3},
};

// Relies on unsigned addition wrapping modulo 2^64. Each line uses the word updated just before
// it, so the statements cannot be reordered.
inline void mix(std::uint64_t* v, int a, int b, int c, int d, std::uint64_t x, std::uint64_t y) {
  v[a] = v[a] + v[b] + x;
  v[d] = std::rotr(v[d] ^ v[a], 32);
  v[c] = v[c] + v[d];
  v[b] = std::rotr(v[b] ^ v[c], 24);
  v[a] = v[a] + v[b] + y;
  v[d] = std::rotr(v[d] ^ v[a], 16);
  v[c] = v[c] + v[d];
  v[b] = std::rotr(v[b] ^ v[c], 63);
}

}  // namespace

Blake2b::Blake2b(std::size_t digest_size)
    : digest_size_(std::clamp<std::size_t>(digest_size, 1, kMaxDigestSize)) {
  // The digest length becomes part of the starting state: for 32 bytes the first word is XORed
  // with 0x01010020. A 32-byte digest is therefore not a prefix of the 64-byte one.
  h_ = kIv;
  // Parameter block: digest length, key length 0, fanout 1, depth 1.
  h_[0] ^= 0x01010000ull ^ digest_size_;
}

Blake2b::~Blake2b() {
  secure_wipe(h_.data(), sizeof(h_));
  secure_wipe(buffer_.data(), buffer_.size());
}

void Blake2b::compress(const std::uint8_t* block, bool last) {
  std::uint64_t m[16];
  std::uint64_t v[16];
  for (int i = 0; i < 16; ++i)
    m[i] = read_le64(std::span(block, 128), 8 * static_cast<std::size_t>(i));
  for (int i = 0; i < 8; ++i) {
    v[i] = h_[i];
    v[i + 8] = kIv[i];
  }
  // The counter is the number of message bytes up to the end of this block, without padding.
  v[12] ^= counter_low_;
  v[13] ^= counter_high_;
  if (last) v[14] = ~v[14];
  for (const auto& s : kSigma) {
    mix(v, 0, 4, 8, 12, m[s[0]], m[s[1]]);
    mix(v, 1, 5, 9, 13, m[s[2]], m[s[3]]);
    mix(v, 2, 6, 10, 14, m[s[4]], m[s[5]]);
    mix(v, 3, 7, 11, 15, m[s[6]], m[s[7]]);
    // The first four calls mix the columns of the 4x4 state, these four its diagonals, so a change
    // in one column reaches the others.
    mix(v, 0, 5, 10, 15, m[s[8]], m[s[9]]);
    mix(v, 1, 6, 11, 12, m[s[10]], m[s[11]]);
    mix(v, 2, 7, 8, 13, m[s[12]], m[s[13]]);
    mix(v, 3, 4, 9, 14, m[s[14]], m[s[15]]);
  }
  for (int i = 0; i < 8; ++i) h_[i] ^= v[i] ^ v[i + 8];
  secure_wipe(m, sizeof(m));
  secure_wipe(v, sizeof(v));
}

Blake2b& Blake2b::update(std::span<const std::uint8_t> data) {
  std::size_t at = 0;
  while (at < data.size()) {
    // A full buffer is compressed only when more input follows: the last block is
    // compressed by finish() with the final flag.
    if (buffered_ == kBlockSize) {
      counter_low_ += kBlockSize;
      // An unsigned sum smaller than what was just added has wrapped, so one is carried into the
      // high half.
      if (counter_low_ < kBlockSize) ++counter_high_;
      compress(buffer_.data(), false);
      buffered_ = 0;
    }
    // For 200 bytes in one call, the first pass takes 128, the second compresses them with the
    // counter at 128 and takes 72, and finish() brings the counter to 200.
    const std::size_t take = std::min(kBlockSize - buffered_, data.size() - at);
    std::memcpy(buffer_.data() + buffered_, data.data() + at, take);
    buffered_ += take;
    at += take;
  }
  return *this;
}

Blake2b& Blake2b::update_le32(std::uint32_t value) {
  std::uint8_t bytes[4];
  write_le32(bytes, 0, value);
  return update(bytes);
}

void Blake2b::finish(std::span<std::uint8_t> out) {
  counter_low_ += buffered_;
  if (counter_low_ < buffered_) ++counter_high_;
  // Clears bytes left over from an earlier block. Empty input is hashed as one zero block with the
  // counter at 0.
  std::fill(buffer_.begin() + static_cast<std::ptrdiff_t>(buffered_), buffer_.end(), 0);
  compress(buffer_.data(), true);
  std::uint8_t digest[kMaxDigestSize];
  for (int i = 0; i < 8; ++i) {
    for (int b = 0; b < 8; ++b) digest[8 * i + b] = static_cast<std::uint8_t>(h_[i] >> (8 * b));
  }
  // A shorter out receives a truncated digest; in a longer one the bytes past digest_size_ stay
  // untouched.
  std::memcpy(out.data(), digest, std::min(out.size(), digest_size_));
  secure_wipe(digest, sizeof(digest));
}

}  // namespace vorn
