#pragma once
// Turns the chunks of a byte string into an OpSet.

#include <cstdint>
#include <expected>
#include <memory>
#include <span>

#include "automerge/document.h"
#include "automerge/op_set.h"

namespace vorn::automerge {

// Operations (and successor / predecessor references) one load may decode: four per byte of
// input and of inflated data, plus 65,536, and never more than 2^31.
std::uint64_t op_limit(std::size_t input_size, std::size_t inflated_size);

std::expected<std::unique_ptr<OpSet>, AutomergeError> load_op_set(std::span<const std::uint8_t> bytes);

}  // namespace vorn::automerge
