// SPDX-License-Identifier: Apache-2.0
#pragma once
// Argon2id (RFC 9106, version 0x13): the key derivation that turns a vault credential into
// a key. Every input the RFC allows is accepted: a password of any length from 0 bytes, a
// salt of 8 bytes or more, 1 to 2^24 - 1 lanes, memory from 8 KiB per lane up to what the
// machine can give, any number of passes, a tag of 4 bytes or more.
//
// Speed: the block function comes in a portable, an AVX2 and an AVX-512 version, picked at
// run time from what the processor supports; the lanes of each slice run on min(lanes,
// cores) threads (one when no thread can be started). The result is the same byte for byte
// whichever version and however many threads compute it.
//
// Secrets: the password, the secret input, the block memory and the tag. The block memory
// and every internal state are wiped before they are released, on success, cancellation
// and failure alike; the tag is written only to the caller's buffer.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <string_view>

#include "platform/cancel_token.h"

namespace vorn {

struct Argon2idCost {
  std::uint32_t memory_kib = 0;  // m; rounded down to a multiple of 4 KiB per lane inside
  std::uint32_t passes = 0;      // t
  std::uint32_t lanes = 0;       // p
};

enum class Argon2Error {
  InvalidParameters,  // outside what RFC 9106 allows (or an unsupported block function asked for)
  OutOfMemory,        // the block memory (memory_kib KiB) could not be had
  Cancelled,          // the cancellation token answered true; asked once per slice
};

std::string_view argon2_error_name(Argon2Error error);

// Which block function computes the blocks. Auto picks the fastest the processor supports.
enum class Argon2Kernel { Auto, Portable, Avx2, Avx512 };

// True when this build has the version and the processor can run it (Auto and Portable:
// always).
bool argon2_kernel_supported(Argon2Kernel kernel);
// What Auto runs on this processor (never Auto).
Argon2Kernel argon2_auto_kernel();
std::string_view argon2_kernel_name(Argon2Kernel kernel);

struct Argon2Options {
  // The secret (K) and associated-data (X) inputs of RFC 9106; the vault uses neither.
  std::span<const std::uint8_t> secret = {};
  std::span<const std::uint8_t> associated_data = {};
  // 0: min(lanes, cores). 1: every lane on the calling thread. Never more than the lanes.
  unsigned max_threads = 0;
  Argon2Kernel kernel = Argon2Kernel::Auto;
  // When set, asked before the first slice and at every slice boundary; once it answers true
  // the derivation stops with Cancelled within one slice (a quarter of a pass).
  std::reference_wrapper<const CancelToken> cancel = never_cancelled();
};

// Writes the tag (tag.size() bytes, 4 or more) of (password, salt) under `cost`.
std::expected<void, Argon2Error> argon2id(const Argon2idCost& cost,
                                          std::span<const std::uint8_t> password,
                                          std::span<const std::uint8_t> salt,
                                          std::span<std::uint8_t> tag,
                                          const Argon2Options& options = {});

// The number of threads the default (max_threads 0) uses for `lanes` lanes: at least 1.
unsigned argon2_thread_count(std::uint32_t lanes);

}  // namespace vorn
