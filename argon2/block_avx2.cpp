// SPDX-License-Identifier: Apache-2.0
// The block function with AVX2: a 1 KiB block is 32 registers of four words. Only the
// functions here carry the AVX2 target, so this file adds no AVX2 code anywhere else.

#include "argon2/block.h"

#if defined(__x86_64__) && defined(__GNUC__)

#include <immintrin.h>

#define VORN_AVX2 __attribute__((target("avx2"), always_inline)) inline

namespace vorn::argon2_detail {
namespace {

VORN_AVX2 __m256i mul_add(__m256i a, __m256i b) {
  const __m256i product = _mm256_mul_epu32(a, b);
  return _mm256_add_epi64(_mm256_add_epi64(a, b), _mm256_add_epi64(product, product));
}

VORN_AVX2 __m256i rotr32(__m256i x) { return _mm256_shuffle_epi32(x, _MM_SHUFFLE(2, 3, 0, 1)); }

VORN_AVX2 __m256i rotr24(__m256i x) {
  const __m256i bytes = _mm256_setr_epi8(3, 4, 5, 6, 7, 0, 1, 2, 11, 12, 13, 14, 15, 8, 9, 10,  //
                                         3, 4, 5, 6, 7, 0, 1, 2, 11, 12, 13, 14, 15, 8, 9, 10);
  return _mm256_shuffle_epi8(x, bytes);
}

VORN_AVX2 __m256i rotr16(__m256i x) {
  const __m256i bytes = _mm256_setr_epi8(2, 3, 4, 5, 6, 7, 0, 1, 10, 11, 12, 13, 14, 15, 8, 9,  //
                                         2, 3, 4, 5, 6, 7, 0, 1, 10, 11, 12, 13, 14, 15, 8, 9);
  return _mm256_shuffle_epi8(x, bytes);
}

VORN_AVX2 __m256i rotr63(__m256i x) {
  return _mm256_xor_si256(_mm256_srli_epi64(x, 63), _mm256_add_epi64(x, x));
}

// Four mixings at once: lane k of a, b, c, d are one (a, b, c, d) quadruple.
VORN_AVX2 void mix(__m256i& a, __m256i& b, __m256i& c, __m256i& d) {
  a = mul_add(a, b);
  d = rotr32(_mm256_xor_si256(d, a));
  c = mul_add(c, d);
  b = rotr24(_mm256_xor_si256(b, c));
  a = mul_add(a, b);
  d = rotr16(_mm256_xor_si256(d, a));
  c = mul_add(c, d);
  b = rotr63(_mm256_xor_si256(b, c));
}

// P on two independent sets of sixteen words (interleaved for instruction-level
// parallelism); a holds v0..v3, b v4..v7, c v8..v11, d v12..v15 of its set.
VORN_AVX2 void permute2(__m256i& a0, __m256i& b0, __m256i& c0, __m256i& d0,  //
                        __m256i& a1, __m256i& b1, __m256i& c1, __m256i& d1) {
  mix(a0, b0, c0, d0);
  mix(a1, b1, c1, d1);
  // Diagonals: rotate b, c and d by one, two and three lanes, mix, rotate back.
  b0 = _mm256_permute4x64_epi64(b0, _MM_SHUFFLE(0, 3, 2, 1));
  c0 = _mm256_permute4x64_epi64(c0, _MM_SHUFFLE(1, 0, 3, 2));
  d0 = _mm256_permute4x64_epi64(d0, _MM_SHUFFLE(2, 1, 0, 3));
  b1 = _mm256_permute4x64_epi64(b1, _MM_SHUFFLE(0, 3, 2, 1));
  c1 = _mm256_permute4x64_epi64(c1, _MM_SHUFFLE(1, 0, 3, 2));
  d1 = _mm256_permute4x64_epi64(d1, _MM_SHUFFLE(2, 1, 0, 3));
  mix(a0, b0, c0, d0);
  mix(a1, b1, c1, d1);
  b0 = _mm256_permute4x64_epi64(b0, _MM_SHUFFLE(2, 1, 0, 3));
  c0 = _mm256_permute4x64_epi64(c0, _MM_SHUFFLE(1, 0, 3, 2));
  d0 = _mm256_permute4x64_epi64(d0, _MM_SHUFFLE(0, 3, 2, 1));
  b1 = _mm256_permute4x64_epi64(b1, _MM_SHUFFLE(2, 1, 0, 3));
  c1 = _mm256_permute4x64_epi64(c1, _MM_SHUFFLE(1, 0, 3, 2));
  d1 = _mm256_permute4x64_epi64(d1, _MM_SHUFFLE(0, 3, 2, 1));
}

__attribute__((target("avx2"))) void fill_block(Block& state, const Block& ref, Block& out,
                                                bool xor_into_out) {
  // Register k holds words 4k..4k+3: row k / 4, quarter k % 4.
  __m256i s[32];
  __m256i keep[32];
  auto* state_v = reinterpret_cast<__m256i*>(state.words);
  const auto* ref_v = reinterpret_cast<const __m256i*>(ref.words);
  auto* out_v = reinterpret_cast<__m256i*>(out.words);
  for (int k = 0; k < 32; ++k) {
    s[k] = _mm256_xor_si256(_mm256_load_si256(state_v + k), _mm256_load_si256(ref_v + k));
    keep[k] = xor_into_out ? _mm256_xor_si256(s[k], _mm256_load_si256(out_v + k)) : s[k];
  }
  // Rows, two at a time: a row is four consecutive registers.
  for (int row = 0; row < 8; row += 2) {
    __m256i* r0 = s + 4 * row;
    __m256i* r1 = s + 4 * row + 4;
    permute2(r0[0], r0[1], r0[2], r0[3], r1[0], r1[1], r1[2], r1[3]);
  }
  // Columns, two at a time: column 2q takes the low halves of quarter q of each row,
  // column 2q + 1 the high halves; its v0..v3 are two words of row 0 then two of row 1.
  for (int q = 0; q < 4; ++q) {
    __m256i lo[4];
    __m256i hi[4];
    for (int pair = 0; pair < 4; ++pair) {
      const __m256i upper = s[8 * pair + q];
      const __m256i lower = s[8 * pair + 4 + q];
      lo[pair] = _mm256_permute2x128_si256(upper, lower, 0x20);
      hi[pair] = _mm256_permute2x128_si256(upper, lower, 0x31);
    }
    permute2(lo[0], lo[1], lo[2], lo[3], hi[0], hi[1], hi[2], hi[3]);
    for (int pair = 0; pair < 4; ++pair) {
      s[8 * pair + q] = _mm256_permute2x128_si256(lo[pair], hi[pair], 0x20);
      s[8 * pair + 4 + q] = _mm256_permute2x128_si256(lo[pair], hi[pair], 0x31);
    }
  }
  for (int k = 0; k < 32; ++k) {
    const __m256i word = _mm256_xor_si256(s[k], keep[k]);
    _mm256_store_si256(state_v + k, word);
    _mm256_store_si256(out_v + k, word);
  }
}

}  // namespace

const FillBlock fill_block_avx2 = &fill_block;

}  // namespace vorn::argon2_detail

#else

namespace vorn::argon2_detail {
const FillBlock fill_block_avx2 = nullptr;
}

#endif
