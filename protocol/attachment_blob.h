// SPDX-License-Identifier: Apache-2.0
#pragma once
// The attachment blob ("VOA1", "VOA5"): the note blob's two-layer layout with a 64 MiB body
// limit. A fresh attachment key is sealed under the items key, the content under that key.
//
//   0 magic (4) | 4 version (1 for VOA1, 2 for VOA5) | 5 reserved 0 | 6 items key id (16)
//   | 22 key nonce (24) | 46 sealed-key length, u16 BE = 64 | 48 sealed attachment key (64)
//   | 112 content nonce (24) | 136 sealed-content length n, u32 BE, 32 <= n <= 64 MiB + 32
//   | 140 sealed content (n)
//
// The blob is exactly 140 + n bytes. Both envelopes are bound to the items key id and the
// 32-byte attachment id (header, items key id, attachment id: 59 bytes); the content
// envelope also to the catalog's content type (then u16 BE length and its bytes). The magic
// alone chooses the scheme ("vorn.v0.1|" 0x01 or "vorn.v0.2|" 0x02).
//
// The content is plaintext and comes back in a SecretBuffer; the attachment key never leaves
// this module and is wiped on every path.

#include <cstdint>
#include <expected>
#include <span>
#include <string_view>

#include "platform/secret_buffer.h"
#include "protocol/blob.h"
#include "protocol/encoding.h"

namespace vorn {

inline constexpr std::size_t kAttachmentBlobHeaderSize = 140;
inline constexpr std::size_t kMaxAttachmentSize = 64 * 1024 * 1024;

// The attachment's content (0 to 64 MiB), or the first check that failed. A content type
// longer than 65,535 bytes cannot be bound into the associated data: it fails with Parse
// before anything is decrypted.
std::expected<SecretBuffer, BlobErrorKind> decode_attachment_blob(
    std::span<const std::uint8_t> blob, Value32 attachment_id, std::string_view content_type,
    std::span<const std::uint8_t> items_key, Id16 items_key_id);

}  // namespace vorn
