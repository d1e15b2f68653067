// SPDX-License-Identifier: Apache-2.0
#pragma once
// Turns the chunks of a byte string into an OpSet.

#include <cstdint>
#include <expected>
#include <memory>
#include <span>

#include "automerge/document.h"
#include "automerge/op_set.h"

namespace vorn::automerge {

// What one load may decode, bounded by what the document yields rather than by the size of
// its input (a text that compresses well is a short input):
//  - items (operations, changes, operation references): at most 4 per byte of the columns the
//    reader decodes, once inflated, plus 65,536. Every character of a saved text holds at
//    least one byte of value, and a deleted one one successor besides, so no saved document
//    comes near this; run-length columns that describe millions of operations in a few bytes
//    do. The inflate budget (chunk.h) bounds those bytes in turn.
//  - the memory the loaded state takes, counted as it is built (op_set.h gives the cost of
//    each stored item; a run of characters typed in order is one item, and stays one when
//    later changes edit it elsewhere): 32 bytes for each byte of the 16 MiB of text a note may
//    hold, 512 MiB. A character costs at most 24 bytes in the first document chunk (48 with
//    the index later changes need), a run of them 24 (48) in all, so every 16 MiB text saved
//    as one document loads within it, edited after or not, unless typed one character at a
//    time out of order and edited after.
// Measured, the whole automerge-text process (its text read into memory and written out, the
// program itself included): about 4.7 bytes per byte of text at its peak for 9 million
// characters and for 16 MiB of prose, saved whole; about 8 for 9 million edited after saving.
inline constexpr std::uint64_t kItemsFree = 65536;
inline constexpr std::uint64_t kItemsPerColumnByte = 4;
inline constexpr std::uint64_t kNoteTextBytes = std::uint64_t{16} << 20;
inline constexpr std::uint64_t kStateBytesPerTextByte = 32;
inline constexpr std::uint64_t kStateBytesLimit = kStateBytesPerTextByte * kNoteTextBytes;
// The cost in bytes of an operation outside the first document chunk (held as a record until
// all are sorted, then stored and indexed), of a change and of an operation reference.
inline constexpr std::uint64_t kOtherOpBytes = 192;
inline constexpr std::uint64_t kChangeBytes = 64;
inline constexpr std::uint64_t kReferenceBytes = 16;

// The items a load may decode from `column_bytes` bytes of decoded columns.
std::uint64_t item_limit(std::uint64_t column_bytes);

std::expected<std::unique_ptr<OpSet>, AutomergeError> load_op_set(
    std::span<const std::uint8_t> bytes);

}  // namespace vorn::automerge
