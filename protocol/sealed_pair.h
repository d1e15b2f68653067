// SPDX-License-Identifier: Apache-2.0
#pragma once
// The two-layer envelope shared by note, CRDT note and attachment blobs: a 140-byte header,
// then a body sealed under a fresh per-item key, which is itself sealed under the items key.
//
//   0 magic (4) | 4 version | 5 reserved 0 | 6 items key id (16) | 22 key nonce (24)
//   | 46 sealed-key length, u16 BE = 64 | 48 sealed item key (64) | 112 body nonce (24)
//   | 136 sealed-body length n, u32 BE, 32 <= n <= max body + 32 | 140 sealed body (n)
//
// The blob is exactly 140 + n bytes. Only the magic, version, body limit and the two
// associated-data strings differ between the kinds.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>

#include "platform/secret_buffer.h"
#include "protocol/blob.h"
#include "protocol/encoding.h"

namespace vorn {

inline constexpr std::size_t kSealedPairHeaderSize = 140;

struct SealedPairHeader {
  std::array<std::uint8_t, 4> magic;
  std::uint8_t version;
  std::size_t max_body_size;  // plaintext bytes; the sealed body adds the 32-byte tag
};

// True when `blob` has this header and exactly the length its header gives.
bool sealed_pair_header_is_valid(const SealedPairHeader& header,
                                 std::span<const std::uint8_t> blob);

// Opens a blob whose header is valid: the items key id check (nothing is decrypted under
// another key), the item key under `key_ad`, then the body under `body_ad`. The item key is
// wiped on every path.
std::expected<SecretBuffer, BlobErrorKind> open_sealed_pair(std::span<const std::uint8_t> blob,
                                                            std::span<const std::uint8_t> items_key,
                                                            Id16 items_key_id,
                                                            std::span<const std::uint8_t> key_ad,
                                                            std::span<const std::uint8_t> body_ad);

}  // namespace vorn
