// SPDX-License-Identifier: Apache-2.0
#include <bit>

#include "argon2/block.h"

namespace vorn::argon2_detail {
namespace {

// BLAKE2b's mixing with the additions replaced by a + b + 2 * lo32(a) * lo32(b).
inline std::uint64_t mul_add(std::uint64_t a, std::uint64_t b) {
  return a + b + 2 * (a & 0xFFFFFFFFu) * (b & 0xFFFFFFFFu);
}

inline void mix(std::uint64_t& a, std::uint64_t& b, std::uint64_t& c, std::uint64_t& d) {
  a = mul_add(a, b);
  d = std::rotr(d ^ a, 32);
  c = mul_add(c, d);
  b = std::rotr(b ^ c, 24);
  a = mul_add(a, b);
  d = std::rotr(d ^ a, 16);
  c = mul_add(c, d);
  b = std::rotr(b ^ c, 63);
}

// The permutation P on sixteen words v[0..15], given as word indexes into `w`.
inline void permute(std::uint64_t* w, const std::size_t (&v)[16]) {
  mix(w[v[0]], w[v[4]], w[v[8]], w[v[12]]);
  mix(w[v[1]], w[v[5]], w[v[9]], w[v[13]]);
  mix(w[v[2]], w[v[6]], w[v[10]], w[v[14]]);
  mix(w[v[3]], w[v[7]], w[v[11]], w[v[15]]);
  mix(w[v[0]], w[v[5]], w[v[10]], w[v[15]]);
  mix(w[v[1]], w[v[6]], w[v[11]], w[v[12]]);
  mix(w[v[2]], w[v[7]], w[v[8]], w[v[13]]);
  mix(w[v[3]], w[v[4]], w[v[9]], w[v[14]]);
}

}  // namespace

void fill_block_portable(Block& state, const Block& ref, Block& out, bool xor_into_out) {
  Block r;
  Block keep;
  for (std::size_t i = 0; i < kBlockWords; ++i) {
    r.words[i] = state.words[i] ^ ref.words[i];
    keep.words[i] = xor_into_out ? r.words[i] ^ out.words[i] : r.words[i];
  }
  // Rows: sixteen consecutive words each. Columns: two adjacent words from each of the
  // eight rows.
  for (std::size_t row = 0; row < 8; ++row) {
    std::size_t v[16];
    for (std::size_t k = 0; k < 16; ++k) v[k] = 16 * row + k;
    permute(r.words, v);
  }
  for (std::size_t column = 0; column < 8; ++column) {
    std::size_t v[16];
    for (std::size_t k = 0; k < 16; ++k) v[k] = 16 * (k / 2) + 2 * column + (k % 2);
    permute(r.words, v);
  }
  for (std::size_t i = 0; i < kBlockWords; ++i) {
    const std::uint64_t word = r.words[i] ^ keep.words[i];
    state.words[i] = word;
    out.words[i] = word;
  }
}

}  // namespace vorn::argon2_detail
