#pragma once
// Turns the chunks of a byte string into an OpSet.

#include <cstdint>
#include <expected>
#include <memory>
#include <span>

#include "automerge/document.h"
#include "automerge/op_set.h"

namespace vorn::automerge {

// What one load may decode. Every operation, change and operation reference counts against
// both limits, before any of it is decoded:
//  - a count relative to the input alone (inflated data does not raise it): 256 per input
//    byte plus 65,536;
//  - the memory the loaded state will take, at a fixed cost per item that covers its records,
//    indices and sequence order: 256 MiB in all.
inline constexpr std::uint64_t kItemsPerInputByte = 256;
inline constexpr std::uint64_t kItemsFree = 65536;
inline constexpr std::uint64_t kStateBytesLimit = std::uint64_t{256} << 20;
// The cost in bytes of an operation of the first document chunk (which is kept in its own
// order), of its entry in the index by id (built only when an operation refers to an element
// that is not the last one, or other chunks follow), of any other operation (also held as a
// record until all are sorted, and indexed), of a change and of an operation reference.
inline constexpr std::uint64_t kFirstDocumentOpBytes = 32;
inline constexpr std::uint64_t kIndexEntryBytes = 64;
inline constexpr std::uint64_t kOtherOpBytes = 192;
inline constexpr std::uint64_t kChangeBytes = 64;
inline constexpr std::uint64_t kReferenceBytes = 16;

std::uint64_t item_limit(std::size_t input_size);

std::expected<std::unique_ptr<OpSet>, AutomergeError> load_op_set(std::span<const std::uint8_t> bytes);

}  // namespace vorn::automerge
