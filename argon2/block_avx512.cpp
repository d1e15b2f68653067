// SPDX-License-Identifier: Apache-2.0
// The block function with AVX-512 (foundation instructions only): a 1 KiB block is 16
// registers of eight words, and each register carries two independent quadruples of the
// mixing. Only the functions here carry the AVX-512 target.

#include "argon2/block.h"

#if defined(__x86_64__) && defined(__GNUC__)

// GCC 12 warns about its own header: the _mm512_undefined_* helpers that the intrinsics
// below expand to read an uninitialised variable on purpose.
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include <immintrin.h>

#define VORN_AVX512 __attribute__((target("avx512f"), always_inline)) inline

namespace vorn::argon2_detail {
namespace {

VORN_AVX512 __m512i mul_add(__m512i a, __m512i b) {
  const __m512i product = _mm512_mul_epu32(a, b);
  return _mm512_add_epi64(_mm512_add_epi64(a, b), _mm512_add_epi64(product, product));
}

VORN_AVX512 void mix(__m512i& a, __m512i& b, __m512i& c, __m512i& d) {
  a = mul_add(a, b);
  d = _mm512_ror_epi64(_mm512_xor_si512(d, a), 32);
  c = mul_add(c, d);
  b = _mm512_ror_epi64(_mm512_xor_si512(b, c), 24);
  a = mul_add(a, b);
  d = _mm512_ror_epi64(_mm512_xor_si512(d, a), 16);
  c = mul_add(c, d);
  b = _mm512_ror_epi64(_mm512_xor_si512(b, c), 63);
}

// P on four independent sets of sixteen words: each 256-bit half of a register belongs to
// one set (a: v0..v3, b: v4..v7, c: v8..v11, d: v12..v15), and two register sets run
// interleaved. The diagonal rotations stay within each half.
VORN_AVX512 void permute4(__m512i& a0, __m512i& b0, __m512i& c0, __m512i& d0,  //
                          __m512i& a1, __m512i& b1, __m512i& c1, __m512i& d1) {
  mix(a0, b0, c0, d0);
  mix(a1, b1, c1, d1);
  b0 = _mm512_permutex_epi64(b0, _MM_SHUFFLE(0, 3, 2, 1));
  c0 = _mm512_permutex_epi64(c0, _MM_SHUFFLE(1, 0, 3, 2));
  d0 = _mm512_permutex_epi64(d0, _MM_SHUFFLE(2, 1, 0, 3));
  b1 = _mm512_permutex_epi64(b1, _MM_SHUFFLE(0, 3, 2, 1));
  c1 = _mm512_permutex_epi64(c1, _MM_SHUFFLE(1, 0, 3, 2));
  d1 = _mm512_permutex_epi64(d1, _MM_SHUFFLE(2, 1, 0, 3));
  mix(a0, b0, c0, d0);
  mix(a1, b1, c1, d1);
  b0 = _mm512_permutex_epi64(b0, _MM_SHUFFLE(2, 1, 0, 3));
  c0 = _mm512_permutex_epi64(c0, _MM_SHUFFLE(1, 0, 3, 2));
  d0 = _mm512_permutex_epi64(d0, _MM_SHUFFLE(0, 3, 2, 1));
  b1 = _mm512_permutex_epi64(b1, _MM_SHUFFLE(2, 1, 0, 3));
  c1 = _mm512_permutex_epi64(c1, _MM_SHUFFLE(1, 0, 3, 2));
  d1 = _mm512_permutex_epi64(d1, _MM_SHUFFLE(0, 3, 2, 1));
}

__attribute__((target("avx512f"))) void fill_block(Block& state, const Block& ref, Block& out,
                                                   bool xor_into_out) {
  // Register k holds words 8k..8k+7: row k / 2, half k % 2.
  __m512i s[16];
  __m512i keep[16];
  for (int k = 0; k < 16; ++k) {
    s[k] = _mm512_xor_si512(_mm512_load_si512(state.words + 8 * k),
                            _mm512_load_si512(ref.words + 8 * k));
    keep[k] = xor_into_out ? _mm512_xor_si512(s[k], _mm512_load_si512(out.words + 8 * k)) : s[k];
  }
  // Rows: a row's v0..v3 and v4..v7 are the halves of its first register, v8..v15 those
  // of its second. Rows 2p and 2p + 1 share registers: the low halves carry row 2p.
  for (int p = 0; p < 4; p += 2) {
    __m512i x[2][4];
    for (int j = 0; j < 2; ++j) {
      const int row = 2 * (p + j);
      const __m512i first0 = s[2 * row], second0 = s[2 * row + 1];
      const __m512i first1 = s[2 * row + 2], second1 = s[2 * row + 3];
      x[j][0] = _mm512_shuffle_i64x2(first0, first1, _MM_SHUFFLE(1, 0, 1, 0));
      x[j][1] = _mm512_shuffle_i64x2(first0, first1, _MM_SHUFFLE(3, 2, 3, 2));
      x[j][2] = _mm512_shuffle_i64x2(second0, second1, _MM_SHUFFLE(1, 0, 1, 0));
      x[j][3] = _mm512_shuffle_i64x2(second0, second1, _MM_SHUFFLE(3, 2, 3, 2));
    }
    permute4(x[0][0], x[0][1], x[0][2], x[0][3], x[1][0], x[1][1], x[1][2], x[1][3]);
    for (int j = 0; j < 2; ++j) {
      const int row = 2 * (p + j);
      s[2 * row] = _mm512_shuffle_i64x2(x[j][0], x[j][1], _MM_SHUFFLE(1, 0, 1, 0));
      s[2 * row + 2] = _mm512_shuffle_i64x2(x[j][0], x[j][1], _MM_SHUFFLE(3, 2, 3, 2));
      s[2 * row + 1] = _mm512_shuffle_i64x2(x[j][2], x[j][3], _MM_SHUFFLE(1, 0, 1, 0));
      s[2 * row + 3] = _mm512_shuffle_i64x2(x[j][2], x[j][3], _MM_SHUFFLE(3, 2, 3, 2));
    }
  }
  // Columns: column c takes words 2c, 2c + 1 of every row; its v0..v3 are two words of
  // row 0 then two of row 1, v4..v7 rows 2 and 3, and so on. One register holds two
  // adjacent columns, gathered from the same half of two rows.
  const __m512i even = _mm512_setr_epi64(0, 1, 8, 9, 2, 3, 10, 11);
  const __m512i odd = _mm512_setr_epi64(4, 5, 12, 13, 6, 7, 14, 15);
  const __m512i take_upper = _mm512_setr_epi64(0, 1, 4, 5, 8, 9, 12, 13);
  const __m512i take_lower = _mm512_setr_epi64(2, 3, 6, 7, 10, 11, 14, 15);
  for (int half = 0; half < 2; ++half) {
    __m512i x[2][4];
    for (int pair = 0; pair < 4; ++pair) {
      const __m512i upper = s[4 * pair + half];
      const __m512i lower = s[4 * pair + 2 + half];
      x[0][pair] = _mm512_permutex2var_epi64(upper, even, lower);
      x[1][pair] = _mm512_permutex2var_epi64(upper, odd, lower);
    }
    permute4(x[0][0], x[0][1], x[0][2], x[0][3], x[1][0], x[1][1], x[1][2], x[1][3]);
    for (int pair = 0; pair < 4; ++pair) {
      s[4 * pair + half] = _mm512_permutex2var_epi64(x[0][pair], take_upper, x[1][pair]);
      s[4 * pair + 2 + half] = _mm512_permutex2var_epi64(x[0][pair], take_lower, x[1][pair]);
    }
  }
  for (int k = 0; k < 16; ++k) {
    const __m512i word = _mm512_xor_si512(s[k], keep[k]);
    _mm512_store_si512(state.words + 8 * k, word);
    _mm512_store_si512(out.words + 8 * k, word);
  }
}

}  // namespace

const FillBlock fill_block_avx512 = &fill_block;

}  // namespace vorn::argon2_detail

#else

namespace vorn::argon2_detail {
const FillBlock fill_block_avx512 = nullptr;
}

#endif
