// SPDX-License-Identifier: Apache-2.0
#include "protocol/crdt_note_blob.h"

#include <algorithm>

#include "automerge/document.h"
#include "protocol/blob.h"

namespace vorn {

std::optional<SecretBuffer> decode_crdt_note_blob(std::span<const std::uint8_t> blob, Id16 note_id,
                                                  std::span<const std::uint8_t> items_key,
                                                  Id16 items_key_id) {
  auto document = open_note_blob(kCrdtNoteBlobFormat, blob, note_id, items_key, items_key_id);
  if (!document) return std::nullopt;
  return std::move(*document);
}

std::optional<SecretBuffer> read_note_text(std::span<const std::uint8_t> document) {
  const auto loaded = automerge::load(document);
  if (!loaded) return std::nullopt;
  const auto entry = loaded->root_value("text");
  if (!entry || entry->kind == automerge::ValueKind::Absent) return std::nullopt;
  // No type check first: a scalar under "text" names no object, and the text read refuses it.
  auto text = loaded->text(entry->id);
  if (!text) return std::nullopt;
  return std::move(*text);
}

std::optional<SecretBuffer> decode_note_text(std::span<const std::uint8_t> blob, Id16 note_id,
                                             std::span<const std::uint8_t> items_key,
                                             Id16 items_key_id) {
  const auto& crdt_magic = kCrdtNoteBlobFormat.magic;
  if (blob.size() >= crdt_magic.size() &&
      std::equal(crdt_magic.begin(), crdt_magic.end(), blob.begin())) {
    auto document = decode_crdt_note_blob(blob, note_id, items_key, items_key_id);
    if (!document) return std::nullopt;
    auto text = read_note_text(document->span());
    document->release();  // wipes the whole capacity, whether or not the read succeeded
    return text;
  }
  auto body = decode_note(blob, note_id, items_key, items_key_id);
  if (!body) return std::nullopt;
  // A buffer of exactly the body's length; the decryption buffer is wiped (whole capacity)
  // as it is released.
  SecretBuffer text(body->span());
  body->release();
  return text;
}

}  // namespace vorn
