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
//    each stored item; a run of characters typed in order is one item): 512 MiB in all.
inline constexpr std::uint64_t kItemsFree = 65536;
inline constexpr std::uint64_t kItemsPerColumnByte = 4;
inline constexpr std::uint64_t kStateBytesLimit = std::uint64_t{512} << 20;
// The cost in bytes of an operation outside the first document chunk (held as a record until
// all are sorted, then stored and indexed), of a change and of an operation reference.
inline constexpr std::uint64_t kOtherOpBytes = 192;
inline constexpr std::uint64_t kChangeBytes = 64;
inline constexpr std::uint64_t kReferenceBytes = 16;

// The items a load may decode from `column_bytes` bytes of decoded columns.
std::uint64_t item_limit(std::uint64_t column_bytes);

std::expected<std::unique_ptr<OpSet>, AutomergeError> load_op_set(std::span<const std::uint8_t> bytes);

}  // namespace vorn::automerge
