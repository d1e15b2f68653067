// SPDX-License-Identifier: Apache-2.0
#pragma once
// The 1 KiB memory block of Argon2 and the block functions that fill it. Internal to
// argon2/: the public entry point is argon2id.h.
//
// Three versions of the same function exist: portable C++, AVX2 and AVX-512. The AVX ones
// are compiled for their instruction set by function attributes only, so the rest of the
// program (and the portable version) runs on any x86-64; argon2id.cpp picks one at run time
// from what the processor reports.

#include <cstddef>
#include <cstdint>

namespace vorn::argon2_detail {

inline constexpr std::size_t kBlockWords = 128;

struct alignas(64) Block {
  std::uint64_t words[kBlockWords];
};

// One step of Argon2's compression with the running state kept by the caller:
//   R = state ^ ref;  Z = P(rows, then columns, of R);
//   state = out = Z ^ R            (xor_into_out false: the first pass)
//   state = out = Z ^ R ^ out      (xor_into_out true: later passes, version 0x13)
// `state` is the previous block on entry and the new block on return. Every input word is
// read before `out` is written, so `ref` and `out` may be the same block.
using FillBlock = void (*)(Block& state, const Block& ref, Block& out, bool xor_into_out);

void fill_block_portable(Block& state, const Block& ref, Block& out, bool xor_into_out);

// Null where this build has no such version (not x86-64, or a compiler without the
// function attributes); the caller must also check the processor before calling them.
extern const FillBlock fill_block_avx2;
extern const FillBlock fill_block_avx512;

}  // namespace vorn::argon2_detail
