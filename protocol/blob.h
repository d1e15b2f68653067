// SPDX-License-Identifier: Apache-2.0
#pragma once
// The note blob ("VO01") and the layout it shares with the CRDT note blob ("NC05"): a
// 140-byte header, then the body sealed under a fresh note key, which is itself sealed under
// the items key.
//
//   0 magic (4) | 4 version | 5 reserved 0 | 6 items key id (16) | 22 key nonce (24)
//   | 46 sealed-key length, u16 BE = 64 | 48 sealed note key (64) | 112 body nonce (24)
//   | 136 sealed-body length n, u32 BE, 32 <= n <= 16 MiB + 32 | 140 sealed body (n)
//
// The blob is exactly 140 + n bytes. Both envelopes are bound to the items key id and the
// note id; the body envelope also to the media type "text/markdown".

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>

#include "platform/secret_buffer.h"
#include "protocol/encoding.h"
#include "protocol/unlocked_keys.h"

namespace vorn {

// Why a two-layer blob (note, CRDT note, attachment) did not open.
enum class BlobErrorKind {
  Parse,               // malformed header or length
  ItemsKeyIdMismatch,  // sealed under another items key; nothing was decrypted
  OuterAead,           // the key envelope does not open to exactly 32 bytes
  InnerAead,           // the body envelope does not open
};

inline constexpr std::size_t kNoteBlobHeaderSize = 140;
inline constexpr std::size_t kMaxNoteBodySize = 16 * 1024 * 1024;

// What tells the two note formats apart: magic, version byte, and the scheme whose header
// opens both associated-data strings.
struct NoteBlobFormat {
  std::array<std::uint8_t, 4> magic;
  std::uint8_t version;
  Scheme scheme;
};

inline constexpr NoteBlobFormat kNoteBlobFormat{{'V', 'O', '0', '1'}, 1, Scheme::V0_1};
inline constexpr NoteBlobFormat kCrdtNoteBlobFormat{{'N', 'C', '0', '5'}, 2, Scheme::V0_2};

// Opens a blob of `format` and returns its body, or the first check that failed. The note
// key is wiped on every path.
std::expected<SecretBuffer, BlobErrorKind> open_note_blob(const NoteBlobFormat& format,
                                                          std::span<const std::uint8_t> blob,
                                                          Id16 note_id,
                                                          std::span<const std::uint8_t> items_key,
                                                          Id16 items_key_id);

// The markdown body of a "VO01" note blob (0 to 16 MiB, not checked for UTF-8), or absent.
std::optional<SecretBuffer> decode_note(std::span<const std::uint8_t> blob, Id16 note_id,
                                        std::span<const std::uint8_t> items_key, Id16 items_key_id);

}  // namespace vorn
