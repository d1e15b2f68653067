// SPDX-License-Identifier: Apache-2.0
// Note blobs of both formats. The first byte chooses what the rest is: 0 a whole blob, 1 the
// markdown body of a "VO01" blob, 2 the Automerge document of an "NC05" blob, both sealed here
// with fixed keys so that the input reaches the readers behind the envelopes.

#include <cstddef>
#include <cstdint>
#include <span>

#include "fuzz/fuzz_seal.h"
#include "protocol/crdt_note_blob.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vorn;
  if (size == 0) return 0;
  const std::span<const std::uint8_t> rest(data + 1, size - 1);
  switch (data[0] % 3) {
    case 0:
      (void)decode_note_text(rest, fuzz::kNoteId, fuzz::kItemsKey, fuzz::kItemsKeyId);
      (void)decode_crdt_note_blob(rest, fuzz::kNoteId, fuzz::kItemsKey, fuzz::kItemsKeyId);
      break;
    case 1: {
      const auto blob = fuzz::seal_note_blob(kNoteBlobFormat, rest);
      const auto text = decode_note_text(blob, fuzz::kNoteId, fuzz::kItemsKey, fuzz::kItemsKeyId);
      // A sealed body always opens, and to itself.
      if (!text || !std::ranges::equal(text->span(), rest)) __builtin_trap();
      break;
    }
    default: {
      const auto blob = fuzz::seal_note_blob(kCrdtNoteBlobFormat, rest);
      const auto document =
          decode_crdt_note_blob(blob, fuzz::kNoteId, fuzz::kItemsKey, fuzz::kItemsKeyId);
      if (!document || !std::ranges::equal(document->span(), rest)) __builtin_trap();
      (void)decode_note_text(blob, fuzz::kNoteId, fuzz::kItemsKey, fuzz::kItemsKeyId);
      break;
    }
  }
  return 0;
}
