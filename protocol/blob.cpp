// SPDX-License-Identifier: Apache-2.0
#include "protocol/blob.h"

#include <algorithm>

#include "protocol/sealed_pair.h"

namespace vorn {

// Checks a blob's header against the chosen format, then lets open_sealed_pair unwrap both layers
// with the associated data built here; decode_note takes the same path for kNoteBlobFormat and
// drops the error kind.
std::expected<SecretBuffer, BlobErrorKind> open_note_blob(const NoteBlobFormat& format,
                                                          std::span<const std::uint8_t> blob,
                                                          Id16 note_id,
                                                          std::span<const std::uint8_t> items_key,
                                                          Id16 items_key_id) {
  const SealedPairHeader header{format.magic, format.version, kMaxNoteBodySize};
  if (!sealed_pair_header_is_valid(header, blob)) return std::unexpected(BlobErrorKind::Parse);
  // Both ids have the same type, so swapping them would still compile but change the authenticated
  // bytes.
  return open_sealed_pair(blob, items_key, items_key_id,
                          pair_ad(format.scheme, items_key_id, note_id),
                          typed_pair_ad(format.scheme, items_key_id, note_id));
}

std::optional<SecretBuffer> decode_note(std::span<const std::uint8_t> blob, Id16 note_id,
                                        std::span<const std::uint8_t> items_key,
                                        Id16 items_key_id) {
  auto body = open_note_blob(kNoteBlobFormat, blob, note_id, items_key, items_key_id);
  if (!body) return std::nullopt;
  // *body is an lvalue, so without the move this would ask for a copy.
  return std::move(*body);
}

}  // namespace vorn
