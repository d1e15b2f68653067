// SPDX-License-Identifier: Apache-2.0
#pragma once
// Notes kept as Automerge documents: the CRDT note blob ("NC05", the note blob layout of
// protocol/blob.h with version 2 and the v0.2 scheme), the note text inside its document,
// and the one note decoder the vault walk calls, which picks the format by the magic.

#include <cstdint>
#include <optional>
#include <span>

#include "platform/secret_buffer.h"
#include "protocol/encoding.h"

namespace vorn {

// The Automerge document bytes of a CRDT note blob, or absent.
std::optional<SecretBuffer> decode_crdt_note_blob(std::span<const std::uint8_t> blob, Id16 note_id,
                                                  std::span<const std::uint8_t> items_key,
                                                  Id16 items_key_id);

// The UTF-8 text of the text object under the root key "text" at the document's current
// state; absent when the document does not load, has no "text" key, or "text" is not a text
// object (a plain string value, for one).
std::optional<SecretBuffer> read_note_text(std::span<const std::uint8_t> document);

// The text of a note file of either format: "NC05" blobs through their document, anything
// else as a "VO01" note blob. Absent when the blob does not open or holds no text.
std::optional<SecretBuffer> decode_note_text(std::span<const std::uint8_t> blob, Id16 note_id,
                                             std::span<const std::uint8_t> items_key,
                                             Id16 items_key_id);

}  // namespace vorn
